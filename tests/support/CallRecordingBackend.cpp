/*
 * Acts out the engine's back-end operations in plain memory, so tests can check both the calls
 * made and the state they leave. An override logs itself through Record before it acts, so a call
 * made from inside another follows its caller in the log. MeshOp chooses the mesh being filled,
 * EmitVertex adds to that mesh, and a draw inside a query is remembered for QueryResult. Calls are
 * kept as numbers and become text only when Log or CountCalls asks for it.
 */
#include "support/CallRecordingBackend.h"

#include "engine/FrameCounter.h"
#include "platform/Dialogs.h"

#include <algorithm>

namespace {

const char* OperationName(int operation)
{
    // Indexed by operation number, so the order must match BackendOperation. "~Engine" fills slot
    // 12, which the enum skips; without it BuildCloudTexture (13) and those after it would show
    // the wrong name.
    static const char* const names[] = {
        "Init",           "Shutdown",      "RenderFrame",     "SetLightAngle",     "SetTransform",
        "ShowProcessing", "ToggleLight",   "ToggleWireframe", "ToggleFullScreen",  "ToggleClouds",
        "ToggleFog",      "GetSettings",   "~Engine",         "BuildCloudTexture", "EmitVertex",
        "MeshOp",         "SetWriteMasks", "OcclusionQuery",  "ShaderOp",
    };
    if (operation < 0 || operation >= int(std::size(names)))
        return "?";
    return names[operation];
}

// Null for an unknown command lets Text build a fallback that still shows the number. The two
// lookups below work the same way, and each table must follow the order of its command numbers.
const char* MeshCommandName(int command)
{
    static const char* const names[] = {"ReserveMeshes",  "CreateMesh", "ReleaseMesh",
                                        "BeginMesh",      "EndMesh",    "DrawMesh",
                                        "ConcurrentFills"};
    return command >= 0 && command < int(std::size(names)) ? names[command] : nullptr;
}

const char* QueryCommandName(int command)
{
    static const char* const names[] = {"CreateQuery", "BeginQuery", "EndQuery", "QueryResult",
                                        "ReleaseQueries"};
    return command >= 0 && command < int(std::size(names)) ? names[command] : nullptr;
}

const char* ShaderCommandName(int command)
{
    static const char* const names[] = {"CreateDeclaration", "CreateShader", "SetConstants",
                                        "BindShader",        "UnbindShader", "ReleaseShader"};
    return command >= 0 && command < int(std::size(names)) ? names[command] : nullptr;
}

// Each value brings its own leading space, so the result can be appended straight to a name: {5,
// 2079, 1} gives " 5 2079 1".
std::string Numbers(std::initializer_list<int64_t> values)
{
    std::string text;
    for (int64_t value : values) {
        text += ' ';
        text += std::to_string(value);
    }
    return text;
}

} // namespace

std::string BackendCall::Text() const
{
    // Keeps an unknown command readable: MeshOp with command 9 and zero arguments becomes "MeshOp
    // 9 0 0 0".
    const auto named = [&](const char* name, const char* fallback) {
        if (name)
            return std::string(name);
        std::string text = fallback;
        text += ' ';
        text += std::to_string(command);
        return text;
    };
    switch (operation) {
    case kOpMeshOp:
        return named(MeshCommandName(command), "MeshOp") + Numbers({a, b, c});
    case kOpOcclusionQuery:
        return named(QueryCommandName(command), "OcclusionQuery");
    case kOpShaderOp:
        return named(ShaderCommandName(command), "ShaderOp") + Numbers({a, b, c});
    case kOpSetLightAngle:
    case kOpSetTransform:
    case kOpToggleClouds:
    case kOpBuildCloudTexture:
    case kOpSetWriteMasks:
        return std::string(OperationName(operation)) + Numbers({command});
    default:
        return OperationName(operation);
    }
}

void CallRecordingBackend::Record(int operation, int command, int64_t a, int64_t b, int64_t c)
{
    calls.push_back({operation, command, a, b, c});
}

bool CallRecordingBackend::Init(WindowHandle w)
{
    Record(kOpInit);
    layoutDirty = 1;
    window = w;
    projectionMatrix = Matrix4::PerspectiveFovLH(0.7853982f, 1.3333334f, 0.001f, 200.0f);
    return InitMethod();
}

