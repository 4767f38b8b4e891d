#include "platform/Input.h"
#include "platform/SdlWindow.h"

#include <SDL.h>
#include <array>

namespace platform {
namespace {

class SdlInput final : public Input {
public:
    explicit SdlInput(SdlWindow& window) : window(window) { SDL_AddEventWatch(WatchKeys, this); }
    ~SdlInput() override
    {
        SDL_DelEventWatch(WatchKeys, this);
        if (relative)
            SDL_SetRelativeMouseMode(SDL_FALSE);
    }

    bool ReadMouse(MouseState* state) override
    {
        *state = MouseState{};
        SDL_PumpEvents();
        if (!Focused()) {
            mouseAcquired = false;
            return false;
        }
        if (!mouseAcquired)
            return false;
        int dx = 0;
        int dy = 0;
        // SDL reports motion since the previous call and resets it, so each movement is returned
        // once.
        const Uint32 buttons = SDL_GetRelativeMouseState(&dx, &dy);
        state->lX = dx;
        state->lY = dy;
        state->lZ = window.TakeWheel();
        // The order here sets the order of rgbButtons: left, right, middle, first extra.
        const Uint32 masks[4] = {SDL_BUTTON_LMASK, SDL_BUTTON_RMASK, SDL_BUTTON_MMASK,
                                 SDL_BUTTON_X1MASK};
        for (int i = 0; i < 4; ++i)
            state->rgbButtons[i] = (buttons & masks[i]) ? 0x80 : 0;
        return true;
    }

    bool ReadKeyboard(KeyboardState* keys) override
    {
        keys->fill(0);
        SDL_PumpEvents();
        if (!Focused())
            keyboardAcquired = false;
        if (!keyboardAcquired) {
            // A key pressed while the keyboard could not be read is not seen.
            wentDown.fill(false);
            return false;
        }
        int count = 0;
        const Uint8* down = SDL_GetKeyboardState(&count);
        for (int i = 0; i < count; ++i) {
            if (down[i] || (i < int(wentDown.size()) && wentDown[size_t(i)])) {
                if (const int code = DirectInputScanCode(i))
                    (*keys)[size_t(code)] = 0x80;
            }
        }
        wentDown.fill(false);
        return true;
    }

    bool AcquireMouse() override
    {
        SDL_PumpEvents();
        if (!Focused())
            return false;
        if (SDL_SetRelativeMouseMode(SDL_TRUE) != 0)
            return false;
        // Set only once SDL has accepted the mode, so the destructor undoes just what was done.
        relative = true;
        // Motion from before the acquisition is not this frame's.
        SDL_GetRelativeMouseState(nullptr, nullptr);
        window.TakeWheel();
        mouseAcquired = true;
        return true;
    }

    bool AcquireKeyboard() override
    {
        SDL_PumpEvents();
        if (!Focused())
            return false;
        keyboardAcquired = true;
        wentDown.fill(false);
        return true;
    }

    void ReleaseKeyboard() override
    {
        keyboardAcquired = false;
        wentDown.fill(false);
    }

    void ReleaseMouse() override
    {
        SDL_SetRelativeMouseMode(SDL_FALSE);
        relative = false;
        mouseAcquired = false;
    }

private:
    bool Focused() const { return window.HasKeyboardFocus(); }

    // A key that goes down and up again between two reads would be missed
    // by the state alone (a tap is shorter than a slow frame): every press
    // in the main window is noted as SDL takes it from the system, in the
    // same pump that updates the state, and counts as held at the next read.
    // A held key reads exactly as the state says; its auto-repeats are no
    // presses (they would outlive a time when the keyboard is not read, such
    // as the options dialog that the held Enter opened).
    static int SDLCALL WatchKeys(void* self, SDL_Event* event)
    {
        auto* input = static_cast<SdlInput*>(self);
        if (event->type == SDL_KEYDOWN && !event->key.repeat && input->keyboardAcquired &&
            event->key.windowID == input->window.Id() &&
            size_t(event->key.keysym.scancode) < input->wentDown.size())
            input->wentDown[size_t(event->key.keysym.scancode)] = true;
        return 0;
    }

    SdlWindow& window;
    bool mouseAcquired = false;
    bool keyboardAcquired = false;
    bool relative = false;
    std::array<bool, SDL_NUM_SCANCODES> wentDown{}; // pressed since the last read
};

} // namespace

std::unique_ptr<Input> CreateSdlInput(Window& window)
{
    auto* sdl = dynamic_cast<SdlWindow*>(&window);
    if (!sdl)
        return nullptr;
    return std::make_unique<SdlInput>(*sdl);
}

} // namespace platform
