#pragma once

#include <string_view>

namespace platform {

// Which buttons a message box offers.
enum class BoxKind { Ok, YesNo };

// Message boxes.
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
// error (WriteUnshownBox), so that a headless run never blocks. The caller
// keeps ownership of what it installs and passes nullptr to return to the
// default; the boxes installed before are returned.
Dialogs& MessageBoxes();
Dialogs* SetMessageBoxes(Dialogs* dialogs);

// The last resort for a box that cannot be shown at all: its caption and
// text as one line on standard error. A question takes the answer that keeps
// the program working, Yes (switch to the software device at start-up, go on
// windowed when full screen is refused), and the line says so. The answer.
bool WriteUnshownBox(std::string_view text, std::string_view caption, BoxKind kind);

} // namespace platform
