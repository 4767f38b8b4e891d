#pragma once

#include "platform/Dialogs.h"

struct SDL_Window;

namespace platform {

// The viewer's message boxes. Each is a window of ours (RunMessageBox), or,
// where that cannot be made, SDL_ShowMessageBox; where neither can be shown
// (no display at all), WriteUnshownBox writes it to standard error and a
// question takes its Yes. Return answers the default button (OK, Yes),
// Escape closes (OK, No). A quit signal (QuitSignalled) closes an open box.
class SdlDialogs final : public Dialogs {
public:
    // The boxes to try, for tests of the fall-backs; the viewer uses All.
    enum class Kinds { All, SdlOnly };

    explicit SdlDialogs(Kinds kinds = Kinds::All) : kinds(kinds) {}

    void ShowMessage(std::string_view text, std::string_view caption) override;
    bool AskYesNo(std::string_view text, std::string_view caption, bool warning = false) override;

    // The main window, which owns the boxes while it is shown; null before it
    // exists and after it is gone.
    void SetOwner(SDL_Window* owner) { this->owner = owner; }

private:
    bool Show(std::string_view text, std::string_view caption, BoxKind kind, bool warning);

    Kinds kinds;
    SDL_Window* owner = nullptr;
};

} // namespace platform
