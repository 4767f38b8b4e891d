/*
 * Picks what the command line asks for and returns the exit status. A first argument with a dash
 * goes to a small option table for the whole tool, "help" prints the overview or one command's
 * help, and any other word is looked up in kCommands and run. That one table feeds the lookup, the
 * overview and Commands(), so a row is all a new subcommand needs here.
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

// The options before any command.
struct TopOptions {
    bool help = false;
    bool version = false;
};

// There is no row for --help: the table's .help member pointer stands for it.
constexpr platform::Option<TopOptions> kTopRows[] = {
    {.name = "--version",
     .help = "the version",
     .store = [](TopOptions& o, const platform::OptionValue&) { o.version = true; }},
};

constexpr platform::OptionGroup<TopOptions> kTopGroups[] = {{nullptr, kTopRows}};

constexpr platform::OptionTable<TopOptions> kTopTable = {
    .usage = "Usage: quillmoor-tool COMMAND [OPTIONS]\n"
             "       quillmoor-tool COMMAND --help\n",
    .about = "Runs the terrain and engine code of the Quillmoor viewer without a window.\n",
    .groups = kTopGroups,
    .notes = "Results go to the named output, messages and errors to standard error.\n"
             "A bad argument or input gives one line naming the problem and exit\n"
             "status 2, and leaves no output file behind.\n",
    .help = &TopOptions::help,
};

// The top table's help with the commands listed after what the tool does.
void PrintOverview(FILE* out)
{
    // Must live until PrintCommandHelp returns, since table.about points into it.
    std::string about = std::string(kTopTable.about) + "\nCommands:\n";
    for (const Command& command : kCommands) {
        // The longest line now takes 80 characters. snprintf cuts what does not fit, so a summary
        // above 113 characters would lose its newline.
        char line[128];
        std::snprintf(line, sizeof line, "  %-10s %s\n", command.name, command.summary);
        about += line;
    }
    platform::OptionTable<TopOptions> table = kTopTable;
    table.about = about.c_str();
    platform::PrintCommandHelp(out, table);
}

const Command* Find(std::string_view name)
{
    // Compares characters, not pointers, and needs the exact name.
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
    // Needed before front(), which is undefined on an empty vector.
    if (arguments.empty()) {
        ReportError("usage", "no command given (try --help)");
        return kExitFailure;
    }
    const std::string_view first = arguments.front();
    if (first.starts_with("-")) {
        TopOptions options;
        std::string error;
        if (!platform::ParseCommandLine(kTopTable, arguments, &options, &error)) {
            ReportError("usage", error + " (try --help)");
            return kExitFailure;
        }
        // Help wins when both flags are set.
        if (options.help)
            PrintOverview(stdout);
        else
            std::printf("quillmoor-tool " QUILLMOOR_VERSION "\n");
        return kExitOk;
    }
    if (first == "help") {
        if (arguments.size() == 1) {
            PrintOverview(stdout);
            return kExitOk;
        }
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
    // The runner expects its own arguments without the command's name. The views still point at
    // the caller's characters, which must outlive the run.
    arguments.erase(arguments.begin());
    return command->run(std::move(arguments));
}

} // namespace tool
