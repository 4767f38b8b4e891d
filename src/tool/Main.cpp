/*
 * Sets up the process, passes the arguments after the program name to the tool and turns its
 * status into the exit code.
 */
#include "platform/Memory.h"
#include "platform/OutputFile.h"
#include "platform/Signals.h"
#include "tool/Commands.h"
#include "tool/ToolOptions.h"

int main(int argc, char** argv)
{
    platform::LimitAllocatorGrowth();
    // An interrupted run leaves no temporary output behind.
    platform::HandleQuitSignals(platform::QuitSignalAction::RemoveOutputsAndEnd);
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const int status = tool::RunTool(std::move(arguments));
    // A run that already failed keeps its own status.
    if (!platform::FinishStandardOutput("quillmoor-tool"))
        return status != tool::kExitOk ? status : tool::kExitFailure;
    return status;
}
