/*
 * Sends message boxes through one process-wide pointer; while it is null, a static fallback prints
 * the box to standard error and answers Yes.
 */
#include "platform/Dialogs.h"

#include <cstdio>

namespace platform {
namespace {

class StderrDialogs final : public Dialogs {
public:
    void ShowMessage(std::string_view text, std::string_view caption) override
    {
        WriteUnshownBox(text, caption, BoxKind::Ok);
    }
    bool AskYesNo(std::string_view text, std::string_view caption, bool) override
    {
        return WriteUnshownBox(text, caption, BoxKind::YesNo);
    }
};

StderrDialogs stderrDialogs;
Dialogs* installedDialogs = nullptr;

} // namespace

Dialogs& MessageBoxes()
{
    return installedDialogs ? *installedDialogs : stderrDialogs;
}

Dialogs* SetMessageBoxes(Dialogs* dialogs)
{
    // Null comes back when the default was in use, so passing the result in again later restores
    // either state.
    Dialogs* previous = installedDialogs;
    installedDialogs = dialogs;
    return previous;
}

bool WriteUnshownBox(std::string_view text, std::string_view caption, BoxKind kind)
{
    // A string_view need not end in a null byte, so its length is passed as the precision, which
    // printf takes as an int.
    std::fprintf(stderr, "%.*s: %.*s%s\n", int(caption.size()), caption.data(), int(text.size()),
                 text.data(), kind == BoxKind::YesNo ? " (no message box can be shown: Yes)" : "");
    return true;
}

} // namespace platform
