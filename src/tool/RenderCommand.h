#pragma once

#include "app/Demo.h"
#include "tool/RenderSession.h"
#include "tool/ToolOptions.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

struct RenderOptions {
    TerrainOptions terrain;
    EngineChoice engine;
    std::optional<DemoCamera> camera;
    std::string demo; // --demo FILE, or empty
    // --frames N without a demo; the default gives a frame as the viewer shows
    // it in flight (the first frame has no rate yet and no blending).
    int32_t frames = 30;
    std::string output;
    bool help = false;
};

// Parses the arguments after "render"; false with *error naming the problem.
bool ParseRenderOptions(std::span<const std::string_view> arguments, RenderOptions* options,
                        std::string* error);
// The table the parser and the help text are made from.
const platform::OptionTable<RenderOptions>& RenderOptionTable();
void PrintRenderHelp(FILE* out);
// The render subcommand: 0 on success, 2 on any failure (after one line on
// standard error, leaving no output file).
int RunRender(std::vector<std::string_view> arguments);

} // namespace tool
