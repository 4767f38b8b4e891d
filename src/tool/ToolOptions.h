#pragma once

#include "app/Demo.h"
#include "engine/Types.h"
#include "landscape/TerrainOptions.h"
#include "platform/CommandLine.h"
#include "platform/Dialogs.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tool {

// Exit status of a subcommand: 0 done, 2 for every failure (bad argument,
// bad input, or an output that could not be written).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 2;

// The engine of a run and the settings the user would set on it.
struct EngineChoice {
    int api = kOpenGL;
    int method = kQuadTree;
    bool noClouds = false;
    bool noFog = false;
    bool noLight = false;
    bool wireframe = false;
    std::optional<int> lightAngle; // 0..360
};

// Checks the pair (the shader methods exist only on Direct3D).
bool CheckEngineChoice(const EngineChoice& choice, std::string* error);
// The names --engine and --method take for an API and a method ("?" for others).
const char* ApiName(int api);
const char* MethodName(int method);

inline constexpr platform::OptionChoice kApiChoices[] = {{"opengl", kOpenGL},
                                                         {"direct3d", kDirect3D}};
inline constexpr platform::OptionChoice kMethodChoices[] = {
    {"quadtree", kQuadTree},       {"occlusion", kOcclusion}, {"height", kHeightColour},
    {"distance", kDistanceColour}, {"waving", kWaving},
};

// The rows of the engine and its settings, for the table of any command whose
// options hold an EngineChoice named `engine`.
template <class Options>
inline constexpr platform::Option<Options> kEngineOptionRows[] = {
    {.name = "--engine",
     .value = "E",
     .kind = platform::OptionKind::Choice,
     .choices = kApiChoices,
     .help = "opengl (default) or direct3d (the software device)",
     .store = [](Options& o, const platform::OptionValue& v) { o.engine.api = int(v.number); }},
    {.name = "--method",
     .value = "M",
     .kind = platform::OptionKind::Choice,
     .choices = kMethodChoices,
     .help = "quadtree (default), occlusion, or with direct3d one of the\n"
             "shader methods height, distance and waving",
     .store = [](Options& o, const platform::OptionValue& v) { o.engine.method = int(v.number); }},
    {.name = "--no-clouds",
     .help = "clouds off",
     .store = [](Options& o, const platform::OptionValue&) { o.engine.noClouds = true; }},
    {.name = "--no-fog",
     .help = "fog off",
     .store = [](Options& o, const platform::OptionValue&) { o.engine.noFog = true; }},
    {.name = "--no-light",
     .help = "lighting off",
     .store = [](Options& o, const platform::OptionValue&) { o.engine.noLight = true; }},
    {.name = "--wireframe",
     .help = "wireframe on",
     .store = [](Options& o, const platform::OptionValue&) { o.engine.wireframe = true; }},
    {.name = "--light-angle",
     .value = "A",
     .kind = platform::OptionKind::Number,
     .low = 0,
     .high = 360,
     .expects = "whole degrees from 0 to 360",
     .help = "the sun at A degrees (0..360; the default is the\n"
             "terrain's)",
     .store = [](Options& o,
                 const platform::OptionValue& v) { o.engine.lightAngle = int(v.number); }},
};
inline constexpr const char* kEngineHeading =
    "Engine and settings (applied through the engine's toggles once it runs):";

// Parses "X,Y,YAW,PITCH" (four finite numbers).
bool ParseCameraOption(std::string_view text, DemoCamera* camera);

// Message boxes of the tool: each message is one line on standard error; the
// count tells the caller that something failed. Installed while it lives.
class ToolDialogs final : public platform::Dialogs {
public:
    ToolDialogs();
    ~ToolDialogs() override;
    void ShowMessage(std::string_view text, std::string_view caption) override;
    bool AskYesNo(std::string_view text, std::string_view caption, bool warning) override;

    int shown = 0;
};

// Writes "quillmoor-tool: <command>: <message>" to standard error.
void ReportError(std::string_view command, std::string_view message);

} // namespace tool