// Meshes dropped here are not added to `released`, which lists only those that ReleaseMesh and
// ReleaseQueries erase. nextHandle keeps counting, so it does not hand out an old handle again
// after the next Init.
void CallRecordingBackend::Shutdown()
{
    Record(kOpShutdown);
    // Every device object goes with the device; the patch records with it.
    meshes.clear();
    filling = 0;
    patches.reset();
}

void CallRecordingBackend::RenderFrame()
{
    Record(kOpRenderFrame);
    DrawTerrain();
    if (frameCounter)
        frameCounter->CountFrame();
}

void CallRecordingBackend::SetLightAngle(int degrees, const Vec3& camera)
{
    Record(kOpSetLightAngle, degrees);
    // The camera is not part of the record; only the degrees are.
    UpdateView(camera);
}

void CallRecordingBackend::SetTransform(int kind, const Matrix4& matrix)
{
    Record(kOpSetTransform, kind);
    // A kind outside 0-2 is still logged but has no slot in transforms.
    if (kind >= 0 && kind < 3)
        transforms[kind] = matrix;
}

void CallRecordingBackend::ShowProcessing()
{
    Record(kOpShowProcessing);
}

void CallRecordingBackend::ToggleLight()
{
    Record(kOpToggleLight);
    lightOn = !lightOn;
}

void CallRecordingBackend::ToggleWireframe()
{
    Record(kOpToggleWireframe);
    wireframe = !wireframe;
}

bool CallRecordingBackend::ToggleFullScreen(WindowHandle w)
{
    Record(kOpToggleFullScreen);
    // Both nested calls log themselves, giving "ToggleFullScreen", "Shutdown", "Init". The flag
    // flips between them, so InitMethod already runs with the new mode.
    Shutdown();
    fullscreen = !fullscreen;
    return Init(w);
}

void CallRecordingBackend::ToggleClouds(int level, const float* heights)
{
    Record(kOpToggleClouds, level);
    cloudsOn = !cloudsOn;
    ShowProcessing();
    // Switching on logs ToggleClouds, ShowProcessing and BuildCloudTexture; switching off ends
    // after ShowProcessing.
    if (cloudsOn)
        BuildCloudTexture(level, heights);
}

void CallRecordingBackend::ToggleFog()
{
    Record(kOpToggleFog);
    fogOn = !fogOn;
}

EngineSettings* CallRecordingBackend::GetSettings(EngineSettings* out)
{
    Record(kOpGetSettings);
    // A null `out` is logged and handed back as null.
    if (out) {
        out->patchesPerSide = uint16_t(patchesPerSide);
        out->fullscreen = fullscreen;
        out->light = lightOn;
        out->clouds = cloudsOn;
        out->fog = fogOn;
        out->wireframe = wireframe;
        out->api = api;
    }
    return out;
}

void CallRecordingBackend::BuildCloudTexture(int level, const float*)
{
    Record(kOpBuildCloudTexture, level);
}

void CallRecordingBackend::EmitVertex(const TerrainVertex& vertex, float* minHeight,
                                      float* maxHeight)
{
    if (logEmits)
        Record(kOpEmitVertex);
    const float y = vertex.position.y;
    // Two independent tests, not an else-if: when the range starts out inverted, the first vertex
    // has to set both ends. This comes before the mesh lookup, so stray vertices widen the range
    // too.
    if (minHeight && y < *minHeight)
        *minHeight = y;
    if (maxHeight && y > *maxHeight)
        *maxHeight = y;
    // The lookup is needed even when `filling` is set, since ReleaseQueries can erase a mesh
    // without resetting `filling`.
    const auto mesh = filling != 0 ? meshes.find(filling) : meshes.end();
    if (mesh == meshes.end()) {
        ++strayVertices;
        return;
    }
    ++mesh->second.emitted;
    if (keepVertices)
        mesh->second.vertices.push_back(vertex);
}

