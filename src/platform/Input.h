#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace platform {

class Window;

// The mouse as read once per frame: motion since the last read in mickeys
// (lX right, lY down, lZ the wheel, 120 a notch) and four buttons (left,
// right, middle, first extra), bit 7 set while held.
struct MouseState {
    int32_t lX = 0;
    int32_t lY = 0;
    int32_t lZ = 0;
    uint8_t rgbButtons[4] = {};
};
static_assert(sizeof(MouseState) == 16);

// The keyboard as read once per frame: one byte per DirectInput (PC set 1)
// scan code, bit 7 set while the key is down. Extended keys carry 0x80 in the
// code: Up 200, Down 208, Left 203, Right 205, keypad Enter 156.
using KeyboardState = std::array<uint8_t, 256>;

// The scan codes the program names.
enum ScanCode : int {
    kScanEscape = 1,
    kScanEnter = 28,
    kScanSpace = 57,
    kScanUp = 200,
    kScanLeft = 203,
    kScanRight = 205,
    kScanDown = 208,
};

// The mouse and keyboard, exclusive to the main window while it has the
// keyboard focus. A device must be acquired before it can be read; losing the
// focus unacquires both, so a read then fails (and clears the state) until
// Acquire succeeds again, which it does only while the window has the focus.
class Input {
public:
    virtual ~Input() = default;
    virtual bool ReadMouse(MouseState* state) = 0;
    virtual bool ReadKeyboard(KeyboardState* keys) = 0;
    // Takes the mouse (relative motion, pointer hidden and held in the window).
    virtual bool AcquireMouse() = 0;
    virtual bool AcquireKeyboard() = 0;
    // Gives the pointer back, for a dialog, until the next AcquireMouse.
    virtual void ReleaseMouse() = 0;
    // Gives the keyboard up, for a dialog, until the next AcquireKeyboard:
    // reads fail, and keys pressed meanwhile are not seen afterwards.
    virtual void ReleaseKeyboard() = 0;
};

// Input for tests and the companion tool: each frame's mouse motion and held
// keys are set by the caller. Motion is reported by one read only; held keys
// stay down until the next SetFrame. The focus rule is the real one.
class ScriptedInput final : public Input {
public:
    ScriptedInput() = default;

    bool ReadMouse(MouseState* state) override;
    bool ReadKeyboard(KeyboardState* keys) override;
    bool AcquireMouse() override;
    bool AcquireKeyboard() override;
    void ReleaseMouse() override;
    void ReleaseKeyboard() override;

    // The next frame: mouse motion and the scan codes held (repeats count once;
    // codes outside 0..255 are ignored).
    void SetFrame(int dx, int dy, std::initializer_list<int> held = {});
    void SetFrame(int dx, int dy, const std::vector<int>& held);
    // Gaining the focus leaves the devices unacquired; losing it unacquires them.
    void SetFocus(bool focused);

    int mouseAcquires = 0; // successful AcquireMouse calls
    int keyboardAcquires = 0;
    bool relativeMode = false; // the pointer is taken

private:
    bool focus = true;
    bool mouseAcquired = false;
    bool keyboardAcquired = false;
    MouseState pending;
    KeyboardState held{};
};

// The DirectInput scan code of an SDL scan code (SDL_Scancode's value), or 0
// for keys that have none.
int DirectInputScanCode(int sdlScancode);

// The SDL mouse and keyboard of `window`, which must be an SdlWindow (null
// otherwise). The window must outlive the input.
std::unique_ptr<Input> CreateSdlInput(Window& window);

} // namespace platform
