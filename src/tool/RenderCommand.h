#pragma once

#include "app/Demo.h"
#include "tool/RenderSession.h"
#include "tool/ToolOptions.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

struct RenderOptions {
    TerrainOptions terrain;
    EngineChoice engine;
    std::optional<DemoCamera> camera;
    std::string demo;              // --demo FILE, or empty
    std::optional<int64_t> frames; // --frames N
    std::string output;
    bool help = false;
};

// Parses the arguments after "render"; false with *error naming the problem.
bool ParseRenderOptions(std::vector<std::string_view> arguments, RenderOptions* options,
                        std::string* error);
void PrintRenderHelp(FILE* out);
// The render subcommand: 0 on success, 2 on any failure (after one line on
// standard error, leaving no output file).
int RunRender(std::vector<std::string_view> arguments);

} // namespace tool
