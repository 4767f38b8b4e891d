#include "platform/MessageBoxWindow.h"

#include "platform/DialogCanvas.h"

#include <SDL.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {
namespace {

// Layout in pixels, from the dialog units of a classic message box (base
// units 6 x 13): 7-unit margins, 50 x 14-unit buttons 4 units apart.
constexpr float kMargin = 11.0f;
constexpr float kIconSize = 32.0f;
constexpr float kButtonWidth = 75.0f;
constexpr float kButtonHeight = 23.0f;
constexpr float kButtonGap = 6.0f;
constexpr float kMaxTextWidth = 420.0f;
constexpr float kMinWidth = 120.0f;
constexpr Uint32 kPollMs = 5;

struct Button {
    const char* label;
    bool answer;
};

struct Layout {
    int width = 0;
    int height = 0;
    ImVec2 icon;
    ImVec2 text;
    float buttonsY = 0;
    float buttonsX = 0;
};

Layout Arrange(DialogCanvas& canvas, const MessageBoxRequest& request, int buttons)
{
    Layout layout;
    const ImVec2 text = canvas.TextSize(request.text, kMaxTextWidth);
    const float iconSpace = request.warning ? kIconSize + kMargin : 0.0f;
    const float top = kMargin;
    const float block = std::max(text.y, request.warning ? kIconSize : 0.0f);
    layout.icon = ImVec2(kMargin, top);
    layout.text = ImVec2(kMargin + iconSpace, std::floor(top + (block - text.y) / 2.0f));
    const float rowWidth = buttons * kButtonWidth + (buttons - 1) * kButtonGap;
    const float width =
        std::max({kMinWidth, 2 * kMargin + iconSpace + std::ceil(text.x), 2 * kMargin + rowWidth});
    layout.buttonsY = std::floor(top + block + kMargin);
    layout.buttonsX = std::floor((width - rowWidth) / 2.0f);
    layout.width = int(width);
    layout.height = int(layout.buttonsY + kButtonHeight + kMargin);
    return layout;
}

// The exclamation sign of a warning: a yellow triangle with a black "!".
void DrawWarningSign(ImDrawList* draw, ImVec2 at)
{
    const ImVec2 top(at.x + kIconSize / 2, at.y + 1);
    const ImVec2 left(at.x + 1, at.y + kIconSize - 2);
    const ImVec2 right(at.x + kIconSize - 1, at.y + kIconSize - 2);
    draw->AddTriangleFilled(top, left, right, IM_COL32(255, 221, 0, 255));
    draw->AddTriangle(top, left, right, kDialogText);
    const float cx = at.x + kIconSize / 2;
    draw->AddRectFilled(ImVec2(cx - 1.5f, at.y + 10), ImVec2(cx + 1.5f, at.y + 22), kDialogText);
    draw->AddRectFilled(ImVec2(cx - 1.5f, at.y + 24), ImVec2(cx + 1.5f, at.y + 27), kDialogText);
}

class MessageBoxRun {
public:
    MessageBoxRun(const MessageBoxRequest& request, DialogWindow& window, const Layout& layout)
        : request(request), window(window), layout(layout)
    {
        if (request.kind == BoxKind::YesNo)
            buttons = {{"Yes", true}, {"No", false}};
        else
            buttons = {{"OK", true}};
    }

    // Handles one event; true once the box is answered.
    bool Handle(const SDL_Event& event)
    {
        switch (event.type) {
        case SDL_QUIT:
            kept.push_back(event);
            return Close();
        case SDL_WINDOWEVENT:
            if (event.window.windowID != window.Id()) {
                // Other windows wait: their close requests count after the
                // box, and they are drawn again when it has gone. The box is
                // modal: a click that gives another of our windows the
                // keyboard (a window manager lets it) gives it back to the box.
                if (event.window.event == SDL_WINDOWEVENT_CLOSE ||
                    event.window.event == SDL_WINDOWEVENT_EXPOSED)
                    kept.push_back(event);
                if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
                    window.ShowAndFocus();
                return false;
            }
            if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                return Close();
            dirty = true;
            return false;
        case SDL_MOUSEMOTION:
            if (event.motion.windowID == window.Id()) {
                mouseX = float(event.motion.x);
                mouseY = float(event.motion.y);
                dirty = true;
            }
            return false;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (event.button.windowID == window.Id() && event.button.button == SDL_BUTTON_LEFT) {
                mouseX = float(event.button.x);
                mouseY = float(event.button.y);
                mouseDown = event.type == SDL_MOUSEBUTTONDOWN;
                dirty = true;
            }
            return false;
        case SDL_KEYDOWN:
            return KeyDown(event.key);
        case SDL_KEYUP:
            return KeyUp(event.key);
        default:
            return false;
        }
    }

    // Draws the box when something has changed; true when a click answered it.
    bool Draw()
    {
        if (!dirty)
            return answered;
        dirty = false;
        DialogCanvas& canvas = window.Canvas();
        ImDrawList* draw =
            canvas.BeginFrame(window.Width(), window.Height(), mouseX, mouseY, mouseDown);
        if (request.warning)
            DrawWarningSign(draw, layout.icon);
        const std::string text(request.text);
        draw->AddText(ImGui::GetFont(), kDialogFontSize, layout.text, kDialogText, text.c_str(),
                      nullptr, kMaxTextWidth);
        for (size_t i = 0; i < buttons.size(); ++i) {
            const float x = layout.buttonsX + float(i) * (kButtonWidth + kButtonGap);
            const DialogRect r{x, layout.buttonsY, x + kButtonWidth,
                               layout.buttonsY + kButtonHeight};
            ImGui::SetCursorScreenPos(ImVec2(r.x0, r.y0));
            ImGui::PushID(int(i));
            const bool clicked = ImGui::InvisibleButton("button", ImVec2(r.Width(), r.Height()));
            const bool held = ImGui::IsItemActive() && ImGui::IsItemHovered();
            ImGui::PopID();
            DrawPushButton(draw, r, buttons[i].label, int(i) == focus, held || int(i) == keyHeld);
            if (clicked && !answered)
                Answer(buttons[i].answer);
        }
        canvas.EndFrame();
        return answered;
    }

