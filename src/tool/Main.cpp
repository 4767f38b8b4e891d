#include "tool/Commands.h"

int main(int argc, char** argv)
{
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    return tool::RunTool(std::move(arguments));
}
