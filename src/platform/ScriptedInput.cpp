/*
 * Plays mouse and keyboard from values the caller sets. SetFrame loads the motion and the held
 * keys, and the two reads hand them out only while their device is acquired and the focus is held.
 * Losing the focus drops both acquisitions, so reading needs a new acquire afterwards.
 */
#include "platform/Input.h"

namespace platform {

bool ScriptedInput::ReadMouse(MouseState* state)
{
    *state = MouseState{};
    if (!mouseAcquired || !focus)
        return false;
    *state = pending;
    // Motion is used up by one read, while buttons stay; held keys last until the next SetFrame.
    pending.lX = pending.lY = pending.lZ = 0;
    return true;
}

bool ScriptedInput::ReadKeyboard(KeyboardState* keys)
{
    keys->fill(0);
    if (!keyboardAcquired || !focus)
        return false;
    *keys = held;
    return true;
}

bool ScriptedInput::AcquireMouse()
{
    if (!focus)
        return false;
    mouseAcquired = true;
    relativeMode = true;
    ++mouseAcquires;
    return true;
}

bool ScriptedInput::AcquireKeyboard()
{
    if (!focus)
        return false;
    keyboardAcquired = true;
    ++keyboardAcquires;
    return true;
}

void ScriptedInput::ReleaseMouse()
{
    mouseAcquired = false;
    relativeMode = false;
}

void ScriptedInput::ReleaseKeyboard()
{
    keyboardAcquired = false;
}

void ScriptedInput::SetFrame(int dx, int dy, std::initializer_list<int> codes)
{
    SetFrame(dx, dy, std::vector<int>(codes));
}

void ScriptedInput::SetFrame(int dx, int dy, const std::vector<int>& codes)
{
    pending.lX = dx;
    pending.lY = dy;
    held.fill(0);
    for (int code : codes) {
        // Codes outside the 256-entry table are ignored.
        if (code >= 0 && code < 256)
            held[size_t(code)] = 0x80;
    }
}

void ScriptedInput::SetFocus(bool focused)
{
    if (!focused) {
        mouseAcquired = false;
        keyboardAcquired = false;
    }
    focus = focused;
}

} // namespace platform
