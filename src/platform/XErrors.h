#pragma once

#include <string>

struct SDL_Window;

namespace platform {

// Xlib's own error handler ends the program on the first failed request, even
// one made asynchronously inside SDL (a GLX context that a missing driver
// cannot make). CatchXErrors replaces it, once per process, by one that keeps
// the program running: an error inside an XErrorTrap is kept for the trap,
// any other is written as one line on standard error. Call it once SDL's X11
// video has started; SDL's own temporary handlers chain back to it.
void CatchXErrors();

// Collects the X errors of the calls made while it lives (nested traps each
// see their own). Finish first waits until the server has answered every
// request sent so far on the connection of `window` (when it is an X11
// window), so that errors of asynchronous requests are counted.
class XErrorTrap {
public:
    XErrorTrap();
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // The first error as one line ("X error BadValue (integer parameter out
    // of range for operation) in request 150.3"), or empty when none came.
    std::string Finish(SDL_Window* window);

    // Called by the handler for each error while this is the innermost trap.
    void Keep(const char* line);

private:
    XErrorTrap* outer;
    std::string first;
};

} // namespace platform