    // Ends the box as its close box does.
    bool Close() { return Answer(ClosedAnswer()); }

    bool answer = false;
    std::vector<SDL_Event> kept;
    bool dirty = true;

private:
    // Win32 lets Escape close only a box that has a Cancel button (or just
    // OK, which then answers), and gives a Yes/No box no close box at all, so
    // there it cannot be dismissed. Ours is a window that the window manager
    // can always close, so a Yes/No box needs an answer for closing; the
    // callers treat every answer but Yes as No, so closing, and Escape with
    // it, answer No: the choice that changes nothing. An OK box answers OK.
    bool ClosedAnswer() const { return request.kind != BoxKind::YesNo; }

    bool Answer(bool yes)
    {
        answer = yes;
        answered = true;
        return true;
    }

    bool KeyDown(const SDL_KeyboardEvent& key)
    {
        // Held keys repeat; only a press made while the box is up counts.
        if (key.repeat)
            return false;
        const int count = int(buttons.size());
        switch (key.keysym.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
        case SDLK_SPACE:
            Pend(key.keysym.sym, buttons[size_t(focus)].answer, focus);
            break;
        case SDLK_ESCAPE:
            Pend(key.keysym.sym, ClosedAnswer(), -1);
            break;
        case SDLK_y:
        case SDLK_n:
            if (request.kind == BoxKind::YesNo)
                Pend(key.keysym.sym, key.keysym.sym == SDLK_y, key.keysym.sym == SDLK_y ? 0 : 1);
            break;
        case SDLK_TAB:
        case SDLK_RIGHT:
        case SDLK_DOWN:
            focus = (focus + 1) % count;
            dirty = true;
            break;
        case SDLK_LEFT:
        case SDLK_UP:
            focus = (focus + count - 1) % count;
            dirty = true;
            break;
        default:
            break;
        }
        return false;
    }

    void Pend(SDL_Keycode key, bool answerOnRelease, int button)
    {
        pendingKey = key;
        pendingAnswer = answerOnRelease;
        keyHeld = button;
        dirty = true;
    }

    bool KeyUp(const SDL_KeyboardEvent& key)
    {
        if (pendingKey == 0 || key.keysym.sym != pendingKey)
            return false;
        pendingKey = 0;
        keyHeld = -1;
        dirty = true;
        // SDL makes up a release for every held key when the keyboard focus
        // leaves our windows: that is no answer.
        if (!SDL_GetKeyboardFocus())
            return false;
        return Answer(pendingAnswer);
    }

    const MessageBoxRequest& request;
    DialogWindow& window;
    const Layout& layout;
    std::vector<Button> buttons;
    int focus = 0;    // the button Return presses, drawn as the default one
    int keyHeld = -1; // the button drawn pressed while its key is down
    SDL_Keycode pendingKey = 0;
    bool pendingAnswer = false;
    bool answered = false;
    float mouseX = -1.0f;
    float mouseY = -1.0f;
    bool mouseDown = false;
};

} // namespace

std::optional<bool> RunMessageBox(const MessageBoxRequest& request, bool (*stopRequested)(),
                                  std::string* error)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        if (error)
            *error = "the window system is not running";
        return std::nullopt;
    }
    std::unique_ptr<DialogCanvas> canvas = DialogCanvas::Create(error);
    if (!canvas)
        return std::nullopt;
    const Layout layout = Arrange(*canvas, request, request.kind == BoxKind::YesNo ? 2 : 1);
    std::unique_ptr<DialogWindow> window =
        DialogWindow::Create(std::string(request.caption), layout.width, layout.height,
                             request.owner, DialogPlacement::Centred, std::move(canvas), error);
    if (!window)
        return std::nullopt;

    MessageBoxRun run(request, *window, layout);
    // The keyboard goes back where it was (as Windows reactivates a box's
    // owner): without a window manager nobody else would give it back.
    const Uint32 focusedId = SDL_GetKeyboardFocus() ? SDL_GetWindowID(SDL_GetKeyboardFocus()) : 0;
    window->ShowAndFocus();
    // Polled rather than blocked on: see SdlWindow::WaitEvents.
    bool answered = false;
    while (!answered) {
        SDL_Event event;
        while (!answered && SDL_PollEvent(&event))
            answered = run.Handle(event);
        if (!answered && stopRequested && stopRequested())
            answered = run.Close();
        if (!answered)
            answered = run.Draw();
        if (!answered)
            SDL_Delay(kPollMs);
    }
    window.reset();
    if (SDL_Window* focused = focusedId ? SDL_GetWindowFromID(focusedId) : nullptr;
        focused && (SDL_GetWindowFlags(focused) & SDL_WINDOW_SHOWN)) {
        SDL_RaiseWindow(focused);
        SDL_SetWindowInputFocus(focused);
    }
    for (SDL_Event& event : run.kept)
        SDL_PushEvent(&event);
    return run.answer;
}

} // namespace platform
