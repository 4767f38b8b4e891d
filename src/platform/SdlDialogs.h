#pragma once

#include "platform/Dialogs.h"

namespace platform {

// Message boxes through SDL_ShowMessageBox, without an owner window. Where
// there is no display, or SDL cannot show the box, the message goes to
// standard error and a question is answered No, so nothing ever blocks
// without a screen. Return answers Yes (the default button), Escape No.
class SdlDialogs final : public Dialogs {
public:
    void ShowMessage(std::string_view text, std::string_view caption) override;
    bool AskYesNo(std::string_view text, std::string_view caption, bool warning = false) override;
};

} // namespace platform
