/*
 * Implements a window with no screen: style, cursor and full-screen calls just set fields in a
 * state record, while frames end up in one stored picture that Capture returns. Software frames
 * are copied straight into that picture. OpenGL frames are drawn into an EGL pbuffer, and
 * SwapBuffers on the context calls back into its window to read them out. Contexts share one EGL
 * display but own their surface, and they hold a plain pointer to the window that made them.
 */
#include "platform/Headless.h"

#include "platform/Notice.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <cstdio>

namespace platform {
namespace {

// The pbuffer, the read-back and the picture of a GL frame share this size; the pbuffer's error
// message spells it out as text, so change them together.
constexpr int kWidth = 800;
constexpr int kHeight = 600;

// The one EGL display on Mesa's surfaceless platform, opened on first use and
// kept for the run (terminating it while another window holds a context would
// pull the context away).
EGLDisplay SurfacelessDisplay()
{
    // The lambda runs once, on the first call. A failure is remembered too: later calls return
    // EGL_NO_DISPLAY without trying again.
    static EGLDisplay display = [] {
        // An extension function has to be looked up at run time; if the lookup gives null, d stays
        // EGL_NO_DISPLAY and the check below reports it.
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        EGLDisplay d = EGL_NO_DISPLAY;
        if (getPlatformDisplay)
            d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0;
        EGLint minor = 0;
        if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
            std::fprintf(stderr, "Cannot open a headless EGL display (error 0x%x)\n",
                         unsigned(eglGetError()));
            return EGL_NO_DISPLAY;
        }
        return d;
    }();
    return display;
}

class HeadlessWindowImpl;

// Owns the surface and the context and destroys both, but not the display, which other contexts
// may be using.
class HeadlessContext final : public GlContext {
public:
    HeadlessContext(HeadlessWindowImpl* window, EGLDisplay display, EGLSurface surface,
                    EGLContext context)
        : window(window), display(display), surface(surface), context(context)
    {}
    ~HeadlessContext() override
    {
        // EGL puts off destroying a context that is still current, so it is released first.
        // Another context that is current is left alone.
        if (eglGetCurrentContext() == context)
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
        eglDestroySurface(display, surface);
    }
    bool MakeCurrent() override
    {
        // Skips the EGL call when nothing would change. The surface is compared as well, because a
        // context can be current with a different one.
        if (eglGetCurrentContext() == context && eglGetCurrentSurface(EGL_DRAW) == surface)
            return true;
        return eglMakeCurrent(display, surface, surface, context) == EGL_TRUE;
    }
    // Defined after HeadlessWindowImpl, since it calls a member of that class and needs its full
    // definition.
    void SwapBuffers() override;
    void* GetProcAddress(const char* name) override
    {
        return reinterpret_cast<void*>(eglGetProcAddress(name));
    }

private:
    HeadlessWindowImpl* window;
    EGLDisplay display;
    EGLSurface surface;
    EGLContext context;
};

class HeadlessWindowImpl final : public HeadlessWindow {
public:
    void SetPopupStyle(bool popup) override { state.popup = popup; }
    void MoveToOrigin() override { state.atOrigin = true; }
    bool EnterFullScreenMode() override
    {
        // A refusal leaves the recorded state as it was, so a test sees fullScreen set by a
        // successful call only.
        if (!fullScreenAvailable)
            return false;
        state.fullScreen = true;
        return true;
    }
    void LeaveFullScreenMode() override { state.fullScreen = false; }
    void ShowCursor(bool show) override { state.cursorShown = show; }
    void ShowAndFocus() override { state.shown = true; }

    std::unique_ptr<GlContext> CreateGlContext(GlContextError* error) override;

    void PresentSoftware(const uint32_t* pixels, int width, int height, int pitch) override
    {
        CopySoftwarePicture(picture, pixels, width, height, pitch);
    }
    void PresentSoftwareInBands(const uint32_t* pixels, int width, int height, int pitch,
                                const RowBands& bands) override
    {
        CopySoftwarePicture(picture, pixels, width, height, pitch, bands);
    }

    // Draws into the stored picture itself, so the notice shows in Capture until the next GL frame
    // overwrites all the pixels.
    void ShowNotice(std::string_view text) override { DrawNotice(picture, text); }
    Picture Capture() override { return picture; }

    bool PumpEvents(const std::function<void()>& repaint) override
    {
        // The count drops after the callback returns, so a request posted from inside repaint is
        // delivered in this same call. With an empty repaint the requests are simply used up.
        for (; state.repaintsPending > 0; --state.repaintsPending) {
            if (repaint)
                repaint();
        }
        return !quitRequested;
    }
    bool WaitEvents(const std::function<void()>& repaint, int) override
    {
        // Nothing arrives from outside: waiting would never end.
        return PumpEvents(repaint);
    }

    void SetFullScreenAvailable(bool available) override { fullScreenAvailable = available; }
    void PostRepaint() override { ++state.repaintsPending; }
    const HeadlessState& State() const override { return state; }

