#pragma once

#include "tool/RenderSession.h"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

struct TimedemoOptions {
    EngineChoice engine;
    std::string demo;
    int threads = 0;   // 0: leave both thread counts as they are
    std::string trace; // --trace OUT, or empty
    bool help = false;
};

// Parses the arguments after "timedemo"; false with *error naming the problem.
bool ParseTimedemoOptions(std::span<const std::string_view> arguments, TimedemoOptions* options,
                          std::string* error);
// The table the parser and the help text are made from.
const platform::OptionTable<TimedemoOptions>& TimedemoOptionTable();
void PrintTimedemoHelp(FILE* out);
// The timedemo subcommand: replays the demo as fast as the engine draws,
// prints the median, fastest and slowest frame times, and ends standard
// output with "N frames S seconds F fps". 0 on success, 2 on
// any failure (after one line on standard error, leaving no trace file).
int RunTimedemo(std::vector<std::string_view> arguments);

} // namespace tool
