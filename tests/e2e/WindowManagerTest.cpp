// The viewer's windows with a window manager (openbox) and without one: the
// main window's class, title and icon; question boxes and the options dialog
// owned by the main window, above it when it is clicked, answered by the
// keyboard, and the keyboard back with the main window afterwards; a quit
// signal while a box is open.

#include "ViewerProcess.h"
#include "XServer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using platformtest::Shell;
using Clock = std::chrono::steady_clock;
using Manager = platformtest::XServer::Manager;

bool WaitUntil(const std::function<bool()>& done, double seconds)
{
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return done();
}

// The first shown window titled exactly `title` (decimal X id), or "".
std::string FindShown(const std::string& title)
{
    const std::string ids = Shell("xdotool search --onlyvisible --name '^" + title + "$'");
    return ids.substr(0, ids.find('\n'));
}

std::string Focused()
{
    const std::string id = Shell("xdotool getwindowfocus");
    return id.substr(0, id.find('\n'));
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where the window's client area is on the screen.
Geometry GeometryOf(const std::string& id)
{
    // "  Absolute upper-left X:  243\n  Absolute upper-left Y:  256\n ...
    //   Width: 315\n  Height: 88\n"
    std::istringstream text(Shell("xwininfo -id " + id));
    Geometry g;
    for (std::string line; std::getline(text, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = line.substr(0, colon);
        const int value = std::atoi(line.c_str() + colon + 1);
        if (name.find("Absolute upper-left X") != std::string::npos)
            g.x = value;
        else if (name.find("Absolute upper-left Y") != std::string::npos)
            g.y = value;
        else if (name == "  Width")
            g.width = value;
        else if (name == "  Height")
            g.height = value;
    }
    return g;
}

// The X id that WM_TRANSIENT_FOR of `id` names, in decimal, or "".
std::string OwnerOf(const std::string& id)
{
    const std::string line = Shell("xprop -id " + id + " WM_TRANSIENT_FOR");
    const size_t at = line.find("# 0x");
    if (at == std::string::npos)
        return "";
    return std::to_string(std::stoul(line.substr(at + 2), nullptr, 16));
}

class WindowManagerTest : public testing::TestWithParam<Manager> {
protected:
    void SetUp() override
    {
        server = std::make_unique<platformtest::XServer>(GetParam());
        ASSERT_TRUE(server->Running()) << "Xvfb or the window manager did not start";
        ASSERT_TRUE(viewer.Start(QUILLMOOR_VIEWER, {}));
        // Shown, with the keyboard: the start is done and the frame loop runs.
        ASSERT_TRUE(WaitUntil(
            [this] {
                main = FindShown("Quillmoor Landscape");
                return !main.empty() && Focused() == main;
            },
            60))
            << "the main window did not appear with the keyboard";
    }

    void TearDown() override
    {
        viewer.Kill();
        server.reset();
    }

    // Holds f until the full-screen question shows (a press the viewer did
    // not see is tried again); the box's X id, or "".
    std::string AskFullScreen()
    {
        std::string box;
        // Each toggle rebuilds the terrain, which takes seconds on a busy
        // machine, and a held f toggles once a frame until the box is up.
        for (int attempt = 0; attempt < 2 && box.empty(); ++attempt) {
            Shell("xdotool keydown f");
            WaitUntil([&box] { return !(box = FindShown("Error")).empty(); }, 45);
            Shell("xdotool keyup f");
        }
        return box;
    }

    // Clicks the main window, away from any box over its middle.
    void ClickMainWindow()
    {
        Shell("xdotool mousemove --window " + main + " 60 560 click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // The window `id` is owned by the main window, stays above it when the
    // main window is clicked, and has the keyboard afterwards when `modal`.
    void ExpectOwnedAndAbove(const std::string& id, bool modal)
    {
        EXPECT_EQ(OwnerOf(id), main);
        EXPECT_TRUE(WaitUntil([&] { return platformtest::IsAbove(id, main); }, 30));
        ClickMainWindow();
        EXPECT_TRUE(platformtest::IsAbove(id, main)) << "the main window came over " << id;
        if (modal) {
            EXPECT_TRUE(WaitUntil([&] { return Focused() == id; }, 30)) << Focused();
        }
    }

    std::unique_ptr<platformtest::XServer> server;
    e2e::ViewerProcess viewer;
    std::string main;
};

TEST_P(WindowManagerTest, WindowsAreOwnedStayAboveAndGiveTheKeyboardBack)
{
    EXPECT_NE(Shell("xprop -id " + main + " WM_CLASS").find(", \"Quillmoor\""), std::string::npos);
    EXPECT_NE(Shell("xprop -id " + main + " WM_NAME").find("\"Quillmoor Landscape\""),
              std::string::npos);
    EXPECT_NE(Shell("xprop -id " + main + " _NET_WM_ICON").find("Icon ("), std::string::npos);

    // The refused full screen asks its question in a box of ours (the
    // dialog face colour), centred over the main window. Yes (Return) goes
    // on windowed, No (Escape) fails the start and toggles back.
    for (const char* answer : {"Return", "Escape"}) {
        SCOPED_TRACE(answer);
        const std::string box = AskFullScreen();
        ASSERT_FALSE(box.empty()) << "no question box";
        EXPECT_EQ(platformtest::AwaitServerPixel(box, 4, 4, 0xFFD4D0C8u), 0xFFD4D0C8u);
        // A window manager may place the frame where the box asked to be,
        // or centre the frame over the main window's: a title bar apart.
        // It may also move the box after showing it, so the place is
        // waited for.
        const int slack = GetParam() == Manager::None ? 2 : 48;
        Geometry outer;
        Geometry inner;
        WaitUntil(
            [&] {
                outer = GeometryOf(main);
                inner = GeometryOf(box);
                return std::abs(inner.x + inner.width / 2 - (outer.x + outer.width / 2)) <= slack &&
                       std::abs(inner.y + inner.height / 2 - (outer.y + outer.height / 2)) <= slack;
            },
            10);
        EXPECT_NEAR(inner.x + inner.width / 2, outer.x + outer.width / 2, slack);
        EXPECT_NEAR(inner.y + inner.height / 2, outer.y + outer.height / 2, slack);
        ExpectOwnedAndAbove(box, true);
        Shell(std::string("xdotool key ") + answer);
        EXPECT_TRUE(WaitUntil([] { return FindShown("Error").empty(); }, 30));
        EXPECT_TRUE(WaitUntil([this] { return Focused() == main; }, 30)) << Focused();
        ASSERT_TRUE(viewer.Running());
        // Yes goes on in a caption-less window at the corner of the screen.
        if (std::string(answer) == "Return") {
            EXPECT_TRUE(WaitUntil(
                [this] {
                    const Geometry g = GeometryOf(main);
                    return g.x == 0 && g.y == 0 && g.width == 800 && g.height == 600;
                },
                30))
                << GeometryOf(main).x << "," << GeometryOf(main).y;
        }
    }

    // The options dialog: owned, above the main window when that is clicked;
    // Cancel (its button) and OK (Return) give the keyboard back.
    for (const char* close : {"cancel", "Return"}) {
        SCOPED_TRACE(close);
        std::string dialog;
        for (int attempt = 0; attempt < 3 && dialog.empty(); ++attempt) {
            Shell("xdotool key --delay 0 Return");
            WaitUntil([&dialog] { return !(dialog = FindShown("Quillmoor Options")).empty(); }, 30);
        }
        ASSERT_FALSE(dialog.empty()) << "Enter did not open the options dialog";
        ExpectOwnedAndAbove(dialog, false);
        if (std::string(close) == "cancel") {
            // Cancel at 142,156 dialog units: 213,253 px.
            Shell("xdotool mousemove --window " + dialog + " 250 264 click 1");
        } else {
            Shell("xdotool windowfocus " + dialog);
            WaitUntil([&dialog] { return Focused() == dialog; }, 30);
            Shell("xdotool key Return");
        }
        EXPECT_TRUE(WaitUntil([] { return FindShown("Quillmoor Options").empty(); }, 30));
        EXPECT_TRUE(WaitUntil([this] { return Focused() == main; }, 30)) << Focused();
        ASSERT_TRUE(viewer.Running());
    }

    // A quit signal while a question waits closes the box and ends the
    // viewer as a close request does.
    ASSERT_FALSE(AskFullScreen().empty()) << "no question box";
    ASSERT_TRUE(viewer.Signal(SIGTERM));
    const std::optional<int> status = viewer.Wait(20000);
    ASSERT_TRUE(status) << "still running after SIGTERM with a box open";
    EXPECT_EQ(*status, 1);
}

INSTANTIATE_TEST_SUITE_P(, WindowManagerTest, testing::Values(Manager::None, Manager::Openbox),
                         [](const testing::TestParamInfo<Manager>& info) {
                             return info.param == Manager::None ? "WithoutWindowManager"
                                                                : "UnderOpenbox";
                         });

} // namespace
