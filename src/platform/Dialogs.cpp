/*
 * Supplies the process-wide message boxes: the installed ones, or a fallback that prints and never
 * waits for an answer.
 */
#include "platform/Dialogs.h"

#include <cstdio>

namespace platform {
namespace {

// Writes each message as one line on standard error and answers No.
class StderrDialogs final : public Dialogs {
public:
    void ShowMessage(std::string_view text, std::string_view caption) override
    {
        // The lengths are passed because a string_view need not end in a zero byte.
        std::fprintf(stderr, "%.*s: %.*s\n", int(caption.size()), caption.data(), int(text.size()),
                     text.data());
    }
    bool AskYesNo(std::string_view text, std::string_view caption, bool) override
    {
        // The question is printed like any message; the warning flag changes nothing.
        ShowMessage(text, caption);
        return false;
    }
};

StderrDialogs stderrDialogs;
Dialogs* installedDialogs = nullptr;

} // namespace

Dialogs& MessageBoxes()
{
    return installedDialogs ? *installedDialogs : stderrDialogs;
}

void SetMessageBoxes(Dialogs* dialogs)
{
    installedDialogs = dialogs;
}

} // namespace platform
