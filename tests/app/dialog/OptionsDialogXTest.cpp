// The viewer end to end under a private Xvfb, driven by xdotool.

#include "XServer.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using platformtest::Shell;

// Polls `done` every 50 ms for up to `seconds`.
bool WaitUntil(const std::function<bool()>& done, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

std::string FindWindow(const std::string& title)
{
    std::string ids = Shell("xdotool search --onlyvisible --name '^" + title + "$'");
    const size_t end = ids.find('\n');
    return end == std::string::npos ? ids : ids.substr(0, end);
}

// The share of the rows [firstRow, lastRow) of the main window that shows
// the white background (-1 when the window cannot be read).
double WhiteShare(const std::string& id, int firstRow, int lastRow)
{
    const std::vector<uint32_t> picture = platformtest::ServerPicture(id, 800, 600);
    if (picture.empty())
        return -1.0;
    const size_t begin = size_t(firstRow) * 800;
    const size_t end = size_t(lastRow) * 800;
    size_t white = 0;
    for (size_t i = begin; i < end; ++i)
        white += picture[i] == 0xFFFFFFFFu;
    return double(white) / double(end - begin);
}

// The bottom quarter: about none on solid terrain, much of it in wireframe.
double WhiteShare(const std::string& id)
{
    return WhiteShare(id, 450, 600);
}

// Above water with fog on, the sky at the top is the white background; under
// water the background is blue.
bool AboveWater(const std::string& id)
{
    return WhiteShare(id, 20, 150) > 0.2;
}

// Whether the dialog `id` shows a check mark in the "W&ireframe" box (13,79
// dialog units: the 13 x 13 box at about 19,130 px).
bool WireframeChecked(const std::string& id)
{
    const std::vector<uint32_t> picture = platformtest::ServerPicture(id, 40, 150);
    if (picture.empty())
        return false;
    int dark = 0;
    for (int y = 131; y < 142; ++y)
        for (int x = 21; x < 31; ++x)
            dark += picture[size_t(y) * 40 + size_t(x)] == 0xFF000000u;
    return dark > 5;
}

// Holds `key` until `done` holds (up to `seconds`), then lets it go: the
// frame loop reads the keyboard once a frame, and a frame can take longer
// than any fixed hold on a loaded machine. Whether `done` came.
bool PressUntil(const std::string& key, const std::function<bool()>& done, double seconds)
{
    Shell("xdotool keydown " + key);
    const bool seen = WaitUntil(done, seconds);
    Shell("xdotool keyup " + key);
    return seen;
}

std::string Focused()
{
    const std::string id = Shell("xdotool getwindowfocus");
    return id.substr(0, id.find('\n'));
}

// Holds a key well past the server's auto-repeat delay (660 ms by default).
void Hold(const std::string& key)
{
    Shell("xdotool keydown " + key + " sleep 1.5 keyup " + key);
}

class OptionsDialogViewerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Running()) << "Xvfb did not start";
        char* argv[] = {const_cast<char*>(QUILLMOOR_VIEWER), nullptr};
        ASSERT_EQ(posix_spawn(&pid, QUILLMOOR_VIEWER, nullptr, nullptr, argv, environ), 0);
        // Start-up builds a level-5 terrain; slow under the sanitizers.
        ASSERT_TRUE(WaitUntil(
            [this] { return !(mainId = FindWindow("Quillmoor Landscape")).empty(); }, 60));
        Shell("xdotool windowfocus " + mainId);
    }

    void TearDown() override
    {
        if (pid > 0 && !Exited(0.0)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Whether the viewer has ended within `seconds`; its exit status in `status`.
    bool Exited(double seconds)
    {
        return WaitUntil(
            [this] {
                int raw = 0;
                if (waitpid(pid, &raw, WNOHANG) != pid)
                    return false;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                pid = -1;
                return true;
            },
            seconds);
    }

    std::string OpenDialog()
    {
        std::string id;
        // The dialog shows once Enter is up, so Enter is held for a fixed
        // time: longer than a frame takes on a loaded machine (a held Enter
        // opens one dialog; its auto-repeat is not another press).
        for (int attempt = 0; attempt < 3 && id.empty(); ++attempt) {
            Shell("xdotool windowfocus " + mainId);
            Hold("Return");
            WaitUntil([&id] { return !(id = FindWindow("Quillmoor Options")).empty(); }, 30);
        }
        return id;
    }

    // Clicks the wireframe box until the dialog shows it checked: a click
    // that lands before the new window takes pointer events is lost.
    bool CheckWireframe(const std::string& dialog)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            Click(dialog, 24, 135);
            if (WaitUntil([&dialog] { return WireframeChecked(dialog); }, 10))
                return true;
        }
        return false;
    }

    void Click(const std::string& window, int x, int y)
    {
        Shell("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
              std::to_string(y) + " sleep 0.3 click 1 sleep 0.3");
    }

    platformtest::XServer server;
    pid_t pid = -1;
    int status = -1;
    std::string mainId;
};

