#pragma once

#include "platform/Window.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace platform {

class SdlGlContext;

// The program's main window on SDL2: not resizable, an 800 x 600 client area,
// title "Quillmoor Landscape", X11 class "Quillmoor", the embedded icon
// "MAIN_ICON". It starts hidden; ShowAndFocus shows it. OpenGL frames
// (SDL_GL_SwapWindow) and software frames (the window surface) may follow one
// another in any order, any number of times. Its GL contexts must not outlive
// it. Where OpenGL cannot start on the display (no GLX, a driver that fails)
// the window is made without it, and CreateGlContext fails with that reason.
class SdlWindow final : public Window {
public:
    // Starts SDL's video and events once per process, with the X11 window
    // class and software framebuffer set first; later calls do nothing. Call
    // it before any other SDL window (the options dialog) is made. Fails,
    // with the reason, when no display can be opened (SDL's fall-back to a
    // driver without a screen counts as none unless SDL_VIDEODRIVER named it).
    static bool StartVideo(std::string* error = nullptr);
    // StartVideo, then the window; null with a one-line reason in `error`
    // when that fails.
    static std::unique_ptr<SdlWindow> Create(std::string* error = nullptr);
    ~SdlWindow() override;
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    void SetPopupStyle(bool popup) override;
    void MoveToOrigin() override;
    bool EnterFullScreenMode() override;
    void LeaveFullScreenMode() override;
    void ShowCursor(bool show) override;
    void ShowAndFocus() override;
    std::unique_ptr<GlContext> CreateGlContext(GlContextError* error) override;
    void PresentSoftware(const uint32_t* pixels, int width, int height, int pitch) override;
    void PresentSoftwareInBands(const uint32_t* pixels, int width, int height, int pitch,
                                const RowBands& bands) override;
    void ShowNotice(std::string_view text) override;
    Picture Capture() override;
    bool PumpEvents(const std::function<void()>& repaint) override;
    bool WaitEvents(const std::function<void()>& repaint, int timeoutMs = -1) override;

    // Events of other windows (the options dialog) and input events are handed
    // to `hook` while events are pumped; the main window's own close, expose
    // and quit requests are handled here and also handed on.
    void SetEventHook(std::function<void(const SDL_Event&)> hook);

    SDL_Window* Handle() const { return window; }
    uint32_t Id() const { return id; }
    bool HasKeyboardFocus() const;
    // Wheel motion since the last call, in DirectInput units (120 a notch).
    int TakeWheel();

private:
    friend class SdlGlContext;
    explicit SdlWindow(SDL_Window* window);
    bool HandleEvent(const SDL_Event& event, const std::function<void()>& repaint);
    // The OpenGL frame last swapped into `picture`, while its context lives.
    void ReadGlFrame();
    void Blit(const Picture& shown);

    SDL_Window* window = nullptr;
    uint32_t id = 0;
    SdlGlContext* liveContext = nullptr; // the context that presents, if any
    bool glFrameUnread = false;          // the shown frame came from OpenGL and is not in `picture`
    bool fullScreen = false;
    bool movedToOrigin = false; // MoveToOrigin has placed the window at the corner
    std::string noOpenGl;       // why the window was made without OpenGL; empty when it has it
    int wheel = 0;
    Picture picture;
    std::vector<uint32_t> rows; // the last read-back, bottom row first; kept to avoid reallocation
    std::function<void(const SDL_Event&)> hook;
};

} // namespace platform
