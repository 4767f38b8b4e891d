#include "platform/SdlWindow.h"

#include "platform/Notice.h"
#include "platform/Resources.h"
#include "platform/Signals.h"
#include "platform/XErrors.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;

// The display drivers to try when none was named (SDL_VIDEODRIVER). Without
// such a list SDL falls back to drivers without a screen or input, where a
// window would never be seen nor get a key. Wayland is tried where a socket
// can be (libwayland's default lives in XDG_RUNTIME_DIR, and it complains
// on standard error where that is not set).
const char* DisplayDrivers()
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return (wayland && *wayland) || (runtime && *runtime) ? "x11,wayland" : "x11";
}

std::string NoDisplayReason()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string reason = "no display: ";
    reason += x11 && *x11 ? std::string("cannot open the X display '") + x11 + "'"
                          : std::string("DISPLAY is not set");
    reason += wayland && *wayland
                  ? std::string(" and cannot open the Wayland display '") + wayland + "'"
                  : std::string(" and WAYLAND_DISPLAY is not set");
    return reason;
}

bool StartSdlVideo(std::string* error)
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        return true;
    // X11 takes the window class from this variable when the first window is made.
    setenv("SDL_VIDEO_X11_WMCLASS", "Quillmoor", 1);
    // Software frames go through SDL's own framebuffer, not a hidden GL context.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // A click that activates the options dialog or a box (a window manager
    // gives it the focus) also presses what it lands on, as on Windows;
    // SDL would drop it.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Quit signals are the program's own (Signals.h): SDL would otherwise turn
    // SIGINT and SIGTERM, but not SIGHUP, into SDL_QUIT events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const char* named = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    const bool chosen = named && *named; // tests may name "offscreen" on purpose
    if (!chosen)
        SDL_SetHint(SDL_HINT_VIDEODRIVER, DisplayDrivers());
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        if (error)
            *error = chosen ? std::string("cannot start SDL video: ") + SDL_GetError()
                            : NoDisplayReason();
        return false;
    }
    if (const char* driver = SDL_GetCurrentVideoDriver(); driver && std::strcmp(driver, "x11") == 0)
        CatchXErrors();
    SDL_StopTextInput();
    return true;
}

// The icon resource: the bitmap layout of the other pictures, square; pure
// red is transparent.
SDL_Surface* LoadIcon()
{
    const std::span<const uint8_t> bytes = FindResource(ResourceType::Icon, "MAIN_ICON");
    if (bytes.size() < 40)
        return nullptr;
    int32_t width = 0;
    int32_t height = 0;
    std::memcpy(&width, bytes.data() + 4, 4);
    std::memcpy(&height, bytes.data() + 8, 4);
    if (width <= 0 || height <= 0 || width > 256 || height > 256 ||
        (bytes.size() - 40) / 3 < size_t(width) * size_t(height))
        return nullptr;
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface)
        return nullptr;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bytes.data() + 40 + size_t(height - 1 - y) * size_t(width) * 3;
        auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) +
                                                ptrdiff_t(y) * surface->pitch);
        for (int x = 0; x < width; ++x) {
            const uint8_t b = row[3 * x];
            const uint8_t g = row[3 * x + 1];
            const uint8_t r = row[3 * x + 2];
            const bool key = r == 255 && g == 0 && b == 0;
            out[x] = key ? 0u : 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
        }
    }
    return surface;
}

} // namespace

class SdlGlContext final : public GlContext {
public:
    SdlGlContext(SdlWindow* owner, SDL_GLContext context) : owner(owner), context(context)
    {
        owner->liveContext = this;
    }
    ~SdlGlContext() override
    {
        // Keep the last OpenGL frame: the window shows it until something else is presented.
        if (owner->glFrameUnread)
            owner->ReadGlFrame();
        if (owner->liveContext == this)
            owner->liveContext = nullptr;
        if (SDL_GL_GetCurrentContext() == context)
            SDL_GL_MakeCurrent(owner->window, nullptr);
        SDL_GL_DeleteContext(context);
    }
    bool MakeCurrent() override
    {
        if (SDL_GL_GetCurrentContext() == context && SDL_GL_GetCurrentWindow() == owner->window)
            return true;
        return SDL_GL_MakeCurrent(owner->window, context) == 0;
    }
    void SwapBuffers() override
    {
        owner->liveContext = this;
        SDL_GL_SwapWindow(owner->window);
        owner->glFrameUnread = true;
    }
    void* GetProcAddress(const char* name) override { return SDL_GL_GetProcAddress(name); }

