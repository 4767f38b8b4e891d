#pragma once

#include "platform/Window.h"

#include <memory>

namespace platform {

// What a headless window has been told to do, for tests to check.
struct HeadlessState {
    bool popup = false;
    bool atOrigin = false;
    bool fullScreen = false;
    bool cursorShown = true;
    bool shown = false;
    int repaintsPending = 0; // repaint requests the next PumpEvents delivers
};

// A window without a display, for tests and the companion tool. Its GL
// contexts are real Mesa OpenGL compatibility contexts on an 800 x 600 EGL
// pbuffer (Mesa's surfaceless platform); SwapBuffers reads the frame back, so
// Capture() returns what was last presented by either back end, with any
// notice drawn over it. Any number of windows and contexts may be made, one
// after another or side by side. A context must not outlive its window.
class HeadlessWindow : public Window {
public:
    // Whether EnterFullScreenMode succeeds (it does unless told otherwise).
    virtual void SetFullScreenAvailable(bool available) = 0;
    // Makes the next PumpEvents report one repaint request.
    virtual void PostRepaint() = 0;
    virtual const HeadlessState& State() const = 0;
};

std::unique_ptr<HeadlessWindow> MakeHeadlessWindow();
std::unique_ptr<Window> CreateHeadlessWindow();

} // namespace platform
