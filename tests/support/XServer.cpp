/*
 * Runs a private Xvfb, optionally with openbox on it, and reads its windows back through Xlib and
 * shell commands. The constructor sets DISPLAY once the server has named its display, and the free
 * functions find the server through that variable, so they need a running XServer first. Those
 * that use Xlib open a connection for the one call, on which a failed request yields an empty or
 * zero result. Other clients' changes show up late, so two of the helpers poll until a deadline.
 */
#include "XServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platformtest {

namespace {

// A window that is gone or not yet shown makes a request fail; Xlib's default
// handler would then end the whole test program.
int IgnoreXError(::Display*, XErrorEvent*)
{
    return 0;
}

// A connection to the server of DISPLAY on which failed requests are ignored
// (their calls return nothing); the previous error handler comes back when
// it closes.
class Connection {
public:
    // The handler is installed before the display opens, which relies on `previous` being declared
    // first. It is global to the process: when StackingOrder calls ManagerRuns, the inner
    // connection saves and restores IgnoreXError, so the outer one stays covered.
    Connection() : previous(XSetErrorHandler(IgnoreXError)), display(XOpenDisplay(nullptr)) {}
    ~Connection()
    {
        if (display) {
            // Errors arrive asynchronously; this round trip collects the late ones while they are
            // still ignored.
            XSync(display, False);
            XCloseDisplay(display);
        }
        XSetErrorHandler(previous);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    XErrorHandler previous;
    ::Display* display;
};

// Starts `argv` with the test's environment (closing `closeInChild` in the
// child), its output dropped; it dies
// with the test that started it, also when the test crashes or is killed,
// so that no run leaves one behind. The child's id, or -1.
pid_t StartChild(const char* const* argv, int closeInChild = -1)
{
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, no signal would ever come, and the changed
        // parent id is the only sign. _exit skips the exit handlers and buffered output copied
        // from the test program.
        if (getppid() != parent)
            _exit(127);
        if (closeInChild >= 0)
            close(closeInChild);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    return child < 0 ? -1 : child;
}

// Acts on positive ids alone, since kill with -1 would signal every process it may. waitpid reaps
// the child, and the reset to -1 turns a second call into nothing.
void StopChild(int* pid)
{
    if (*pid > 0) {
        kill(*pid, SIGTERM);
        int status = 0;
        waitpid(*pid, &status, 0);
        *pid = -1;
    }
}

// The window manager has put its check window on the root (EWMH).
bool ManagerRuns()
{
    Connection connection;
    if (!connection.display)
        return false;
    const Atom check = XInternAtom(connection.display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // A missing property still returns Success, with no items, so the count decides. Length 1 asks
    // for one 32-bit unit, a single window id.
    const bool found =
        XGetWindowProperty(connection.display, DefaultRootWindow(connection.display), check, 0, 1,
                           False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        count == 1;
    if (data)
        XFree(data);
    return found;
}

} // namespace

XServer::XServer(Manager manager, const std::vector<std::string>& serverArguments)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    const std::string fd = std::to_string(fds[1]);
    // Holds pointers into `fd` and `serverArguments`, which both outlive StartChild; execvp needs
    // the null at the end.
    std::vector<const char*> argv = {"Xvfb",        "-displayfd", fd.c_str(), "-screen", "0",
                                     "1024x768x24", "-nolisten",  "tcp",      "-noreset"};
    for (const std::string& argument : serverArguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    pid = StartChild(argv.data(), fds[0]);
    // With the parent's write end closed, a server that exits early makes read return 0, which
    // ends the loop below without waiting for the timeout.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return;
    }
    // The server writes its display number once it accepts connections;
    // on a busy two-core machine under the sanitizers that can take seconds.
    std::string number;
    // The 30 s apply to each byte. For "99\n" the loop takes '9' and '9', stops at the newline and
    // DISPLAY becomes ":99"; if nothing comes, Running() stays false.
    pollfd waiting{fds[0], POLLIN, 0};
    while (poll(&waiting, 1, 30000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty())
        return;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    if (manager == Manager::Openbox) {
        const char* openbox[] = {"openbox", "--sm-disable", nullptr};
        managerPid = StartChild(openbox);
        // Up to 30 s: openbox reads its theme and fonts first, slow on a
        // loaded machine.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool up = false;
        while (managerPid > 0 && !up && std::chrono::steady_clock::now() < end) {
            up = ManagerRuns();
            if (!up)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!up)
            return;
    }
    // Set last, so an early return leaves -1 and Running() false, while the ids already stored let
    // Stop() end the children.
    display = std::atoi(number.c_str());
}

void XServer::Stop()
{
    // The manager is a client of the server, so it goes first.
    StopChild(&managerPid);
    StopChild(&pid);
    display = -1;
}

uint32_t ServerPixel(const std::string& id, int x, int y)
{
    Connection connection;
    if (!connection.display)
        return 0;
    const ::Window window = ::Window(std::stoul(id, nullptr, 0));
    uint32_t pixel = 0;
    if (XImage* image = XGetImage(connection.display, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
        // The opaque top byte keeps a black pixel, 0xFF000000, apart from the 0 of a failed read.
        pixel = 0xFF000000u | uint32_t(XGetPixel(image, 0, 0) & 0xFFFFFF);
        XDestroyImage(image);
    }
    return pixel;
}

std::vector<uint32_t> ServerPicture(const std::string& id, int width, int height)
{
    std::vector<uint32_t> pixels;
    Connection connection;
    if (!connection.display)
        return pixels;
    const ::Window window = ::Window(std::stoul(id, nullptr, 0));
    if (XImage* image = XGetImage(connection.display, window, 0, 0, unsigned(width),
                                  unsigned(height), AllPlanes, ZPixmap)) {
        pixels.resize(size_t(width) * size_t(height));
        // 32-bit pixels in the byte order of this machine are 0x00RRGGBB
        // words, copied a row at a time; other layouts go through XGetPixel.
        const bool words =
            image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
            image->byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
        for (int y = 0; y < height; ++y) {
            uint32_t* row = pixels.data() + size_t(y) * size_t(width);
            if (words)
                std::memcpy(row, image->data + size_t(y) * size_t(image->bytes_per_line),
                            size_t(width) * 4);
            // Both layouts get their top byte replaced here: 0x00123456 becomes 0xFF123456.
            for (int x = 0; x < width; ++x)
                row[x] =
                    0xFF000000u | ((words ? row[x] : uint32_t(XGetPixel(image, x, y))) & 0xFFFFFFu);
        }
        XDestroyImage(image);
    }
    return pixels;
}

bool SendCloseRequest(const std::string& id)
{
    Connection connection;
    if (!connection.display)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = ::Window(std::stoul(id, nullptr, 0));
    event.xclient.message_type = XInternAtom(connection.display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(connection.display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask sends the event to the client that created the window, whatever it
    // selected. The result says that the event could be encoded, not that the window closed.
    return XSendEvent(connection.display, event.xclient.window, False, NoEventMask, &event) != 0;
}

std::vector<unsigned long> StackingOrder()
{
    std::vector<unsigned long> order;
    Connection connection;
    if (!connection.display)
        return order;
    ::Display* x = connection.display;
    const ::Window root = DefaultRootWindow(x);
    // A manager may put client windows inside frames of its own, and the root's children would
    // then be the frames, so its own list is read instead.
    if (ManagerRuns()) {
        const Atom stacking = XInternAtom(x, "_NET_CLIENT_LIST_STACKING", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x, root, stacking, 0, 4096, False, XA_WINDOW, &type, &format, &count,
                               &after, &data) == Success &&
            data && format == 32) {
            // Xlib returns format 32 items as longs, which take 8 bytes each on 64-bit Linux, so
            // they cannot be read as uint32_t.
            const auto* windows = reinterpret_cast<const unsigned long*>(data);
            order.assign(windows, windows + count);
        }
        if (data)
            XFree(data);
        return order;
    }
    ::Window rootReturn = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x, root, &rootReturn, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(x, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                order.push_back(children[i]);
        }
    }
    if (children)
        XFree(children);
    return order;
}

bool IsAbove(const std::string& id, const std::string& below)
{
    const unsigned long upper = std::stoul(id, nullptr, 0);
    const unsigned long lower = std::stoul(below, nullptr, 0);
    const std::vector<unsigned long> order = StackingOrder();
    int upperAt = -1;
    int lowerAt = -1;
    for (int i = 0; i < int(order.size()); ++i) {
        if (order[size_t(i)] == upper)
            upperAt = i;
        if (order[size_t(i)] == lower)
            lowerAt = i;
    }
    // In the order 5, 9, 7, window 7 (index 2) is above 5 (index 0). An unlisted window keeps -1,
    // which gives false.
    return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
}

std::string Shell(const std::string& command)
{
    std::string output;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return output;
    char buffer[512];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

bool PollFor(const std::string& command, const std::string& wanted)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The clock is read after a try, so the command runs at least once.
    do {
        if (Shell(command).find(wanted) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// Unless `wanted` is 0 it needs the 0xFF top byte that ServerPixel sets, or the full ten seconds
// pass without a match.
uint32_t AwaitServerPixel(const std::string& id, int x, int y, uint32_t wanted)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint32_t pixel = ServerPixel(id, x, y);
    while (pixel != wanted && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pixel = ServerPixel(id, x, y);
    }
    return pixel;
}

} // namespace platformtest
