#pragma once

#include <string_view>

namespace platform {

// Message boxes without an owner window.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // An OK box.
    virtual void ShowMessage(std::string_view text, std::string_view caption) = 0;
    // A YES/NO box (warning icon when `warning`); true for Yes.
    virtual bool AskYesNo(std::string_view text, std::string_view caption,
                          bool warning = false) = 0;
};

// The process-wide message boxes. The default writes each message to standard
// error and answers No, so that a headless run never blocks. The caller keeps
// ownership of what it installs and passes nullptr to return to the default.
Dialogs& MessageBoxes();
void SetMessageBoxes(Dialogs* dialogs);

} // namespace platform
