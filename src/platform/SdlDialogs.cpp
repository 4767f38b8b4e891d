/*
 * Shows message boxes by trying one way after another. Show first tries a window of ours, then
 * SDL's own box, and finally WriteUnshownBox; ShowMessage and AskYesNo only choose the kind and
 * pass the call on. An empty optional means that a way failed and the next one is due, whereas a
 * false inside it is a real answer.
 */
#include "platform/SdlDialogs.h"

#include "platform/MessageBoxWindow.h"
#include "platform/Signals.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace platform {
namespace {

// A variable that is set but empty counts as no display.
bool HaveDisplay()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// SDL's own box: the pressed button's answer, or nothing when it could not
// be shown (it needs the X core fonts, or zenity on Wayland).
std::optional<bool> ShowSdlBox(std::string_view text, std::string_view caption, BoxKind kind,
                               bool warning, SDL_Window* owner)
{
    // The number in each button is the id SDL reports back: 1 for OK and Yes, 0 for No.
    const SDL_MessageBoxButtonData okButtons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1,
         "OK"},
    };
    const SDL_MessageBoxButtonData yesNoButtons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    // SDL wants terminated C strings, which a string_view does not promise; these copies live
    // until the box is closed.
    const std::string message(text);
    const std::string title(caption);
    SDL_MessageBoxData data{};
    data.flags = (warning ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION) |
                 SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    // A hidden owner is left out, so the box then has no parent.
    data.window = owner && (SDL_GetWindowFlags(owner) & SDL_WINDOW_SHOWN) ? owner : nullptr;
    data.title = title.c_str();
    data.message = message.c_str();
    data.numbuttons = kind == BoxKind::YesNo ? 2 : 1;
    data.buttons = kind == BoxKind::YesNo ? yesNoButtons : okButtons;
    int pressed = -1;
    // SDL's X11 box runs in a child process that a quit signal would not end.
    const QuitSignalEndsChildren endedBySignal;
    if (SDL_ShowMessageBox(&data, &pressed) != 0) {
        std::fprintf(stderr, "Cannot show a message box: %s\n", SDL_GetError());
        return std::nullopt;
    }
    // -1: closed without a button.
    return kind == BoxKind::YesNo ? pressed == 1 : true;
}

} // namespace

bool SdlDialogs::Show(std::string_view text, std::string_view caption, BoxKind kind, bool warning)
{
    if (HaveDisplay()) {
        if (kinds == Kinds::All) {
            std::string error;
            const MessageBoxRequest request{text, caption, kind, warning, owner};
            // Tests whether there is an answer, not what it is: a No returns false here and does
            // not bring up a second box.
            if (const std::optional<bool> answer = RunMessageBox(request, QuitSignalled, &error))
                return *answer;
            std::fprintf(stderr, "Cannot show a message box of ours: %s\n", error.c_str());
        }
        if (const std::optional<bool> answer = ShowSdlBox(text, caption, kind, warning, owner))
            return *answer;
    }
    return WriteUnshownBox(text, caption, kind);
}

void SdlDialogs::ShowMessage(std::string_view text, std::string_view caption)
{
    Show(text, caption, BoxKind::Ok, false);
}

bool SdlDialogs::AskYesNo(std::string_view text, std::string_view caption, bool warning)
{
    return Show(text, caption, BoxKind::YesNo, warning);
}

} // namespace platform
