#pragma once

// A private Xvfb for the tests that need a display, and the small shell-outs
// that drive it (xdotool, xprop).

#include <cstdint>
#include <string>
#include <vector>

namespace platformtest {

class XServer {
public:
    // Whether a window manager (openbox, as users have one) runs on the server.
    enum class Manager { None, Openbox };

    // Starts `Xvfb -screen 0 1024x768x24` on a display number it picks itself
    // (-displayfd), with `serverArguments` added (such as "-extension GLX" for
    // a server without OpenGL), and points DISPLAY at it, then the window
    // manager, if any, and waits (up to 30 s each) until it manages the screen; Running() tells
    // whether both came up.
    explicit XServer(Manager manager = Manager::None,
                     const std::vector<std::string>& serverArguments = {});
    ~XServer() { Stop(); }
    // Kills the window manager and the server (once).
    void Stop();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool Running() const { return display >= 0; }
    int Display() const { return display; }

private:
    int pid = -1;
    int managerPid = -1;
    int display = -1;
};

// The client windows a window manager manages, bottom to top
// (_NET_CLIENT_LIST_STACKING), or, without one, the top-level windows that
// are mapped, bottom to top; X ids in decimal.
std::vector<unsigned long> StackingOrder();
// The window `id` is shown above the window `below`.
bool IsAbove(const std::string& id, const std::string& below);

// What the X server shows of the window `id` (a decimal or 0x id): the pixel
// at (x, y) of its client area as 0xFFRRGGBB, or 0 when it cannot be read.
uint32_t ServerPixel(const std::string& id, int x, int y);

// The pixel ServerPixel reads, polled (up to ten seconds) until it is
// `wanted`: another client's picture reaches the server when that client's
// requests are processed, which a loaded machine can put off. The last pixel
// read.
uint32_t AwaitServerPixel(const std::string& id, int x, int y, uint32_t wanted);

// What the X server shows of the top-left `width` x `height` of the window
// `id`, row by row as 0xFFRRGGBB; empty when it cannot be read.
std::vector<uint32_t> ServerPicture(const std::string& id, int width, int height);

// Sends the window `id` what a window manager sends when the user clicks its
// close box: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW.
bool SendCloseRequest(const std::string& id);

// Runs a shell command with DISPLAY set; returns its standard output.
std::string Shell(const std::string& command);

// Polls `command` (up to 30 seconds) until its output contains `wanted`.
bool PollFor(const std::string& command, const std::string& wanted);

} // namespace platformtest