    // The frame just drawn into the current context's pbuffer becomes the picture.
    void TakeGlFrame()
    {
        // The caller's pack settings are saved, replaced for the read and put back. A row length
        // left at 1024, for example, would space the rows 1024 pixels apart and overrun the
        // buffer, which holds 800 per row.
        GLint alignment = 4;
        GLint rowLength = 0;
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        rows.resize(size_t(kWidth) * kHeight);
        // This format and type pack a pixel as 0xAARRGGBB in a uint32_t, whatever the machine's
        // byte order.
        glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows.data());
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);

        // OpenGL reads bottom row first; a picture is top row first.
        picture.width = kWidth;
        picture.height = kHeight;
        picture.pixels.resize(rows.size());
        // Turns the frame over: output row 0 comes from row 599 of the read-back, and output row
        // 599 from row 0.
        for (int y = 0; y < kHeight; ++y) {
            const uint32_t* row = rows.data() + size_t(kHeight - 1 - y) * kWidth;
            uint32_t* out = picture.pixels.data() + size_t(y) * kWidth;
            // Alpha is forced to opaque, since drawing may leave any value there: 0x00102030
            // becomes 0xFF102030.
            for (int x = 0; x < kWidth; ++x)
                out[x] = row[x] | 0xFF000000u;
        }
    }

private:
    HeadlessState state;
    bool fullScreenAvailable = true;
    Picture picture;
    std::vector<uint32_t> rows; // the last read-back, bottom row first; kept to avoid reallocation
};

void HeadlessContext::SwapBuffers()
{
    // A swap does not change which context is current: the frame is read
    // with this one and the caller's is put back.
    const EGLContext previous = eglGetCurrentContext();
    // Draw and read surfaces are saved separately because EGL lets them differ.
    const EGLSurface previousDraw = eglGetCurrentSurface(EGL_DRAW);
    const EGLSurface previousRead = eglGetCurrentSurface(EGL_READ);
    // On failure nothing is read and the picture keeps the frame before.
    if (!MakeCurrent())
        return;
    window->TakeGlFrame();
    if (previous != EGL_NO_CONTEXT && previous != context)
        eglMakeCurrent(display, previousDraw, previousRead, previous);
}

// Builds display, configuration, surface and context in that order, since each step needs the ones
// before it. A failed step gives back what was already made, reports its own error code and
// returns null.
std::unique_ptr<GlContext> HeadlessWindowImpl::CreateGlContext(GlContextError* error)
{
    auto fail = [&](GlContextError step, const char* what) -> std::unique_ptr<GlContext> {
        std::fprintf(stderr, "Headless OpenGL: %s failed (EGL error 0x%x)\n", what,
                     unsigned(eglGetError()));
        // The caller may pass null when it does not care which step failed.
        if (error)
            *error = step;
        return nullptr;
    };
    if (error)
        *error = GlContextError::None;

    const EGLDisplay display = SurfacelessDisplay();
    if (display == EGL_NO_DISPLAY)
        return fail(GlContextError::DeviceContext, "opening the display");

    // The sizes are minimums, not exact values: a configuration with 24 depth bits also meets the
    // 16 asked for here.
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
                                       EGL_PBUFFER_BIT,
                                       EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_BIT,
                                       EGL_RED_SIZE,
                                       8,
                                       EGL_GREEN_SIZE,
                                       8,
                                       EGL_BLUE_SIZE,
                                       8,
                                       EGL_ALPHA_SIZE,
                                       8,
                                       EGL_DEPTH_SIZE,
                                       16,
                                       EGL_STENCIL_SIZE,
                                       1,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    // Finding no match is not an EGL error: the call succeeds with a count of 0, so the count is
    // checked as well.
    if (!eglChooseConfig(display, configAttributes, &config, 1, &configs) || configs < 1)
        return fail(GlContextError::ChoosePixelFormat, "choosing a configuration");

    const EGLint surfaceAttributes[] = {EGL_WIDTH, kWidth, EGL_HEIGHT, kHeight, EGL_NONE};
    const EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
    if (surface == EGL_NO_SURFACE)
        return fail(GlContextError::SetPixelFormat, "creating the 800 x 600 pbuffer");

    // eglCreateContext makes a context for the API bound to the thread, which is OpenGL ES by
    // default, so desktop OpenGL must be bound first.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        eglDestroySurface(display, surface);
        return fail(GlContextError::CreateContext, "choosing desktop OpenGL");
    }
    // The compatibility profile keeps the old fixed-function calls, such as glBitmap, which a core
    // profile drops.
    const EGLint contextAttributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    const EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        eglDestroySurface(display, surface);
        return fail(GlContextError::CreateContext, "creating the context");
    }
    // From here the object owns the surface and context, so resetting it below destroys both; the
    // steps above have to clean up by hand.
    auto result = std::make_unique<HeadlessContext>(this, display, surface, context);
    if (!result->MakeCurrent()) {
        result.reset();
        return fail(GlContextError::MakeCurrent, "making the context current");
    }
    return result;
}

} // namespace

std::unique_ptr<HeadlessWindow> MakeHeadlessWindow()
{
    return std::make_unique<HeadlessWindowImpl>();
}

// The same window seen through the plain Window interface, for callers that don't need the test
// controls.
std::unique_ptr<Window> CreateHeadlessWindow()
{
    return MakeHeadlessWindow();
}

} // namespace platform
