#include "tool/RenderSession.h"

#include "engine/Seed.h"

#include <charconv>
#include <cmath>

namespace tool {
namespace {

struct NamedValue {
    const char* name;
    int value;
};

constexpr NamedValue kApis[] = {{"opengl", kOpenGL}, {"direct3d", kDirect3D}};
constexpr NamedValue kMethods[] = {
    {"quadtree", kQuadTree},       {"occlusion", kOcclusion}, {"height", kHeightColour},
    {"distance", kDistanceColour}, {"waving", kWaving},
};

template <size_t N>
bool Lookup(const NamedValue (&table)[N], std::string_view name, int* value)
{
    for (const NamedValue& entry : table)
        if (name == entry.name) {
            *value = entry.value;
            return true;
        }
    return false;
}

template <size_t N>
const char* NameOf(const NamedValue (&table)[N], int value)
{
    for (const NamedValue& entry : table)
        if (entry.value == value)
            return entry.name;
    return "?";
}

bool ParseFloat(std::string_view text, float* value)
{
    float parsed = 0;
    const auto [stop, status] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (status != std::errc() || stop != text.data() + text.size() || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

void AppendFloat(std::string& line, float value)
{
    char buffer[32];
    const int length = std::snprintf(buffer, sizeof buffer, "%.9g", double(value));
    line.append(buffer, size_t(length));
}

} // namespace

Parsed ParseEngineOption(ArgumentCursor& cursor, EngineChoice* choice, std::string* error)
{
    std::string_view value;
    if (cursor.Option("--engine", &value)) {
        if (!cursor.error.empty()) {
            *error = cursor.error;
            return Parsed::Error;
        }
        if (!Lookup(kApis, value, &choice->api)) {
            *error = "--engine must be opengl or direct3d, not '" + std::string(value) + "'";
            return Parsed::Error;
        }
        return Parsed::Taken;
    }
    if (cursor.Option("--method", &value)) {
        if (!cursor.error.empty()) {
            *error = cursor.error;
            return Parsed::Error;
        }
        if (!Lookup(kMethods, value, &choice->method)) {
            *error = "--method must be quadtree, occlusion, height, distance or waving, not '" +
                     std::string(value) + "'";
            return Parsed::Error;
        }
        return Parsed::Taken;
    }
    if (cursor.Option("--light-angle", &value)) {
        if (!cursor.error.empty()) {
            *error = cursor.error;
            return Parsed::Error;
        }
        const std::optional<uint32_t> angle = ParseUint32(value);
        if (!angle || *angle > 360) {
            *error =
                "--light-angle takes whole degrees from 0 to 360, not '" + std::string(value) + "'";
            return Parsed::Error;
        }
        choice->lightAngle = int(*angle);
        return Parsed::Taken;
    }
    if (cursor.Flag("--no-clouds")) {
        choice->noClouds = true;
        return Parsed::Taken;
    }
    if (cursor.Flag("--no-fog")) {
        choice->noFog = true;
        return Parsed::Taken;
    }
    if (cursor.Flag("--no-light")) {
        choice->noLight = true;
        return Parsed::Taken;
    }
    if (cursor.Flag("--wireframe")) {
        choice->wireframe = true;
        return Parsed::Taken;
    }
    return Parsed::NotMine;
}

bool CheckEngineChoice(const EngineChoice& choice, std::string* error)
{
    if (choice.api == kOpenGL && choice.method != kQuadTree && choice.method != kOcclusion) {
        *error = std::string("--method ") + NameOf(kMethods, choice.method) +
                 " needs --engine direct3d (OpenGL has no shader methods)";
        return false;
    }
    return true;
}

const char* EngineOptionsHelp()
{
    return "Engine and settings (applied through the engine's toggles once it runs):\n"
           "  --engine E       opengl (default) or direct3d (the software device)\n"
           "  --method M       quadtree (default), occlusion, or with direct3d one of the\n"
           "                   shader methods height, distance and waving\n"
           "  --no-clouds      clouds off\n"
           "  --no-fog         fog off\n"
           "  --no-light       lighting off\n"
           "  --wireframe      wireframe on\n"
           "  --light-angle A  the sun at A degrees (0..360; the default is the terrain's)\n";
}

bool ParseCameraOption(std::string_view text, DemoCamera* camera)
{
    float* const fields[4] = {&camera->x, &camera->y, &camera->yaw, &camera->pitch};
    for (int k = 0; k < 4; ++k) {
        const size_t comma = text.find(',');
        const bool last = k == 3;
        if (last != (comma == std::string_view::npos))
            return false;
        if (!ParseFloat(text.substr(0, comma), fields[k]))
            return false;
        if (!last)
            text.remove_prefix(comma + 1);
    }
    return true;
}

RenderSession::RenderSession()
{
    platform::SetTickClock(&clock);
}

RenderSession::~RenderSession()
{
    // The engine goes before its window, and both before the clock.
    shell.reset();
    window.reset();
    SetSeedOverride(std::nullopt);
    platform::SetTickClock(nullptr);
}

bool RenderSession::Start(const EngineChoice& choice, std::optional<uint32_t> seed,
                          const std::optional<DemoCamera>& camera, std::string* error)
{
    if (!CheckEngineChoice(choice, error))
        return false;
    SetSeedOverride(seed);
    window = platform::MakeHeadlessWindow();
    if (!window) {
        *error = "no headless window";
        return false;
    }
    shell = std::make_unique<Shell>(landscape, window.get());
    // The viewer's start: OpenGL with the quad-tree method and a new terrain
    // (with --seed exactly the one a demo recorded with that seed began on).
    if (!shell->Start() || dialogs.shown != 0) {
        *error = "the OpenGL engine did not start";
        return false;
    }
    if (choice.api != kOpenGL || choice.method != kQuadTree) {
        shell->SwitchEngine(choice.api, choice.method);
        EngineSettings settings;
        shell->engine()->GetSettings(&settings);
        if (dialogs.shown != 0 || settings.api != choice.api ||
            shell->engine()->methodId != choice.method) {
            *error = std::string("the ") + NameOf(kApis, choice.api) + " engine with the " +
                     NameOf(kMethods, choice.method) + " method did not start";
            return false;
        }
    }
    if (!seed)
        landscape.ExampleTerrain();
    if (dialogs.shown != 0 || !landscape.heights) {
        *error = "the terrain could not be made";
        return false;
    }

    Engine& engine = *shell->engine();
    if (choice.noClouds && engine.cloudsOn)
        landscape.ToggleCloudsCmd();
    if (choice.noFog && engine.fogOn)
        engine.ToggleFog();
    if (choice.noLight && engine.lightOn)
        engine.ToggleLight();
    if (choice.wireframe)
        engine.ToggleWireframe();
    if (choice.lightAngle)
        landscape.ChangeLightAngle(*choice.lightAngle - landscape.lightAngle);
    if (camera)
        PlaceCamera(*camera);
    if (dialogs.shown != 0) {
        *error = "the settings could not be applied";
        return false;
    }
    return true;
}

void RenderSession::PlaceCamera(const DemoCamera& camera)
{
    landscape.camera.position.x = camera.x;
    landscape.camera.position.y = camera.y;
    landscape.camera.yaw = camera.yaw;
    landscape.camera.pitch = camera.pitch;
    landscape.UpdateCamera();
}

void RenderSession::Frame(const DemoRun& input)
{
    clock.Advance(16);
    platform::MouseState mouse;
    mouse.lX = input.dx;
    mouse.lY = input.dy;
    platform::KeyboardState keys{};
    for (uint8_t code : input.codes)
        keys[code] = 0x80;
    shell->Frame(&mouse, &keys);
}

std::string TraceLine(int64_t frame, const Landscape& landscape, const Engine& engine)
{
    std::string line = std::to_string(frame);
    const Camera& camera = landscape.camera;
    for (float value :
         {camera.position.x, camera.position.y, camera.position.z, camera.yaw, camera.pitch}) {
        line += '\t';
        AppendFloat(line, value);
    }
    line += '\t';
    line += engine.underwater ? '1' : '0';
    line += '\t';
    line += std::to_string(landscape.level);
    line += '\t';
    line += std::to_string(engine.patchesDrawn);
    line += '\n';
    return line;
}

bool LoadDemo(const std::string& path, const TerrainOptions& terrain, Demo* demo,
              std::string* error)
{
    if (!ReadDemoFile(path, demo, error))
        return false;
    const bool disagrees = (terrain.example && demo->seed) ||
                           (terrain.seed && (!demo->seed || *demo->seed != *terrain.seed));
    if (disagrees) {
        *error = path + ": the demo's terrain line disagrees with " +
                 (terrain.example ? std::string("--example")
                                  : "--seed " + std::to_string(*terrain.seed));
        return false;
    }
    return true;
}

} // namespace tool
