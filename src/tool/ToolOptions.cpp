/*
 * Gives the tool's commands their shared pieces: error lines on standard error, names for option
 * values, a check of the engine choice and the camera parser. A ToolDialogs object is installed as
 * the message box handler by its constructor and taken out by its destructor; in between it counts
 * what it printed in shown.
 */
#include "tool/ToolOptions.h"

#include <charconv>
#include <cmath>

namespace tool {

ToolDialogs::ToolDialogs()
{
    platform::SetMessageBoxes(this);
}

ToolDialogs::~ToolDialogs()
{
    platform::SetMessageBoxes(nullptr);
}

void ToolDialogs::ShowMessage(std::string_view text, std::string_view caption)
{
    ++shown;
    std::fprintf(stderr, "quillmoor-tool: %.*s: %.*s\n", int(caption.size()), caption.data(),
                 int(text.size()), text.data());
}

// Prints the question through ShowMessage, so it also raises shown, and answers no without reading
// any input.
bool ToolDialogs::AskYesNo(std::string_view text, std::string_view caption, bool)
{
    ShowMessage(text, caption);
    return false;
}

void ReportError(std::string_view command, std::string_view message)
{
    std::fprintf(stderr, "quillmoor-tool: %.*s: %.*s\n", int(command.size()), command.data(),
                 int(message.size()), message.data());
}

namespace {

bool ParseFloat(std::string_view text, float* value)
{
    float parsed = 0;
    const auto [stop, status] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // from_chars stops at the first character it cannot use, so 1.5x fails the stop test; it also
    // reads inf and nan, which isfinite turns away.
    if (status != std::errc() || stop != text.data() + text.size() || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

const char* NameOf(std::span<const platform::OptionChoice> choices, int value)
{
    for (const platform::OptionChoice& choice : choices)
        if (int(choice.value) == value)
            return choice.name;
    return "?";
}

} // namespace

const char* ApiName(int api)
{
    return NameOf(kApiChoices, api);
}

const char* MethodName(int method)
{
    return NameOf(kMethodChoices, method);
}

bool CheckEngineChoice(const EngineChoice& choice, std::string* error)
{
    if (choice.api == kOpenGL && choice.method != kQuadTree && choice.method != kOcclusion) {
        *error = std::string("--method ") + MethodName(choice.method) +
                 " needs --engine direct3d (OpenGL has no shader methods)";
        return false;
    }
    return true;
}

bool ParseCameraOption(std::string_view text, DemoCamera* camera)
{
    float* const fields[4] = {&camera->x, &camera->y, &camera->yaw, &camera->pitch};
    for (int k = 0; k < 4; ++k) {
        const size_t comma = text.find(',');
        const bool last = k == 3;
        // The first three fields need a comma after them and the fourth must have none, so 1,2,3
        // and 1,2,3,4,5 both fail.
        if (last != (comma == std::string_view::npos))
            return false;
        if (!ParseFloat(text.substr(0, comma), fields[k]))
            return false;
        if (!last)
            text.remove_prefix(comma + 1);
    }
    return true;
}

} // namespace tool
