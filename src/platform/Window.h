#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace platform {

// An OpenGL compatibility-profile context (immediate mode, display lists) on a
// window: double-buffered RGBA, at least 16 depth bits and a stencil bit.
class GlContext {
public:
    virtual ~GlContext() = default;
    virtual bool MakeCurrent() = 0;
    virtual void SwapBuffers() = 0;
    virtual void* GetProcAddress(const char* name) = 0;
};

// The step at which making a GL context failed, so that the back end can name it.
enum class GlContextError {
    None,
    DeviceContext,     // no drawable for the window
    ChoosePixelFormat, // no configuration with the requested buffers
    SetPixelFormat,    // the configuration cannot be applied to the window
    CreateContext,
    MakeCurrent,
};

// A picture as the window shows it: 0xAARRGGBB words, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// Runs copy(first, end) over bands of rows that together cover [0, rows)
// once, perhaps several bands at the same time on other threads; returns
// when all are done. Empty: one band on the calling thread. The rows of a
// band need to be drawn only by the time it is handed to copy, so a drawer
// may hand each band over as soon as it has finished it.
using RowBands = std::function<void(int rows, const std::function<void(int first, int end)>& copy)>;

// Copies a software-drawn frame of 0xAARRGGBB words (`pitch` in pixels) into
// `picture`, alpha set opaque, its rows in the bands that `bands` gives. A
// frame without pixels, of no size, larger than 16384 pixels a side or with a
// pitch below its width is refused with a message, and `picture` is left as
// it was.
bool CopySoftwarePicture(Picture& picture, const uint32_t* pixels, int width, int height, int pitch,
                         const RowBands& bands = {});

// The program's one main window with an 800 x 600 client area. A real SDL
// window, or a headless stand-in for tests and the companion tool. Both back
// ends draw into it, one after the other, as often as the user switches.
class Window {
public:
    virtual ~Window() = default;

    // Bordered (caption and system menu) or borderless ("popup").
    virtual void SetPopupStyle(bool popup) = 0;
    virtual void MoveToOrigin() = 0;
    // The full-screen display mode 800 x 600 x 32; false when the display
    // refuses it (read back, not taken on trust).
    virtual bool EnterFullScreenMode() = 0;
    virtual void LeaveFullScreenMode() = 0;
    virtual void ShowCursor(bool show) = 0;
    // Shows the window, raises it and gives it the keyboard focus.
    virtual void ShowAndFocus() = 0;

    virtual std::unique_ptr<GlContext> CreateGlContext(GlContextError* error) = 0;

    // Shows an 800 x 600 picture of 0xAARRGGBB words (alpha ignored) drawn in
    // software; `pitch` is in pixels.
    virtual void PresentSoftware(const uint32_t* pixels, int width, int height, int pitch) = 0;
    // The same, copying the picture's rows in the bands that `bands` gives,
    // each once it is drawn. A window that copies nothing itself lets the
    // bands run first, with nothing to copy, so that every row is drawn.
    virtual void PresentSoftwareInBands(const uint32_t* pixels, int width, int height, int pitch,
                                        const RowBands& bands)
    {
        if (bands)
            bands(height, [](int, int) {});
        PresentSoftware(pixels, width, height, pitch);
    }

    // Draws `text` in red, centred across 0..800 with its top at y = 290, over
    // the picture shown last, and shows it at once. The next presented frame
    // replaces it.
    virtual void ShowNotice(std::string_view text) = 0;

    // What the window shows now (the last presented frame, with any notice).
    virtual Picture Capture() = 0;

    // Handles every pending window event: calls `repaint` (when given) for
    // each request to redraw, and returns false once the user has asked to
    // quit (window closed, or a quit request from the system or from
    // RequestQuit). Never waits.
    virtual bool PumpEvents(const std::function<void()>& repaint)
    {
        (void)repaint;
        return !quitRequested;
    }
    // Like PumpEvents, but waits until at least one event has arrived (or
    // `timeoutMs` has passed, when not negative).
    virtual bool WaitEvents(const std::function<void()>& repaint, int timeoutMs = -1)
    {
        (void)timeoutMs;
        return PumpEvents(repaint);
    }
    // Posts a quit request, seen by the next PumpEvents or WaitEvents.
    virtual void RequestQuit() { quitRequested = true; }

protected:
    bool quitRequested = false;
};

} // namespace platform
