#pragma once

#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

namespace tool {

// One subcommand of quillmoor-tool: its name, a line for the overview, its
// runner (given the arguments after the name, returning the exit status) and
// its help text.
struct Command {
    const char* name;
    const char* summary;
    int (*run)(std::vector<std::string_view> arguments);
    void (*printHelp)(FILE* out);
};

// Every subcommand, in the order the overview lists them.
std::span<const Command> Commands();

// The whole command line after the program name.
int RunTool(std::vector<std::string_view> arguments);

} // namespace tool