    SDL_GLContext Get() const { return context; }

private:
    SdlWindow* owner;
    SDL_GLContext context;
};

bool SdlWindow::StartVideo(std::string* error)
{
    return StartSdlVideo(error);
}

std::unique_ptr<SdlWindow> SdlWindow::Create(std::string* error)
{
    if (!StartVideo(error))
        return nullptr;
    // The visual is chosen when the window is made, so the buffers are asked for now.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 1);
    // An OpenGL window first. Where OpenGL cannot start (no GLX, or a driver
    // that fails with an X error) a plain window is made instead: the
    // software device draws on it, and OpenGL's start fails with the reason.
    std::string noOpenGl;
    SDL_Window* window = nullptr;
    {
        XErrorTrap trap;
        window = SDL_CreateWindow("Quillmoor Landscape", 0, 0, kWidth, kHeight,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        noOpenGl = window ? trap.Finish(window) : std::string(SDL_GetError());
        if (!window && noOpenGl.empty())
            noOpenGl = "SDL refused an OpenGL window";
    }
    if (!noOpenGl.empty()) {
        if (window)
            SDL_DestroyWindow(window);
        SDL_GL_UnloadLibrary();
        XErrorTrap trap;
        window = SDL_CreateWindow("Quillmoor Landscape", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN);
        std::string failed = window ? trap.Finish(window) : std::string(SDL_GetError());
        if (!window && failed.empty())
            failed = "SDL gave no reason";
        if (!failed.empty()) {
            if (window)
                SDL_DestroyWindow(window);
            if (error)
                *error = "cannot create the window: " + failed;
            return nullptr;
        }
    }
    if (SDL_Surface* icon = LoadIcon()) {
        SDL_SetWindowIcon(window, icon);
        SDL_FreeSurface(icon);
    }
    auto made = std::unique_ptr<SdlWindow>(new SdlWindow(window));
    made->noOpenGl = std::move(noOpenGl);
    return made;
}

SdlWindow::SdlWindow(SDL_Window* window) : window(window), id(SDL_GetWindowID(window)) {}

SdlWindow::~SdlWindow()
{
    if (fullScreen)
        LeaveFullScreenMode();
    SDL_DestroyWindow(window);
}

void SdlWindow::SetPopupStyle(bool popup)
{
    SDL_SetWindowBordered(window, popup ? SDL_FALSE : SDL_TRUE);
    if (!popup || !movedToOrigin)
        return;
    // Under a window manager a move to the origin puts the frame there, and
    // the frame goes only after the style change: the client area would sit
    // where the caption was. Once the window manager reports no frame (within
    // a quarter of a second), the window is put at the corner again.
    const Uint64 start = SDL_GetTicks64();
    int top = 0;
    int left = 0;
    while (SDL_GetWindowBordersSize(window, &top, &left, nullptr, nullptr) == 0 &&
           (top != 0 || left != 0) && SDL_GetTicks64() - start < 250) {
        SDL_PumpEvents();
        SDL_Delay(5);
    }
    SDL_SetWindowPosition(window, 0, 0);
}

void SdlWindow::MoveToOrigin()
{
    SDL_SetWindowPosition(window, 0, 0);
    movedToOrigin = true;
}

bool SdlWindow::EnterFullScreenMode()
{
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_DisplayMode wanted{};
    wanted.w = kWidth;
    wanted.h = kHeight;
    SDL_DisplayMode closest{};
    if (display < 0 || !SDL_GetClosestDisplayMode(display, &wanted, &closest) ||
        closest.w != kWidth || closest.h != kHeight || SDL_BITSPERPIXEL(closest.format) < 24)
        return false;
    if (SDL_SetWindowDisplayMode(window, &closest) != 0 ||
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0)
        return false;
    // Some servers report success and change nothing: believe only the mode read back.
    SDL_DisplayMode now{};
    if (SDL_GetCurrentDisplayMode(display, &now) != 0 || now.w != kWidth || now.h != kHeight) {
        SDL_SetWindowFullscreen(window, 0);
        return false;
    }
    fullScreen = true;
    return true;
}

void SdlWindow::LeaveFullScreenMode()
{
    SDL_SetWindowFullscreen(window, 0);
    fullScreen = false;
}

void SdlWindow::ShowCursor(bool show)
{
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void SdlWindow::ShowAndFocus()
{
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
    SDL_SetWindowInputFocus(window);
}

std::unique_ptr<GlContext> SdlWindow::CreateGlContext(GlContextError* error)
{
    auto fail = [&](GlContextError step, const char* what,
                    const std::string& reason) -> std::unique_ptr<GlContext> {
        std::fprintf(stderr, "OpenGL: %s failed: %s\n", what, reason.c_str());
        if (error)
            *error = step;
        return nullptr;
    };
    if (error)
        *error = GlContextError::None;
    if (!window)
        return fail(GlContextError::DeviceContext, "finding the window", SDL_GetError());
    // No configuration of the window's server can draw with OpenGL.
    if (!noOpenGl.empty())
        return fail(GlContextError::ChoosePixelFormat, "finding an OpenGL configuration", noOpenGl);
    std::unique_ptr<SdlGlContext> result;
    {
        XErrorTrap trap;
        SDL_GLContext context = SDL_GL_CreateContext(window);
        const std::string failed = context ? trap.Finish(window) : SDL_GetError();
        if (context)
            result = std::make_unique<SdlGlContext>(this, context);
        if (!failed.empty()) {
            result.reset();
            return fail(GlContextError::CreateContext, "creating the context", failed);
        }
    }
    {
        XErrorTrap trap;
        const bool current = result->MakeCurrent();
        const std::string failed = current ? trap.Finish(window) : SDL_GetError();
        if (!failed.empty()) {
            result.reset();
            return fail(GlContextError::MakeCurrent, "making the context current", failed);
        }
    }
    int depth = 0;
    int stencil = 0;
    int doubleBuffered = 0;
    SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depth);
    SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &stencil);
    SDL_GL_GetAttribute(SDL_GL_DOUBLEBUFFER, &doubleBuffered);
    if (depth < 16 || stencil < 1 || !doubleBuffered) {
        result.reset();
        return fail(GlContextError::ChoosePixelFormat, "finding 16 depth bits and a stencil bit",
                    "the context has " + std::to_string(depth) + " depth and " +
                        std::to_string(stencil) + " stencil bits" +
                        (doubleBuffered ? "" : ", one buffer"));
    }
    // Frames are drawn as fast as the engine can; speeds match the software device.
    SDL_GL_SetSwapInterval(0);
    return result;
}

