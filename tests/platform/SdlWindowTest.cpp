#include "platform/SdlWindow.h"

#include "XServer.h"
#include "platform/Input.h"
#include "platform/Notice.h"
#include "platform/SdlDialogs.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using platformtest::PollFor;
using platformtest::Shell;

constexpr int kWidth = 800;
constexpr int kHeight = 600;

// Pixels are stored row by row from the top left, each as 0xAARRGGBB.
uint32_t At(const platform::Picture& picture, int x, int y)
{
    return picture.pixels[size_t(y) * size_t(picture.width) + size_t(x)];
}

// One private X server and one main window for the whole suite.
class SdlWindowTest : public testing::Test {
protected:
    // The server has to run before the window is created, since SDL connects to it. If it does not
    // start, the window stays null and SetUp fails each test with the reason.
    static void SetUpTestSuite()
    {
        server = new platformtest::XServer;
        if (server->Running())
            window = platform::SdlWindow::Create(&error).release();
    }
    static void TearDownTestSuite()
    {
        // The window goes before the server it is connected to.
        delete window;
        window = nullptr;
        // SDL stays initialised: SDL_Quit would unload the X libraries, and
        // the leak checker could then no longer name (and so suppress) the
        // memory those libraries keep for the process.
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server->Running()) << "Xvfb did not start";
        ASSERT_NE(window, nullptr) << error;
    }

    // The X window id of the main window, found by its title.
    static std::string XId()
    {
        // Allows at least three seconds. Events are pumped between tries so that the window can
        // finish appearing; if several ids match, the first line is taken.
        for (int i = 0; i < 300; ++i) {
            const std::string ids = Shell("xdotool search --name '^Quillmoor Landscape$'");
            if (!ids.empty())
                return ids.substr(0, ids.find('\n'));
            window->PumpEvents(nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }

    // Pumps events until the main window has the keyboard focus.
    static bool Focus()
    {
        // Focus is granted asynchronously, so the request is followed by up to 600 rounds of
        // pumping, 5 ms apart. Callers must check the result, as it can still be false.
        window->ShowAndFocus();
        for (int i = 0; i < 600 && !window->HasKeyboardFocus(); ++i) {
            window->PumpEvents(nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return window->HasKeyboardFocus();
    }

    // Static, because the suite-wide setup and teardown have no test object to keep them in.
    static platformtest::XServer* server;
    static platform::SdlWindow* window;
    static std::string error;
};

platformtest::XServer* SdlWindowTest::server = nullptr;
platform::SdlWindow* SdlWindowTest::window = nullptr;
std::string SdlWindowTest::error;

TEST_F(SdlWindowTest, HasTheTitleClassIconAndAFixedClientArea)
{
    window->ShowAndFocus();
    const std::string id = XId();
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(PollFor("xprop -id " + id + " WM_NAME", "\"Quillmoor Landscape\""));
    EXPECT_NE(Shell("xprop -id " + id + " WM_CLASS").find("\"Quillmoor\""), std::string::npos);
    EXPECT_NE(Shell("xprop -id " + id + " _NET_WM_ICON").find("Icon (32 x 32)"), std::string::npos);
    // Not resizable: the size hints pin the minimum and maximum to 800 x 600.
    const std::string hints = Shell("xprop -id " + id + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 800 by 600"), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: 800 by 600"), std::string::npos) << hints;
    EXPECT_TRUE(PollFor("xdotool getwindowgeometry " + id, "800x600"));
}

TEST_F(SdlWindowTest, FullScreenIsRefusedWithoutAn800x600ModeAndStylesChange)
{
    // This server has a single 1024 x 768 mode.
    EXPECT_FALSE(window->EnterFullScreenMode());
    // The refusal must also leave the window out of full screen, not merely return false.
    EXPECT_EQ(SDL_GetWindowFlags(window->Handle()) & SDL_WINDOW_FULLSCREEN, 0u);
    window->LeaveFullScreenMode();

    const std::string id = XId();
    // The popup style shows up as SDL's borderless flag, which must go away again when the style
    // is turned off.
    window->SetPopupStyle(true);
    window->MoveToOrigin();
    EXPECT_TRUE(PollFor("xdotool getwindowgeometry " + id, "Position: 0,0"));
    EXPECT_TRUE(SDL_GetWindowFlags(window->Handle()) & SDL_WINDOW_BORDERLESS);
    window->SetPopupStyle(false);
    EXPECT_FALSE(SDL_GetWindowFlags(window->Handle()) & SDL_WINDOW_BORDERLESS);
}

// Clears to the given red with full blue, then draws a green triangle over the lower left. With
// identity matrices the coordinates run from -1 to 1, so at mid-height the triangle covers x from
// 0 to 200 of 800: pixel (10, 300) is green and (600, 300) shows the background.
void DrawGlFrame(float red)
{
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(red, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glBegin(GL_TRIANGLES);
    glColor3ub(0, 255, 0);
    glVertex2f(-1.0f, -1.0f);
    glVertex2f(0.0f, -1.0f);
    glVertex2f(-1.0f, 1.0f);
    glEnd();
}

TEST_F(SdlWindowTest, OpenGlAndSoftwareFramesAlternateTwentyTimes)
{
    window->ShowAndFocus();
    const std::string id = XId();
    ASSERT_FALSE(id.empty());
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight);
    for (int round = 0; round < 20; ++round) {
        // Starts as an error, so the check for None proves that a successful call writes the
        // value.
        platform::GlContextError failed = platform::GlContextError::CreateContext;
        auto context = window->CreateGlContext(&failed);
        ASSERT_TRUE(context) << "round " << round;
        EXPECT_EQ(failed, platform::GlContextError::None);
        ASSERT_TRUE(context->MakeCurrent());
        // Needs a current context, and one round is enough because every round asks for its
        // context in the same way.
        if (round == 0) {
            GLint depth = 0;
            GLint stencil = 0;
            GLint doubleBuffered = 0;
            glGetIntegerv(GL_DEPTH_BITS, &depth);
            glGetIntegerv(GL_STENCIL_BITS, &stencil);
            glGetIntegerv(GL_DOUBLEBUFFER, &doubleBuffered);
            EXPECT_GE(depth, 16);
            EXPECT_GE(stencil, 1);
            EXPECT_TRUE(doubleBuffered);
            EXPECT_EQ(SDL_GL_GetSwapInterval(), 0);
        }
        // The largest value is 19 * 12 = 228, which fits in a byte.
        const float red = float(round * 12) / 255.0f; // exact in 8 bits
        DrawGlFrame(red);
        context->SwapBuffers();
        platform::Picture picture = window->Capture();
        ASSERT_EQ(picture.width, kWidth);
        EXPECT_EQ(platformtest::ServerPixel(id, 10, 300), 0xFF00FF00u) << "round " << round;
        EXPECT_EQ(At(picture, 10, 300), 0xFF00FF00u) << "round " << round;
        // In round 5 the red byte is 60, so the expected pixel is 0xFF3C00FF.
        EXPECT_EQ(At(picture, 600, 300), 0xFF0000FFu | uint32_t(round * 12) << 16)
            << "round " << round;
        // The context is destroyed before the software frame, so every round goes through creation
        // and teardown on the same window.
        context.reset();

        // A new colour each round shows that the frame is not left over from the last one. The
        // addition only reaches 0x53 in the blue byte and never carries into green.
        const uint32_t colour = 0xFF203040u + uint32_t(round);
        std::fill(frame.begin(), frame.end(), colour);
        // Marks the bottom-left pixel, index 599 * 800, so that a flipped or cut-off picture is
        // noticed.
        frame[size_t(kHeight - 1) * kWidth] = 0xFFFFFFFFu;
        window->PresentSoftware(frame.data(), kWidth, kHeight, kWidth);
        picture = window->Capture();
        EXPECT_EQ(At(picture, 600, 300), colour) << "round " << round;
        EXPECT_EQ(At(picture, 0, kHeight - 1), 0xFFFFFFFFu);
        // The X server shows it too.
        EXPECT_EQ(platformtest::ServerPixel(id, 600, 300), colour) << "round " << round;
        EXPECT_EQ(platformtest::ServerPixel(id, 0, kHeight - 1), 0xFFFFFFFFu);
    }
}

TEST_F(SdlWindowTest, NoticeGoesOverTheLastFrameOfEitherKind)
{
    window->ShowAndFocus();
    auto context = window->CreateGlContext(nullptr);
    ASSERT_TRUE(context && context->MakeCurrent());
    DrawGlFrame(0.0f);
    context->SwapBuffers();
    window->ShowNotice("Processing");
    // Counts pixels of exactly the notice colour, which neither kind of frame contains, so the
    // count is zero without a notice.
    auto count = [](const platform::Picture& p) {
        int red = 0;
        for (uint32_t pixel : p.pixels)
            red += pixel == platform::kNoticeColour;
        return red;
    };
    platform::Picture picture = window->Capture();
    EXPECT_GT(count(picture), 100);
    // A pixel away from the notice still shows the frame underneath.
    EXPECT_EQ(At(picture, 10, 300), 0xFF00FF00u);
    // The next OpenGL frame replaces it.
    DrawGlFrame(0.0f);
    context->SwapBuffers();
    EXPECT_EQ(count(window->Capture()), 0);
    context.reset();

    // White, so that the corner checked below differs from an empty window.
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight, 0xFFFFFFFFu);
    window->PresentSoftware(frame.data(), kWidth, kHeight, kWidth);
    window->ShowNotice("Processing");
    picture = window->Capture();
    EXPECT_GT(count(picture), 100);
    EXPECT_EQ(At(picture, 0, 0), 0xFFFFFFFFu);
}

TEST_F(SdlWindowTest, PumpDrainsEveryEventAndReportsExposeAndClose)
{
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    // With the expose below, 501 events are queued before a single pump. The counts are checked as
    // minimums because the window system may add events of its own.
    for (int i = 0; i < 500; ++i)
        SDL_PushEvent(&motion);
    SDL_Event expose{};
    expose.type = SDL_WINDOWEVENT;
    expose.window.windowID = window->Id();
    expose.window.event = SDL_WINDOWEVENT_EXPOSED;
    SDL_PushEvent(&expose);
    int repaints = 0;
    int seen = 0;
    // The hook refers to a local counter, so it has to be removed before this test returns.
    window->SetEventHook([&](const SDL_Event&) { ++seen; });
    EXPECT_TRUE(window->PumpEvents([&] { ++repaints; }));
    EXPECT_GE(repaints, 1);
    EXPECT_GE(seen, 501);
    // Peeking with no buffer only counts events, and a full pump must leave none in the queue.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0);

    // A close of another window (the dialog) does not quit; the main window's does.
    SDL_Event close = expose;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    // Any id other than the main window's will do.
    close.window.windowID = window->Id() + 100;
    SDL_PushEvent(&close);
    EXPECT_TRUE(window->PumpEvents(nullptr));
    close.window.windowID = window->Id();
    SDL_PushEvent(&close);
    // False means quit. The event is already queued, so the timeout of 1000 should not come into
    // play.
    EXPECT_FALSE(window->WaitEvents(nullptr, 1000));
    window->SetEventHook(nullptr);
}

TEST_F(SdlWindowTest, RelativeMotionAndKeysWhileFocusedOnly)
{
    auto input = platform::CreateSdlInput(*window);
    ASSERT_TRUE(input);
    // Acquisition is refused without focus, so this has to come first.
    ASSERT_TRUE(Focus());
    ASSERT_TRUE(input->AcquireMouse());
    ASSERT_TRUE(input->AcquireKeyboard());
    EXPECT_TRUE(SDL_GetRelativeMouseMode());

    // Keys: w and the Up arrow held together.
    Shell("xdotool keydown w keydown Up");
    platform::KeyboardState keys{};
    bool both = false;
    // The key events travel through the X server, so reads are repeated until both keys show up.
    // Each of those reads must succeed even while nothing is down yet.
    for (int i = 0; i < 600 && !both; ++i) {
        window->PumpEvents(nullptr);
        ASSERT_TRUE(input->ReadKeyboard(&keys));
        both = keys[17] == 0x80 && keys[platform::kScanUp] == 0x80;
        if (!both)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(both);
    // Just the two keys may be down, so a code written to the wrong slot as well would be caught.
    int down = 0;
    for (uint8_t key : keys)
        down += key != 0;
    EXPECT_EQ(down, 2);
    Shell("xdotool keyup w keyup Up");

    // Motion: the sum of the per-frame reads is the motion made.
    platform::MouseState mouse;
    ASSERT_TRUE(input->ReadMouse(&mouse)); // drops anything pending
    Shell("xdotool mousemove_relative -- 12 -7");
    int dx = 0;
    int dy = 0;
    // One movement may arrive split over several events, and each read returns only what is new,
    // so the parts are added up.
    for (int i = 0; i < 600 && (dx != 12 || dy != -7); ++i) {
        window->PumpEvents(nullptr);
        ASSERT_TRUE(input->ReadMouse(&mouse));
        dx += mouse.lX;
        dy += mouse.lY;
        if (dx != 12 || dy != -7)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(dx, 12);
    EXPECT_EQ(dy, -7);

    // Buttons and the wheel (one notch forward is +120).
    Shell("xdotool mousedown 1 click 4");
    bool pressed = false;
    int wheel = 0;
    for (int i = 0; i < 600 && (!pressed || wheel != 120); ++i) {
        window->PumpEvents(nullptr);
        ASSERT_TRUE(input->ReadMouse(&mouse));
        // The press is remembered across reads while the wheel is summed, as the two may arrive in
        // different reads.
        pressed = pressed || mouse.rgbButtons[0] == 0x80;
        wheel += mouse.lZ;
        if (!pressed || wheel != 120)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(pressed);
    EXPECT_EQ(wheel, 120);
    EXPECT_EQ(mouse.rgbButtons[1], 0);
    Shell("xdotool mouseup 1");

    // Another window takes the focus: reads and acquisitions fail until it comes back.
    SDL_Window* other = SDL_CreateWindow("other", 0, 0, 100, 100, SDL_WINDOW_SHOWN);
    ASSERT_NE(other, nullptr);
    SDL_SetWindowInputFocus(other);
    bool lost = false;
    for (int i = 0; i < 600 && !lost; ++i) {
        window->PumpEvents(nullptr);
        lost = !window->HasKeyboardFocus();
        if (!lost)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The refusals below mean nothing unless the focus has really gone.
    ASSERT_TRUE(lost);
    EXPECT_FALSE(input->ReadKeyboard(&keys));
    EXPECT_FALSE(input->ReadMouse(&mouse));
    EXPECT_FALSE(input->AcquireKeyboard());
    EXPECT_FALSE(input->AcquireMouse());
    // Destroyed before the main window asks for the focus back, so the two do not compete for it.
    SDL_DestroyWindow(other);
    ASSERT_TRUE(Focus());
    // Still unacquired after the focus returns, until Acquire.
    EXPECT_FALSE(input->ReadKeyboard(&keys));
    EXPECT_TRUE(input->AcquireKeyboard());
    EXPECT_TRUE(input->ReadKeyboard(&keys));
    EXPECT_TRUE(input->AcquireMouse());
    EXPECT_TRUE(input->ReadMouse(&mouse));

    // Released for a dialog: the pointer is free and the mouse reads fail.
    input->ReleaseMouse();
    EXPECT_FALSE(SDL_GetRelativeMouseMode());
    EXPECT_FALSE(input->ReadMouse(&mouse));
    EXPECT_TRUE(input->AcquireMouse());
    EXPECT_TRUE(SDL_GetRelativeMouseMode());
    // Destroying the input must free the pointer too, even though the mouse is still acquired.
    input.reset();
    EXPECT_FALSE(SDL_GetRelativeMouseMode());
}

// A tap shorter than a frame (down and up between two reads) reads as held
// once; a held key reads as held until it is let go, and not after.
TEST_F(SdlWindowTest, KeyTappedBetweenTwoReadsCountsOnceAndHeldKeysAsBefore)
{
    auto input = platform::CreateSdlInput(*window);
    ASSERT_TRUE(input);
    ASSERT_TRUE(Focus());
    ASSERT_TRUE(input->AcquireKeyboard());
    constexpr int kScanL = 38;
    platform::KeyboardState keys{};
    // Reads until `wanted` holds for the state of `key`, up to about 3 s;
    // how many reads showed the key down.
    const auto readUntil = [&](int key, const std::function<bool(bool)>& wanted, int* downReads) {
        for (int i = 0; i < 600; ++i) {
            window->PumpEvents(nullptr);
            EXPECT_TRUE(input->ReadKeyboard(&keys));
            const bool down = keys[size_t(key)] == 0x80;
            *downReads += down;
            if (wanted(down))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    int downReads = 0;
    ASSERT_TRUE(input->ReadKeyboard(&keys));
    // The reads wait for xdotool, which presses and releases at once.
    Shell("xdotool key --delay 0 l");
    EXPECT_TRUE(readUntil(
        kScanL, [](bool down) { return down; }, &downReads));
    EXPECT_EQ(downReads, 1);
    for (int i = 0; i < 20; ++i) {
        window->PumpEvents(nullptr);
        ASSERT_TRUE(input->ReadKeyboard(&keys));
        EXPECT_EQ(keys[kScanL], 0) << "read " << i << " after the tap";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    Shell("xdotool keydown l");
    downReads = 0;
    ASSERT_TRUE(readUntil(
        kScanL, [](bool down) { return down; }, &downReads));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(input->ReadKeyboard(&keys));
        EXPECT_EQ(keys[kScanL], 0x80);
    }
    Shell("xdotool keyup l");
    downReads = 0;
    ASSERT_TRUE(readUntil(
        kScanL, [](bool down) { return !down; }, &downReads));
    ASSERT_TRUE(input->ReadKeyboard(&keys));
    EXPECT_EQ(keys[kScanL], 0);

    // Given up for a dialog, the keyboard does not see a tap made meanwhile
    // once it is taken again.
    input->ReleaseKeyboard();
    EXPECT_FALSE(input->ReadKeyboard(&keys));
    Shell("xdotool key --delay 0 l");
    for (int i = 0; i < 20; ++i) {
        window->PumpEvents(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(input->AcquireKeyboard());
    ASSERT_TRUE(input->ReadKeyboard(&keys));
    EXPECT_EQ(keys[kScanL], 0);
}

// The X window id of the top-level window titled `title`, or "".
std::string FindTopLevel(const std::string& title)
{
    // xwininfo lists '     0x200002 "title": ()  212x100+406+222  +406+222'.
    const std::string tree = Shell("xwininfo -root -children");
    // The quotes and the space before them make this match the whole title, not part of a longer
    // one.
    const size_t at = tree.find(" \"" + title + "\"");
    if (at == std::string::npos)
        return "";
    // The id is the nearest "0x" before the title. In the example line the result is "0x200002",
    // ending just before the space.
    const size_t start = tree.rfind("0x", at);
    return start == std::string::npos ? "" : tree.substr(start, at - start);
}

// How a box is answered: the keys pressed in it (or its close box), and
// which boxes are tried. Ours show the dialog face colour; SDL's own, the
// fall-back, does not.
struct BoxCase {
    const char* name;
    platform::BoxKind kind;
    const char* keys; // for xdotool key; "" sends a close request instead
    bool answer;      // a question's answer
    platform::SdlDialogs::Kinds kinds = platform::SdlDialogs::Kinds::All;
    bool owned = true; // centred over the main window, else on the screen
};

// The centre of the window `id` on the screen.
std::pair<int, int> CentreOf(const std::string& id)
{
    std::istringstream text(Shell("xwininfo -id " + id));
    int x = 0, y = 0, width = 0, height = 0;
    for (std::string line; std::getline(text, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const int value = std::atoi(line.c_str() + colon + 1);
        if (line.find("Absolute upper-left X") != std::string::npos)
            x = value;
        else if (line.find("Absolute upper-left Y") != std::string::npos)
            y = value;
        else if (line.rfind("  Width:", 0) == 0)
            width = value;
        else if (line.rfind("  Height:", 0) == 0)
            height = value;
    }
    return {x + width / 2, y + height / 2};
}

TEST_F(SdlWindowTest, BoxesAreAnsweredByTheirKeysAndTheirCloseBox)
{
    using platform::BoxKind;
    using Kinds = platform::SdlDialogs::Kinds;
    ASSERT_TRUE(Focus()); // shown, so that it can own the boxes
    const BoxCase cases[] = {
        {"Return", BoxKind::YesNo, "Return", true},
        {"Escape", BoxKind::YesNo, "Escape", false},
        {"Y", BoxKind::YesNo, "y", true},
        {"N", BoxKind::YesNo, "n", false},
        {"TabReturn", BoxKind::YesNo, "Tab Return", false},
        {"RightLeftSpace", BoxKind::YesNo, "Right Left space", true},
        {"CloseBox", BoxKind::YesNo, "", false},
        {"OkByEscape", BoxKind::Ok, "Escape", true},
        {"WithoutOwner", BoxKind::Ok, "Return", true, Kinds::All, false},
        {"SdlBoxReturn", BoxKind::YesNo, "Return", true, Kinds::SdlOnly},
    };
    // SDL's own box draws with the X core fonts (xfonts-base); ours need none.
    const bool coreFonts =
        !Shell("xlsfonts -fn '-*-*-medium-r-normal--*-120-*-*-*-*-iso8859-1'").empty();
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kinds == Kinds::SdlOnly && !coreFonts) {
            std::cout << "[  SKIPPED ] " << c.name
                      << ": SDL's message box needs the X core fonts (xfonts-base)\n";
            continue;
        }
        const std::string caption = std::string("Quillmoor Question ") + c.name;
        // The box blocks this thread; another one finds it by its caption
        // and answers it. Should the box never appear, that thread stops the
        // X server, which ends the box with an error instead of a hang.
        std::pair<int, int> centre; // where the box was shown
        auto presser = std::async(std::launch::async, [&] {
            for (int i = 0; i < 400; ++i) {
                const std::string id = FindTopLevel(caption);
                if (id.empty()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const bool ours = platformtest::ServerPixel(id, 4, 4) == 0xFFD4D0C8u;
                centre = CentreOf(id);
                if (*c.keys)
                    Shell("xdotool key --window " + id + " " + c.keys);
                else
                    platformtest::SendCloseRequest(id);
                return ours ? 1 : 0;
            }
            server->Stop();
            return -1;
        });
        platform::SdlDialogs dialogs(c.kinds);
        if (c.owned)
            dialogs.SetOwner(window->Handle());
        bool answer = true;
        if (c.kind == BoxKind::YesNo)
            answer = dialogs.AskYesNo("Use Windowed Mode Instead?", caption, true);
        else
            dialogs.ShowMessage("Cannot Create Window", caption);
        const int ours = presser.get();
        ASSERT_GE(ours, 0) << "the box did not appear";
        EXPECT_EQ(ours == 1, c.kinds == Kinds::All);
        EXPECT_EQ(answer, c.answer);
        if (c.kinds == Kinds::All) {
            // The main window fills 0..800 x 0..600 of the 1024 x 768 screen.
            const std::pair<int, int> wanted =
                c.owned ? std::pair<int, int>{400, 300} : std::pair<int, int>{512, 384};
            EXPECT_NEAR(centre.first, wanted.first, 1);
            EXPECT_NEAR(centre.second, wanted.second, 1);
        }
    }
}

} // namespace
