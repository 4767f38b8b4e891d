#pragma once

#include "platform/Dialogs.h"

#include <optional>
#include <string>
#include <string_view>

struct SDL_Window;

namespace platform {

// One message box of ours: the caption as the window title, the text (with
// the exclamation sign when `warning`), and "OK" or "Yes" and "No" centred
// under it.
struct MessageBoxRequest {
    std::string_view text;
    std::string_view caption;
    BoxKind kind = BoxKind::Ok;
    bool warning = false;
    // The main window: when it is shown, the box is centred over it and owned
    // by it; otherwise the box is centred on the screen.
    SDL_Window* owner = nullptr;
};

// Shows the box in a window of its own and waits, modally, until it is
// answered: true for Yes (and for OK), false for No. Return presses the
// button with the focus (the first one at first), Space too; Tab and the
// arrows move the focus; Y and N answer a question; Escape and the close box
// answer as closing it does (OK, or No). A key answers when it is released,
// so that the main window does not find it held. Nothing else runs meanwhile:
// the events of other windows wait, and a close request or quit for them is
// kept for after the box. A quit request to the program (`stopRequested`,
// polled, or SDL's quit event) closes the box. Nothing when the box cannot
// be made (SDL video not running, no window), with the reason in `error`.
std::optional<bool> RunMessageBox(const MessageBoxRequest& request, bool (*stopRequested)(),
                                  std::string* error);

} // namespace platform