void SdlWindow::ReadGlFrame()
{
    if (!liveContext) {
        glFrameUnread = false;
        return;
    }
    SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext previous = SDL_GL_GetCurrentContext();
    if (SDL_GL_MakeCurrent(window, liveContext->Get()) != 0)
        return;
    GLint readBuffer = GL_BACK;
    GLint alignment = 4;
    GLint rowLength = 0;
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // The frame is read from the back buffer: Mesa's swap copies it to the
    // window and keeps it, while the front buffer of an X window reads back
    // black. Reading lazily, here, costs the frame loop nothing.
    glReadBuffer(GL_BACK);
    rows.resize(size_t(kWidth) * kHeight);
    glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows.data());
    glReadBuffer(GLenum(readBuffer));
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    if (previous != liveContext->Get() || previousWindow != window)
        SDL_GL_MakeCurrent(previousWindow, previous);

    picture.width = kWidth;
    picture.height = kHeight;
    picture.pixels.resize(rows.size());
    for (int y = 0; y < kHeight; ++y) {
        const uint32_t* row = rows.data() + size_t(kHeight - 1 - y) * kWidth;
        uint32_t* out = picture.pixels.data() + size_t(y) * kWidth;
        for (int x = 0; x < kWidth; ++x)
            out[x] = row[x] | 0xFF000000u;
    }
    glFrameUnread = false;
}

