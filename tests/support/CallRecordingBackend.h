#pragma once

#include "engine/Engine.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Engine operation numbers of the back-end half.
enum BackendOperation : int {
    kOpInit = 0,
    kOpShutdown = 1,
    kOpRenderFrame = 2,
    kOpSetLightAngle = 3,
    kOpSetTransform = 4,
    kOpShowProcessing = 5,
    kOpToggleLight = 6,
    kOpToggleWireframe = 7,
    kOpToggleFullScreen = 8,
    kOpToggleClouds = 9,
    kOpToggleFog = 10,
    kOpGetSettings = 11,
    kOpBuildCloudTexture = 13,
    kOpEmitVertex = 14,
    kOpMeshOp = 15,
    kOpSetWriteMasks = 16,
    kOpOcclusionQuery = 17,
    kOpShaderOp = 18,
};

// One back-end call as the recording back end received it.
struct BackendCall {
    int operation = 0; // Engine operation number, 0-18
    // MeshOp, OcclusionQuery and ShaderOp: the command; SetTransform: the kind;
    // SetLightAngle: the degrees; ToggleClouds and BuildCloudTexture: the
    // level; SetWriteMasks: 0 or 1.
    int command = 0;
    // MeshOp: handle, count, extra. ShaderOp: its three arguments.
    int64_t a = 0;
    int64_t b = 0;
    int64_t c = 0;

    // The call as one line: "DrawMesh 5 2079 1", "SetWriteMasks 0", "BeginQuery",
    // "SetTransform 0", "Init", ...
    std::string Text() const;
};

// A mesh the recording back end holds, as a real back end would store it.
struct RecordedMesh {
    int capacity = 0;                    // the vertex count CreateMesh was given
    int primitive = -1;                  // of the last BeginMesh (PrimitiveType)
    int fills = 0;                       // BeginMesh calls
    bool ended = false;                  // EndMesh after the last BeginMesh
    int emitted = 0;                     // EmitVertex calls since the last BeginMesh
    std::vector<TerrainVertex> vertices; // those vertices, when keepVertices is set
};

// A back end that draws nothing and records every call with its arguments,
// for the tests of the render methods: every call of operations 0-11 and
// 13-18 goes into `calls` (EmitVertex only when logEmits is set; it is
// counted per mesh instead), handles come out as a real back end
// hands them, and the answers of the occlusion queries are scripted.
//
// Handles: ReserveMeshes hands out a running range starting at 1; CreateMesh
// returns the reserved handle it is given (or the next free one for 0).
// Behaviour that the render methods rely on is real: Init sets layoutDirty,
// the window and the projection and returns InitMethod; EmitVertex widens the
// running height range; SetLightAngle ends with UpdateView; RenderFrame calls
// DrawTerrain once; ReleaseQueries releases every patch's box mesh and clears
// it; Shutdown drops every mesh and frees the patch array.
class CallRecordingBackend : public virtual Engine {
public:
    CallRecordingBackend() = default;

    bool Init(WindowHandle window) override;                          // 0
    void Shutdown() override;                                         // 1
    void RenderFrame() override;                                      // 2
    void SetLightAngle(int degrees, const Vec3& camera) override;     // 3
    void SetTransform(int kind, const Matrix4& matrix) override;      // 4
    void ShowProcessing() override;                                   // 5
    void ToggleLight() override;                                      // 6
    void ToggleWireframe() override;                                  // 7
    bool ToggleFullScreen(WindowHandle window) override;              // 8
    void ToggleClouds(int level, const float* heights) override;      // 9
    void ToggleFog() override;                                        // 10
    EngineSettings* GetSettings(EngineSettings* out) override;        // 11
    void BuildCloudTexture(int level, const float* heights) override; // 13
    void EmitVertex(const TerrainVertex& vertex, float* minHeight,
                    float* maxHeight) override;                                  // 14
    int MeshOp(int command, MeshHandle handle, int count, int extra) override;   // 15
    void SetWriteMasks(bool on) override;                                        // 16
    bool OcclusionQuery(int command) override;                                   // 17
    intptr_t ShaderOp(int command, intptr_t a, intptr_t b, intptr_t c) override; // 18

    // The Text of every call from index `from` on; with `operation` >= 0 only
    // the calls of that operation.
    std::vector<std::string> Log(size_t from = 0, int operation = -1) const;
    // How many calls have this Text.
    int CountCalls(std::string_view text) const;
    // The mesh with this handle, or null when it does not exist (any more).
    const RecordedMesh* Mesh(MeshHandle handle) const;

    std::vector<BackendCall> calls;
    std::map<MeshHandle, RecordedMesh> meshes; // every live mesh
    std::vector<MeshHandle> released;          // every handle released, in order
    int strayVertices = 0;    // EmitVertex calls outside BeginMesh/EndMesh of a live mesh
    bool keepVertices = true; // keep the emitted vertices of each mesh
    bool logEmits = false;    // also log each EmitVertex

    // Occlusion queries. QueryResult takes the front of queryAnswers while it
    // has any, else asks answerQuery (given the last mesh drawn since
    // BeginQuery, 0 if none), else answers defaultAnswer. CreateQuery fails,
    // with the back ends' message, when queriesSupported is false.
    std::deque<bool> queryAnswers;
    std::function<bool(MeshHandle queried)> answerQuery;
    bool defaultAnswer = true;
    bool queriesSupported = true;

    Matrix4 transforms[3]; // the last matrix of each TransformKind
    uint8_t wireframe = 0;
    int32_t api = kOpenGL; // what GetSettings reports

private:
    void Record(int operation, int command = 0, int64_t a = 0, int64_t b = 0, int64_t c = 0);

    MeshHandle nextHandle = 1;
    MeshHandle filling = 0; // the mesh between BeginMesh and EndMesh, or 0
    MeshHandle queried = 0; // last mesh drawn since BeginQuery
    bool inQuery = false;
    intptr_t nextShader = 1;
};