int CallRecordingBackend::MeshOp(int command, MeshHandle handle, int count, int extra)
{
    Record(kOpMeshOp, command, handle, count, extra);
    switch (command) {
    case ReserveMeshes: {
        if (count <= 0)
            return 0;
        // The whole range is claimed at once: with nextHandle at 1, a count of 4 returns 1 and the
        // next free handle is 5. No mesh exists until CreateMesh is called for a handle.
        const MeshHandle first = nextHandle;
        nextHandle += MeshHandle(count);
        return int(first);
    }
    case CreateMesh: {
        // `extra` carries the reserved handle. A given handle does not move nextHandle, so it
        // should come from ReserveMeshes, or a later hand-out could land on it.
        MeshHandle created = MeshHandle(extra);
        if (created == 0)
            created = nextHandle++;
        // Creating a handle that is already live replaces its record, so the fill count and
        // vertices start over.
        meshes[created] = RecordedMesh{count, -1, 0, false, 0, {}};
        return int(created);
    }
    case ReleaseMesh:
        // Only a live mesh counts as released, so a second release of the same handle shows in
        // `calls` but not in `released`.
        if (meshes.erase(handle) != 0)
            released.push_back(handle);
        if (filling == handle)
            filling = 0;
        return 0;
    case BeginMesh: {
        const auto mesh = meshes.find(handle);
        // An unknown handle leaves nothing being filled, and the vertices that follow count as
        // stray.
        filling = mesh != meshes.end() ? handle : 0;
        if (filling) {
            RecordedMesh& m = mesh->second;
            m.primitive = extra;
            // `fills` adds up over the life of the mesh, while the vertex data restarts with each
            // fill.
            ++m.fills;
            m.ended = false;
            m.emitted = 0;
            m.vertices.clear();
        }
        return 0;
    }
    case EndMesh:
        if (const auto mesh = meshes.find(handle); mesh != meshes.end())
            mesh->second.ended = true;
        // Filling stops whichever handle was passed, even one that names no mesh.
        filling = 0;
        return 0;
    case DrawMesh:
        // A later draw in the same query overwrites an earlier one; draws outside a query are only
        // logged.
        if (inQuery)
            queried = handle;
        return 0;
    default:
        return 0;
    }
}

void CallRecordingBackend::SetWriteMasks(bool on)
{
    Record(kOpSetWriteMasks, on ? 1 : 0);
}

bool CallRecordingBackend::OcclusionQuery(int command)
{
    Record(kOpOcclusionQuery, command);
    switch (command) {
    case CreateQuery:
        if (!queriesSupported)
            platform::MessageBoxes().ShowMessage(
                "Cannot Create Query Device, Not Supported By Graphics Card", "Error");
        return queriesSupported;
    case BeginQuery:
        inQuery = true;
        // Reset here and not in EndQuery, because QueryResult still needs the handle after the
        // query has ended.
        queried = 0;
        return true;
    case EndQuery:
        inQuery = false;
        return true;
    case QueryResult: {
        if (!queryAnswers.empty()) {
            const bool answer = queryAnswers.front();
            queryAnswers.pop_front();
            return answer;
        }
        return answerQuery ? answerQuery(queried) : defaultAnswer;
    }
    case ReleaseQueries:
        if (patches)
            for (int k = 0; k < patchesPerSide * patchesPerSide; ++k) {
                // The handle is cleared even if its mesh was already gone, so a second
                // ReleaseQueries finds nothing to release.
                MeshHandle& box = patches[k].boxMesh;
                if (box != 0 && meshes.erase(box) != 0)
                    released.push_back(box);
                box = 0;
            }
        return true;
    default:
        return false;
    }
}

intptr_t CallRecordingBackend::ShaderOp(int command, intptr_t a, intptr_t b, intptr_t c)
{
    Record(kOpShaderOp, command, a, b, c);
    // Declarations and shaders share one counter, so their handles never coincide: a declaration
    // may get 1 and the next shader 2. Other commands just report 1.
    if (command == CreateDeclaration || command == CreateShader)
        return nextShader++;
    return 1;
}

// To see what one action did, take calls.size() before it and pass that as `from`. A start past
// the end gives an empty list.
std::vector<std::string> CallRecordingBackend::Log(size_t from, int operation) const
{
    std::vector<std::string> texts;
    for (size_t k = from; k < calls.size(); ++k)
        if (operation < 0 || calls[k].operation == operation)
            texts.push_back(calls[k].Text());
    return texts;
}

// The whole line must match: "DrawMesh 5" does not count "DrawMesh 5 2079 1".
int CallRecordingBackend::CountCalls(std::string_view text) const
{
    return int(std::count_if(calls.begin(), calls.end(),
                             [&](const BackendCall& call) { return call.Text() == text; }));
}

// The pointer stays valid while other meshes come and go, but not after this mesh is erased or
// Shutdown runs.
const RecordedMesh* CallRecordingBackend::Mesh(MeshHandle handle) const
{
    const auto mesh = meshes.find(handle);
    return mesh != meshes.end() ? &mesh->second : nullptr;
}