void SdlWindow::Blit(const Picture& shown)
{
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface) {
        std::fprintf(stderr, "Cannot draw on the window: %s\n", SDL_GetError());
        return;
    }
    const int width = std::min(shown.width, surface->w);
    const int height = std::min(shown.height, surface->h);
    if (SDL_MUSTLOCK(surface))
        SDL_LockSurface(surface);
    SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_ARGB8888, shown.pixels.data(), shown.width * 4,
                      surface->format->format, surface->pixels, surface->pitch);
    if (SDL_MUSTLOCK(surface))
        SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(window);
}

void SdlWindow::PresentSoftware(const uint32_t* pixels, int width, int height, int pitch)
{
    PresentSoftwareInBands(pixels, width, height, pitch, {});
}

void SdlWindow::PresentSoftwareInBands(const uint32_t* pixels, int width, int height, int pitch,
                                       const RowBands& bands)
{
    if (!CopySoftwarePicture(picture, pixels, width, height, pitch, bands))
        return;
    glFrameUnread = false;
    Blit(picture);
}

void SdlWindow::ShowNotice(std::string_view text)
{
    if (glFrameUnread)
        ReadGlFrame();
    DrawNotice(picture, text);
    Blit(picture);
}

Picture SdlWindow::Capture()
{
    if (glFrameUnread)
        ReadGlFrame();
    return picture;
}

bool SdlWindow::HandleEvent(const SDL_Event& event, const std::function<void()>& repaint)
{
    if (event.type == SDL_QUIT) {
        quitRequested = true;
    } else if (event.type == SDL_WINDOWEVENT && event.window.windowID == id) {
        if (event.window.event == SDL_WINDOWEVENT_CLOSE)
            quitRequested = true;
        else if (event.window.event == SDL_WINDOWEVENT_EXPOSED && repaint)
            repaint();
    } else if (event.type == SDL_MOUSEWHEEL && event.wheel.windowID == id) {
        wheel += event.wheel.y * 120;
    }
    if (hook)
        hook(event);
    return !quitRequested;
}

bool SdlWindow::PumpEvents(const std::function<void()>& repaint)
{
    SDL_Event event;
    while (SDL_PollEvent(&event))
        HandleEvent(event, repaint);
    // A quit signal ends the program as a close request does.
    if (QuitSignalled())
        quitRequested = true;
    return !quitRequested;
}

// Polls every few milliseconds rather than blocking in SDL_WaitEvent. While
// SDL 2 blocks on X11 it addresses its wake-up messages to one of our
// windows, through a second connection to the server; when that window is
// the options dialog and the dialog closes just then, the message reaches the
// server after the window is gone, and Xlib's error handler ends the program
// ("BadWindow" for X_SendEvent). A poll never arms a wake-up. Waiting is only
// done while the dialog holds the frame loop, where a few milliseconds of
// latency do not show.
bool SdlWindow::WaitEvents(const std::function<void()>& repaint, int timeoutMs)
{
    constexpr Uint32 kPollMs = 4;
    const Uint64 start = SDL_GetTicks64();
    SDL_Event event;
    while (!SDL_PollEvent(&event)) {
        if (QuitSignalled())
            return PumpEvents(repaint);
        if (timeoutMs >= 0 && SDL_GetTicks64() - start >= Uint64(timeoutMs))
            return PumpEvents(repaint);
        SDL_Delay(kPollMs);
    }
    HandleEvent(event, repaint);
    return PumpEvents(repaint);
}

void SdlWindow::SetEventHook(std::function<void(const SDL_Event&)> hook)
{
    this->hook = std::move(hook);
}

bool SdlWindow::HasKeyboardFocus() const
{
    return SDL_GetKeyboardFocus() == window;
}

int SdlWindow::TakeWheel()
{
    const int taken = wheel;
    wheel = 0;
    return taken;
}

} // namespace platform
