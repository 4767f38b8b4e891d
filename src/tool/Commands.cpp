/*
 * Turns the tool's command line into a call of one subcommand. A constant table pairs each name
 * with a summary, a runner and a help printer; the overview text, the lookup and the dispatch all
 * read that table, so one new row serves all three. RunTool answers the general requests itself
 * and passes the rest of the arguments to the runner, whose return value becomes its own.
 */
#include "tool/Commands.h"

#include "tool/ExportCommand.h"
#include "tool/RenderCommand.h"
#include "tool/TimedemoCommand.h"
#include "tool/ToolOptions.h"

#include <string>

namespace tool {
namespace {

// New subcommands are added here.
constexpr Command kCommands[] = {
    {"export", "write the heightmap or the terrain mesh to a file", RunExport, PrintExportHelp},
    {"render", "draw frames with an engine and write the last one as a PNG", RunRender,
     PrintRenderHelp},
    {"timedemo", "replay a demo as fast as an engine draws and report the frame rate", RunTimedemo,
     PrintTimedemoHelp},
};

void PrintOverview(FILE* out)
{
    std::fprintf(out, "Usage: quillmoor-tool COMMAND [OPTIONS]\n"
                      "       quillmoor-tool COMMAND --help\n"
                      "\n"
                      "Runs the terrain and engine code of the Quillmoor viewer without a window.\n"
                      "\n"
                      "Commands:\n");
    // Names are padded to ten columns; a longer one would push its summary out of line.
    for (const Command& command : kCommands)
        std::fprintf(out, "  %-10s %s\n", command.name, command.summary);
    std::fprintf(out, "\n"
                      "  --help     this text\n"
                      "  --version  the version\n"
                      "\n"
                      "Results go to the named output, messages and errors to standard error.\n"
                      "A bad argument or input gives one line naming the problem and exit\n"
                      "status 2, and leaves no output file behind.\n");
}

// Null means no such command. A found pointer refers to the static table and stays valid for the
// whole run.
const Command* Find(std::string_view name)
{
    for (const Command& command : kCommands)
        if (name == command.name)
            return &command;
    return nullptr;
}

} // namespace

std::span<const Command> Commands()
{
    return kCommands;
}

int RunTool(std::vector<std::string_view> arguments)
{
    if (arguments.empty()) {
        ReportError("usage", "no command given (try --help)");
        return kExitFailure;
    }
    const std::string_view first = arguments.front();
    if (first == "--help" || first == "-h") {
        PrintOverview(stdout);
        return kExitOk;
    }
    if (first == "--version") {
        // QUILLMOOR_VERSION must be a string literal, since it is joined to its neighbours at
        // compile time. The result is a printf format, so a percent sign in it would be read as a
        // conversion.
        std::printf("quillmoor-tool " QUILLMOOR_VERSION "\n");
        return kExitOk;
    }
    if (first == "help") {
        if (arguments.size() == 1) {
            PrintOverview(stdout);
            return kExitOk;
        }
        // Words after the command name are ignored here. `help help` is an unknown command,
        // because help has no row in the table.
        if (const Command* command = Find(arguments[1])) {
            command->printHelp(stdout);
            return kExitOk;
        }
        ReportError("help", "unknown command '" + std::string(arguments[1]) + "'");
        return kExitFailure;
    }
    const Command* command = Find(first);
    if (!command) {
        ReportError("usage", "unknown command '" + std::string(first) + "' (try --help)");
        return kExitFailure;
    }
    // The runner expects its own options alone: `export --level 4` reaches RunExport as `--level
    // 4`.
    arguments.erase(arguments.begin());
    return command->run(std::move(arguments));
}

} // namespace tool
