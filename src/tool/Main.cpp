/*
 * Hands the arguments after the program name to RunTool for the exit status.
 */
#include "platform/Memory.h"
#include "tool/Commands.h"

int main(int argc, char** argv)
{
    platform::LimitAllocatorGrowth();
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    return tool::RunTool(std::move(arguments));
}
