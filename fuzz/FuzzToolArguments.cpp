// The companion tool's argument parsing on arbitrary argument lists: the
// input is split at NUL bytes into arguments; the first byte picks the
// subcommand parser. A refusal must name its problem on one line.

#include "tool/ExportCommand.h"
#include "tool/RenderCommand.h"
#include "tool/TimedemoCommand.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int which = data[0] % 3;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string_view> arguments;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\0', start);
        if (end == std::string_view::npos)
            end = rest.size();
        arguments.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    std::string error;
    bool ok = false;
    if (which == 0) {
        tool::ExportOptions options;
        ok = tool::ParseExportOptions(arguments, &options, &error);
    } else if (which == 1) {
        tool::RenderOptions options;
        ok = tool::ParseRenderOptions(arguments, &options, &error);
    } else {
        tool::TimedemoOptions options;
        ok = tool::ParseTimedemoOptions(arguments, &options, &error);
    }
    if (!ok && error.empty())
        std::abort();
    return 0;
}
