/*
 * Turns each X error into one line of text and hands it to the innermost open trap, or to standard
 * error when none is open. Open traps form a stack through `outer`, with its top in one global
 * pointer that the handler reads.
 */
#include "platform/XErrors.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <cstdio>

namespace platform {

namespace {

XErrorTrap* openTrap = nullptr;

// Keeps the error; Xlib ignores the return value.
int OnXError(Display* display, XErrorEvent* event)
{
    char text[256] = "";
    XGetErrorText(display, event->error_code, text, sizeof text);
    char line[400];
    std::snprintf(line, sizeof line, "X error %s in request %d.%d", text, event->request_code,
                  event->minor_code);
    if (openTrap)
        openTrap->Keep(line);
    else
        std::fprintf(stderr, "quillmoor: %s (ignored)\n", line);
    return 0;
}

} // namespace

void CatchXErrors()
{
    static const bool installed = [] {
        XSetErrorHandler(OnXError);
        return true;
    }();
    (void)installed;
}

XErrorTrap::XErrorTrap() : outer(openTrap)
{
    openTrap = this;
}

XErrorTrap::~XErrorTrap()
{
    if (openTrap == this)
        openTrap = outer;
}

void XErrorTrap::Keep(const char* line)
{
    // Later errors are dropped, so Finish reports the earliest.
    if (first.empty())
        first = line;
}

std::string XErrorTrap::Finish(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // False leaves the queued events in place for SDL to read.
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        XSync(info.info.x11.display, False);
    return first;
}

} // namespace platform
