/*
 * Shows message boxes through SDL and falls back to standard error when that is impossible. Both
 * public methods describe their buttons and hand them to Show, then use its result to tell a
 * pressed button from a box that never appeared.
 */
#include "platform/SdlDialogs.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

bool HaveDisplay()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    return (x11 && *x11) || (wayland && *wayland);
}

void WriteToStderr(std::string_view text, std::string_view caption)
{
    // The views need not end in a null, so the lengths are passed as precisions.
    std::fprintf(stderr, "%.*s: %.*s\n", int(caption.size()), caption.data(), int(text.size()),
                 text.data());
}

// The pressed button's id, or -1 when the box could not be shown or was closed.
int Show(std::string_view text, std::string_view caption, Uint32 flags,
         const SDL_MessageBoxButtonData* buttons, int count)
{
    if (!HaveDisplay())
        return -1;
    // SDL takes null-terminated strings; these copies must live until the box returns.
    const std::string message(text);
    const std::string title(caption);
    SDL_MessageBoxData data{};
    data.flags = flags | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    data.window = nullptr;
    data.title = title.c_str();
    data.message = message.c_str();
    data.numbuttons = count;
    data.buttons = buttons;
    int pressed = -1;
    if (SDL_ShowMessageBox(&data, &pressed) != 0) {
        std::fprintf(stderr, "Cannot show a message box: %s\n", SDL_GetError());
        // Kept apart from -1, which stands for no display or a box closed without a button;
        // callers test for values below -1.
        return -2;
    }
    return pressed;
}

} // namespace

void SdlDialogs::ShowMessage(std::string_view text, std::string_view caption)
{
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1,
         "OK"},
    };
    // Since -1 has two meanings, the display is checked again: a box the user merely closed is not
    // repeated on standard error.
    if (Show(text, caption, SDL_MESSAGEBOX_INFORMATION, buttons, 1) < -1 || !HaveDisplay())
        WriteToStderr(text, caption);
}

bool SdlDialogs::AskYesNo(std::string_view text, std::string_view caption, bool warning)
{
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    const int pressed = Show(
        text, caption, warning ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION, buttons, 2);
    if (pressed < -1 || !HaveDisplay()) {
        WriteToStderr(text, caption);
        return false;
    }
    // Escape gives 0 and closing the box leaves -1, so both count as No.
    return pressed == 1;
}

} // namespace platform