// One run of the viewer (start-up is the slow part): a held Enter opens one
// dialog that stays open; Cancel drops a change; a click and OK apply one,
// and so do Alt+mnemonic and Enter; a held Escape cancels and does not quit;
// closing the main window while the dialog is open ends the program with
// status 1.
TEST_F(OptionsDialogViewerTest, DialogCancelsAppliesAndQuitsWithTheMainWindow)
{
    // The example terrain: the random start may put the camera under water,
    // where the background is blue and wireframe shows no white. A press
    // while the window has not yet taken the keyboard is lost: press again
    // until the example view (above water) is there.
    bool example = false;
    for (int attempt = 0; attempt < 3 && !example; ++attempt) {
        Shell("xdotool windowfocus " + mainId);
        example = PressUntil(
            "e", [this] { return AboveWater(mainId); }, 30);
    }
    ASSERT_TRUE(example) << "no example terrain above water";
    ASSERT_TRUE(
        WaitUntil([this] { return WhiteShare(mainId) >= 0.0 && WhiteShare(mainId) < 0.05; }, 60))
        << "the terrain fills the bottom of the window";

    // The auto-repeat of a held Enter neither closes the dialog it opened
    // nor opens another: one dialog window, open after the key is up.
    Shell("xdotool windowfocus " + mainId + " keydown Return");
    std::set<std::string> seen;
    WaitUntil(
        [&seen] {
            if (const std::string id = FindWindow("Quillmoor Options"); !id.empty())
                seen.insert(id);
            return false;
        },
        1.5);
    Shell("xdotool keyup Return");
    std::string dialog;
    ASSERT_TRUE(
        WaitUntil([&dialog] { return !(dialog = FindWindow("Quillmoor Options")).empty(); }, 30))
        << "a held Enter did not open the options dialog";
    seen.insert(dialog);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(FindWindow("Quillmoor Options"), dialog) << "the dialog did not stay open";
    EXPECT_EQ(seen.size(), 1u) << "a held Enter opened one dialog after another";

    // "W&ireframe" at 13,79 dialog units (19,128 px); OK at 78,156 (117,253 px).
    // Cancel at 142,156 dialog units (213,253 px).
    ASSERT_TRUE(CheckWireframe(dialog));
    Click(dialog, 250, 264);
    EXPECT_TRUE(WaitUntil([] { return FindWindow("Quillmoor Options").empty(); }, 30));
    EXPECT_FALSE(Exited(0.5));
    EXPECT_LT(WhiteShare(mainId), 0.05) << "the terrain stays solid";

    dialog = OpenDialog();
    ASSERT_FALSE(dialog.empty()) << "Enter did not open the options dialog again";
    ASSERT_TRUE(CheckWireframe(dialog));
    Click(dialog, 150, 264);
    EXPECT_TRUE(WaitUntil([] { return FindWindow("Quillmoor Options").empty(); }, 30));
    EXPECT_TRUE(WaitUntil([this] { return WhiteShare(mainId) > 0.2; }, 60))
        << WhiteShare(mainId) << " of the bottom is background";

    // The keyboard: Alt+I flips "W&ireframe" back, Enter is OK.
    dialog = OpenDialog();
    ASSERT_FALSE(dialog.empty());
    ASSERT_TRUE(WaitUntil([&dialog] { return WireframeChecked(dialog); }, 10));
    bool unchecked = false;
    for (int attempt = 0; attempt < 3 && !unchecked; ++attempt) {
        Shell("xdotool windowfocus " + dialog);
        Shell("xdotool key alt+i");
        unchecked = WaitUntil([&dialog] { return !WireframeChecked(dialog); }, 10);
    }
    ASSERT_TRUE(unchecked);
    bool closed = false;
    for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
        Shell("xdotool windowfocus " + dialog);
        Shell("xdotool key Return");
        closed = WaitUntil([] { return FindWindow("Quillmoor Options").empty(); }, 10);
    }
    ASSERT_TRUE(closed);
    EXPECT_TRUE(WaitUntil([this] { return WhiteShare(mainId) < 0.05; }, 60))
        << WhiteShare(mainId) << " of the bottom is background";

    // A held Escape cancels the dialog; the main window, which has the
    // keyboard back, does not take it for its own Escape.
    dialog = OpenDialog();
    ASSERT_FALSE(dialog.empty());
    Shell("xdotool windowfocus " + dialog);
    ASSERT_TRUE(WaitUntil([&dialog] { return Focused() == dialog; }, 30)) << Focused();
    Hold("Escape");
    EXPECT_TRUE(WaitUntil([] { return FindWindow("Quillmoor Options").empty(); }, 30));
    EXPECT_FALSE(Exited(2.0)) << "a held Escape in the dialog quit the viewer";

    dialog = OpenDialog();
    ASSERT_FALSE(dialog.empty());
    ASSERT_TRUE(platformtest::SendCloseRequest(mainId));
    ASSERT_TRUE(Exited(60));
    EXPECT_EQ(status, 1);
}

} // namespace
