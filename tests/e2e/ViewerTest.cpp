// The built viewer, run under a private Xvfb: its window, what the X server
// shows of it, its keys and the ways it ends. Each X test starts its own
// server and viewer; both are killed when the test ends, however it ends.
//
// Under Xvfb there is no window manager: the new window takes the keyboard
// focus, and xdotool's key events go to it. The viewer polls the keyboard
// state once per frame, so a key is held (keydown) until its effect shows and
// only then released; an instantaneous press could fall between two frames.

#include "PngRead.h"
#include "ViewerProcess.h"
#include "XServer.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platformtest::Shell;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
// The rate text sits in the top-left corner; the rest of the picture is
// compared without it, since its figure changes from frame to frame.
constexpr int kTextWidth = 80;
constexpr int kTextHeight = 16;

using Picture = std::vector<uint32_t>;
using Clock = std::chrono::steady_clock;

int Red(uint32_t p)
{
    return int(p >> 16 & 0xFF);
}
int Green(uint32_t p)
{
    return int(p >> 8 & 0xFF);
}
int Blue(uint32_t p)
{
    return int(p & 0xFF);
}
bool Whitish(uint32_t p)
{
    return Red(p) >= 220 && Green(p) >= 220 && Blue(p) >= 220;
}
bool Reddish(uint32_t p)
{
    return Red(p) >= 100 && Green(p) * 2 < Red(p) && Blue(p) * 2 < Red(p);
}

struct Box {
    int left, top, right, bottom; // right and bottom exclusive
};

constexpr Box kText{0, 0, kTextWidth, kTextHeight};
constexpr Box kBelowText{0, kTextHeight, kWidth, kHeight};

int Count(const Picture& picture, Box box, const std::function<bool(uint32_t)>& test)
{
    int count = 0;
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x)
            count += test(picture[size_t(y) * kWidth + size_t(x)]) ? 1 : 0;
    return count;
}

double Share(const Picture& picture, Box box, const std::function<bool(uint32_t)>& test)
{
    return double(Count(picture, box, test)) /
           double((box.right - box.left) * (box.bottom - box.top));
}

// Pixels that differ between two pictures inside `box`.
int Differing(const Picture& a, const Picture& b, Box box = kBelowText)
{
    int count = 0;
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x)
            count += a[size_t(y) * kWidth + size_t(x)] != b[size_t(y) * kWidth + size_t(x)];
    return count;
}

double DifferingShare(const Picture& a, const Picture& b)
{
    return double(Differing(a, b)) / double(kWidth * (kHeight - kTextHeight));
}

// The distinct colours of the rate text (every pixel of the corner that is
// not white sky). OpenGL draws it from one-bit glyph bitmaps in one colour;
// the software Direct3D device blends smoothed glyphs into the sky.
size_t TextShades(const Picture& picture)
{
    std::set<uint32_t> shades;
    for (int y = kText.top; y < kText.bottom; ++y)
        for (int x = kText.left; x < kText.right; ++x)
            if (const uint32_t p = picture[size_t(y) * kWidth + size_t(x)]; p != 0xFFFFFFFFu)
                shades.insert(p);
    return shades.size();
}

// The busy notice, pure red over the middle of the picture, is showing.
bool ShowsNotice(const Picture& picture)
{
    return Count(picture, {300, 290, 500, 306}, [](uint32_t p) { return p == 0xFFFF0000u; }) > 20;
}

// The X id of the top-level window titled `title` (a message box has its
// caption as title), or "".
std::string FindTopLevel(const std::string& title)
{
    // xwininfo lists '     0x600002 "Error": ()  373x112+325+218  +325+218'.
    const std::string tree = Shell("xwininfo -root -children");
    const size_t at = tree.find(" \"" + title + "\":");
    if (at == std::string::npos)
        return "";
    const size_t start = tree.rfind("0x", at);
    return start == std::string::npos ? "" : tree.substr(start, at - start);
}

class ViewerTest : public testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<platformtest::XServer>();
        ASSERT_TRUE(server->Running()) << "Xvfb did not start";
    }

    void TearDown() override
    {
        // A viewer left running by a failed test goes before its server.
        viewer.Kill();
        server.reset();
    }

    // Starts the viewer and waits for its window and a first drawn frame.
    // With `captureOutput` its standard output and error are kept.
    ::testing::AssertionResult Launch(const std::vector<std::string>& arguments = {},
                                      bool captureOutput = false)
    {
        if (!viewer.Start(QUILLMOOR_VIEWER, arguments, captureOutput))
            return ::testing::AssertionFailure() << "cannot start " << QUILLMOOR_VIEWER;
        return AwaitFirstFrame();
    }

    // Waits for the started viewer's window and a first drawn frame (the
    // start builds a level-5 terrain: slow under the sanitizers on a busy
    // two-core machine).
    ::testing::AssertionResult AwaitFirstFrame()
    {
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (id.empty() && Clock::now() < end && viewer.Running()) {
            const std::string ids = Shell("xdotool search --name '^Quillmoor Landscape$'");
            if (!ids.empty())
                id = ids.substr(0, ids.find('\n'));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!viewer.Running())
            return ::testing::AssertionFailure() << "the viewer ended at start";
        if (id.empty())
            return ::testing::AssertionFailure() << "no window titled \"Quillmoor Landscape\"";
        // Drawn: the rate text is there and the terrain rows are not black.
        const bool drawn = PollPicture(end - Clock::now(), [](const Picture& p) {
            return Count(p, kText, Reddish) > 10 &&
                   Share(p, {0, 400, kWidth, kHeight},
                         [](uint32_t q) { return (q & 0xFFFFFF) == 0; }) < 0.5;
        });
        if (!drawn)
            return ::testing::AssertionFailure() << "the viewer drew no frame";
        return ::testing::AssertionSuccess();
    }

    Picture Grab() const
    {
        Picture picture = platformtest::ServerPicture(id, kWidth, kHeight);
        if (picture.empty())
            picture.assign(size_t(kWidth) * kHeight, 0);
        return picture;
    }

    // Reads the picture until `wanted` holds for it or `limit` has passed.
    bool PollPicture(Clock::duration limit, const std::function<bool(const Picture&)>& wanted,
                     Picture* seen = nullptr)
    {
        const auto end = Clock::now() + limit;
        do {
            Picture picture = Grab();
            if (wanted(picture)) {
                if (seen)
                    *seen = std::move(picture);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        } while (Clock::now() < end && viewer.Running());
        return false;
    }

    // Holds `key` (an xdotool key name) until the picture shows `wanted`,
    // then lets it go. A press the viewer did not see is tried again.
    bool Press(const std::string& key, const std::function<bool(const Picture&)>& wanted)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            Shell("xdotool keydown " + key);
            const bool seen = PollPicture(std::chrono::seconds(20), wanted);
            Shell("xdotool keyup " + key);
            if (seen)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    // Holds `key` until its command has visibly run: the busy notice shows
    // (level changes, new terrains and engine switches put it up) or the
    // picture differs from `before` in at least `share` of its pixels (the
    // rate text left out).
    bool PressUntilChanged(const std::string& key, const Picture& before, double share = 0.01)
    {
        return Press(key, [&](const Picture& p) {
            return ShowsNotice(p) || DifferingShare(p, before) >= share;
        });
    }

    // Waits until the picture has stayed the same, without the busy notice,
    // for half a second (longer than a frame takes, also under the
    // sanitizers), and returns it. A view that never stills (bubbles rising
    // under water) is returned after 10 s, once the notice has gone: a
    // level's fill can take longer than that on a loaded machine, and a
    // picture with the notice would pass for the next key's effect. Every
    // second waited is frames that a recorded session's replays draw again,
    // so the wait ends as early as it can.
    Picture Settled()
    {
        Picture last = Grab();
        auto stillSince = Clock::now();
        const auto still = stillSince + std::chrono::seconds(10);
        const auto end = stillSince + std::chrono::seconds(60);
        while (Clock::now() < end && viewer.Running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Picture next = Grab();
            const bool notice = ShowsNotice(next);
            if (notice || DifferingShare(next, last) >= 0.001)
                stillSince = Clock::now();
            last = std::move(next);
            if (Clock::now() - stillSince >= std::chrono::milliseconds(500) ||
                (!notice && Clock::now() >= still))
                break;
        }
        return last;
    }

    // Makes the example terrain (its first view is always the same) and
    // returns that view once it is still.
    ::testing::AssertionResult ShowExampleTerrain(Picture* view)
    {
        // The random terrain's view need not be still (under water, bubbles
        // rise): the notice of the new terrain's fills or a changed view tell
        // that the command ran. Rising bubbles can pass for a change while the
        // press was lost, so the view must also show the example's white sky
        // (a view under water shows blue); press again until it does.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const Picture random = Grab();
            if (!PressUntilChanged("e", random, 0.1))
                continue;
            *view = Settled();
            if (Share(*view, {0, kTextHeight, kWidth, 100}, Whitish) > 0.9)
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the example terrain did not appear";
    }

    std::unique_ptr<platformtest::XServer> server;
    e2e::ViewerProcess viewer;
    std::string id; // the main window's X id
};

TEST_F(ViewerTest, WindowHasItsTitleClassAndSizeAndShowsSkyTerrainAndRateText)
{
    ASSERT_TRUE(Launch());
    EXPECT_NE(Shell("xprop -id " + id + " WM_NAME").find("= \"Quillmoor Landscape\""),
              std::string::npos);
    EXPECT_NE(Shell("xprop -id " + id + " WM_CLASS").find(", \"Quillmoor\""), std::string::npos)
        << Shell("xprop -id " + id + " WM_CLASS");
    EXPECT_NE(Shell("xdotool getwindowgeometry " + id).find("Geometry: 800x600"),
              std::string::npos);

    Picture view;
    ASSERT_TRUE(ShowExampleTerrain(&view));
    // The example terrain seen from its start: white sky down to the
    // mountains at mid-height, terrain below, water and green lowland in the
    // valley on the left, the rate text in red in the corner.
    EXPECT_GT(Share(view, {0, kTextHeight, kWidth, 250}, Whitish), 0.98);
    EXPECT_LT(Share(view, {0, 450, kWidth, kHeight}, Whitish), 0.01);
    EXPECT_GT(Count(view, {0, 340, 450, 430},
                    [](uint32_t p) { return Blue(p) > Red(p) + 40 && Blue(p) > Green(p) + 40; }),
              3000);
    EXPECT_GT(Count(view, {100, 340, 500, 560},
                    [](uint32_t p) { return Green(p) > Red(p) + 40 && Green(p) > Blue(p) + 40; }),
              3000);
    EXPECT_GT(Count(view, kText, Reddish), 20);
    // The corner holds only the text on white sky.
    EXPECT_EQ(Count(view, kText, [](uint32_t p) { return !Whitish(p) && !Reddish(p); }), 0);
}

TEST_F(ViewerTest, HeldKeysAndTheMouseMoveTheCameraAndKeysChangeTheLevel)
{
    ASSERT_TRUE(Launch());
    Picture start;
    ASSERT_TRUE(ShowExampleTerrain(&start));

    // w moves forward for as long as it is held.
    ASSERT_TRUE(PressUntilChanged("w", start, 0.05));
    const Picture moved = Settled();
    EXPECT_GT(DifferingShare(moved, start), 0.05);

    // Relative mouse motion turns the view.
    bool turned = false;
    for (int attempt = 0; attempt < 3 && !turned; ++attempt) {
        Shell("xdotool mousemove_relative -- 40 0");
        turned = PollPicture(std::chrono::seconds(10),
                             [&](const Picture& p) { return DifferingShare(p, moved) >= 0.05; });
    }
    ASSERT_TRUE(turned);
    const Picture turnedView = Settled();

    // Each press of - lowers the level once (5 to 4, then 3), = raises it again.
    ASSERT_TRUE(PressUntilChanged("minus", turnedView));
    const Picture level4 = Settled();
    EXPECT_GT(DifferingShare(level4, turnedView), 0.01);
    ASSERT_TRUE(PressUntilChanged("minus", level4));
    const Picture level3 = Settled();
    EXPECT_GT(DifferingShare(level3, level4), 0.01);
    ASSERT_TRUE(PressUntilChanged("equal", level3));
    const Picture raised = Settled();
    EXPECT_GT(DifferingShare(raised, level3), 0.01);
    EXPECT_TRUE(viewer.Running());
}

TEST_F(ViewerTest, BackEndKeysSwitchToDirect3DAndBackAndKeepTheView)
{
    ASSERT_TRUE(Launch());
    Picture openGl;
    ASSERT_TRUE(ShowExampleTerrain(&openGl));
    EXPECT_EQ(TextShades(openGl), 1u);

    // x: the software Direct3D device, whose rate text is smoothed and whose
    // range fog and lighting shade the same view differently.
    ASSERT_TRUE(Press("x", [](const Picture& p) { return TextShades(p) >= 3; }));
    const Picture direct3D = Settled();
    EXPECT_GE(TextShades(direct3D), 3u);
    EXPECT_GT(DifferingShare(direct3D, openGl), 0.05);

    // g: OpenGL again, with the terrain and the camera carried over twice.
    ASSERT_TRUE(Press("g", [](const Picture& p) { return TextShades(p) == 1; }));
    const Picture back = Settled();
    EXPECT_LT(DifferingShare(back, openGl), 0.001);
    EXPECT_EQ(TextShades(back), 1u);
    EXPECT_TRUE(viewer.Running());
}

TEST_F(ViewerTest, MethodKeysSwitchToOcclusionCullingAndBackAndKeepTheView)
{
    ASSERT_TRUE(Launch());
    Picture quadTree;
    ASSERT_TRUE(ShowExampleTerrain(&quadTree));

    // u: occlusion culling draws the same view. Every switch shows the busy
    // notice (also one that keeps the current pair), so the press is seen.
    ASSERT_TRUE(Press("u", ShowsNotice));
    const Picture occlusion = Settled();
    EXPECT_LT(DifferingShare(occlusion, quadTree), 0.001);
    EXPECT_EQ(TextShades(occlusion), 1u);

    // q: the quad tree again.
    ASSERT_TRUE(Press("q", ShowsNotice));
    const Picture back = Settled();
    EXPECT_LT(DifferingShare(back, quadTree), 0.001);
    EXPECT_TRUE(viewer.Running());
}

TEST_F(ViewerTest, RefusedFullScreenAsksAndEitherAnswerKeepsTheWindowAndTheView)
{
    ASSERT_TRUE(Launch());
    Picture view;
    ASSERT_TRUE(ShowExampleTerrain(&view));

    // Xvfb has no 800 x 600 mode. Yes (Return) goes on in a window, No
    // (Escape) fails the OpenGL start, and the viewer toggles back to the
    // window it had. The key is let go before the box is answered, so that
    // the viewer does not see it held after the box.
    for (const char* answer : {"Return", "Escape"}) {
        SCOPED_TRACE(answer);
        std::string box;
        Shell("xdotool keydown f");
        for (int i = 0; i < 1500 && box.empty() && viewer.Running(); ++i) {
            box = FindTopLevel("Error");
            if (box.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Shell("xdotool keyup f");
        ASSERT_FALSE(box.empty()) << "no question box";
        Shell(std::string("xdotool key --window ") + box + " " + answer);
        // The viewer draws the same view again, also where the box was.
        EXPECT_TRUE(PollPicture(std::chrono::seconds(30), [&](const Picture& p) {
            return DifferingShare(p, view) < 0.001;
        })) << DifferingShare(Grab(), view);
        EXPECT_TRUE(FindTopLevel("Error").empty());
        EXPECT_NE(Shell("xdotool getwindowgeometry " + id).find("Geometry: 800x600"),
                  std::string::npos);
        ASSERT_TRUE(viewer.Running());
    }
}

TEST_F(ViewerTest, EscapeQuitsWithStatusOneAndWritesTheRecording)
{
    const std::string record = (std::filesystem::path(::testing::TempDir()) /
                                ("quillmoor-e2e-" + std::to_string(getpid()) + ".demo"))
                                   .string();
    std::filesystem::remove(record);
    ASSERT_TRUE(Launch({"--record", record}));
    Shell("xdotool keydown Escape");
    const std::optional<int> status = viewer.Wait(30000);
    Shell("xdotool keyup Escape");
    ASSERT_TRUE(status) << "still running after Escape";
    EXPECT_EQ(*status, 1);

    // The recorded demo starts with its header and ends with Escape (scan
    // code 1) held.
    std::ifstream file(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    ASSERT_GE(lines.size(), 3u) << record;
    EXPECT_EQ(lines[0], "quillmoor-demo 2");
    EXPECT_EQ(lines[1].rfind("terrain seed ", 0), 0u) << lines[1];
    const std::string& last = lines.back();
    std::istringstream words(last);
    std::vector<std::string> fields;
    for (std::string word; words >> word;)
        fields.push_back(word);
    ASSERT_GE(fields.size(), 4u) << last;
    EXPECT_EQ(fields.back(), "1") << last;
    std::filesystem::remove(record);
}

// Waits (up to 30 seconds) for the top-level window titled `title`.
std::string AwaitTopLevel(const std::string& title, e2e::ViewerProcess& viewer)
{
    std::string box;
    for (int i = 0; i < 1500 && box.empty() && viewer.Running(); ++i) {
        box = FindTopLevel(title);
        if (box.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return box;
}

// Displays where OpenGL cannot start: its failure is told, the start-up
// question comes, Yes starts the software Direct3D device in the same window,
// and the viewer runs and quits as usual.
struct NoOpenGl {
    const char* name;
    std::vector<std::string> serverArguments;
    const char* variable; // set for the viewer, with `value`
    const char* value;
    const char* reason; // the start of the reason told on standard error
};

void PrintTo(const NoOpenGl& display, std::ostream* out)
{
    *out << display.name;
}

class ViewerWithoutOpenGlTest : public ViewerTest, public testing::WithParamInterface<NoOpenGl> {
protected:
    void SetUp() override
    {
        server = std::make_unique<platformtest::XServer>(platformtest::XServer::Manager::None,
                                                         GetParam().serverArguments);
        ASSERT_TRUE(server->Running()) << "Xvfb did not start";
    }
};

TEST_P(ViewerWithoutOpenGlTest, AsksAndRunsDirect3D)
{
    const NoOpenGl& display = GetParam();
    if (display.variable)
        setenv(display.variable, display.value, 1);
    const bool started = viewer.Start(QUILLMOOR_VIEWER, {}, true);
    if (display.variable)
        unsetenv(display.variable);
    ASSERT_TRUE(started);
    // The OpenGL back end's failure ("Can't Find A Suitable PixelFormat.",
    // "Can't Create A GL Rendering Context."), then the question.
    for (const char* caption : {"Error", "Cannot Init Engine"}) {
        const std::string box = AwaitTopLevel(caption, viewer);
        ASSERT_FALSE(box.empty()) << "no box titled " << caption;
        Shell("xdotool key --window " + box + " Return");
        for (int i = 0; i < 1500 && FindTopLevel(caption) == box; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(AwaitFirstFrame());
    // The software device's rate text: smoothed glyphs blended into the sky.
    EXPECT_TRUE(
        PollPicture(std::chrono::seconds(30), [](const Picture& p) { return TextShades(p) >= 3; }));
    ASSERT_TRUE(platformtest::SendCloseRequest(id));
    EXPECT_EQ(viewer.Wait(30000), 1);
    // The reason OpenGL could not start is told.
    EXPECT_NE(viewer.ErrorOutput().find("OpenGL: finding an OpenGL configuration failed: " +
                                        std::string(display.reason)),
              std::string::npos)
        << viewer.ErrorOutput();
}

INSTANTIATE_TEST_SUITE_P(
    Displays, ViewerWithoutOpenGlTest,
    testing::Values(
        NoOpenGl{"MissingDriver", {}, "LIBGL_DRIVERS_PATH", "/nonexistent", "X error BadValue"},
        NoOpenGl{"NoGlx", {"-extension", "GLX"}, nullptr, nullptr, "GLX is not supported"}),
    [](const testing::TestParamInfo<NoOpenGl>& info) { return std::string(info.param.name); });

// The recording's output opens at start; when its write fails at the end
// (a full device) the viewer says why and ends with status 2.
TEST_F(ViewerTest, RecordingThatCannotBeWrittenAtTheEndGivesStatus2)
{
    ASSERT_TRUE(Launch({"--record", "/dev/full"}, true));
    Shell("xdotool keydown Escape");
    const std::optional<int> status = viewer.Wait(30000);
    Shell("xdotool keyup Escape");
    ASSERT_TRUE(status) << "still running after Escape";
    EXPECT_EQ(*status, 2);
    EXPECT_EQ(
        viewer.ErrorOutput(),
        "quillmoor: the recording is lost: cannot write /dev/full: No space left on device\n");
}

// The ways to end the viewer from outside: a close request from the window
// system or a quit signal, also while a message box or the options dialog
// holds the frame loop.
struct Ending {
    const char* name;
    int signal;         // 0: the close request
    const char* opened; // the top-level window opened first by holding `key`, or null
    const char* key;
};

void PrintTo(const Ending& ending, std::ostream* out)
{
    *out << ending.name;
}

class ViewerEndTest : public ViewerTest, public testing::WithParamInterface<Ending> {};

TEST_P(ViewerEndTest, QuitsWithStatusOneAndWritesItsRecording)
{
    const Ending& ending = GetParam();
    const std::string record = (std::filesystem::path(::testing::TempDir()) /
                                ("quillmoor-end-" + std::to_string(getpid()) + ".demo"))
                                   .string();
    std::filesystem::remove(record);
    ASSERT_TRUE(Launch({"--record", record}));
    if (ending.opened) {
        std::string opened;
        for (int attempt = 0; attempt < 3 && opened.empty(); ++attempt) {
            Shell(std::string("xdotool windowfocus ") + id + " keydown " + ending.key);
            opened = AwaitTopLevel(ending.opened, viewer);
            Shell(std::string("xdotool keyup ") + ending.key);
        }
        ASSERT_FALSE(opened.empty()) << "no window titled " << ending.opened;
    }
    if (ending.signal == 0)
        ASSERT_TRUE(platformtest::SendCloseRequest(id));
    else
        ASSERT_TRUE(viewer.Signal(ending.signal));
    const std::optional<int> status = viewer.Wait(30000);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, 1);
    // Its first line after the leading comments.
    std::ifstream file(record);
    std::string header;
    while (std::getline(file, header) && header.rfind('#', 0) == 0) {
    }
    EXPECT_EQ(header.rfind("quillmoor-demo ", 0), 0u) << header;
    std::filesystem::remove(record);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ViewerEndTest,
    testing::Values(Ending{"CloseRequest", 0, nullptr, nullptr},
                    Ending{"Interrupt", SIGINT, nullptr, nullptr},
                    Ending{"Terminate", SIGTERM, nullptr, nullptr},
                    Ending{"HangUp", SIGHUP, nullptr, nullptr},
                    // Xvfb refuses the full-screen mode: f asks whether to go on windowed.
                    Ending{"TerminateDuringAQuestion", SIGTERM, "Error", "f"},
                    Ending{"HangUpWithTheDialogOpen", SIGHUP, "Quillmoor Options", "Return"}),
    [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// A PNG read back as 0xFFRRGGBB words; empty unless it is an 8-bit RGB
// picture of kWidth x kHeight.
Picture ReadRgbPng(const std::string& path)
{
    const testpng::Image image = testpng::Read(path);
    if (image.width != kWidth || image.height != kHeight)
        return {};
    return testpng::RgbPixels(image);
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs quillmoor-tool to its end; its exit status, standard output in *out.
int RunTool(const std::vector<std::string>& arguments, std::string* out, std::string* err)
{
    e2e::ViewerProcess tool;
    if (!tool.Start(QUILLMOOR_TOOL, arguments, true))
        return -1;
    const std::optional<int> status = tool.Wait(300000);
    *out = tool.Output();
    *err = tool.ErrorOutput();
    return status.value_or(-1);
}

// --seed N: every seed the viewer takes from the clock is N, at start and
// after (n makes a new terrain); --example starts on the example terrain.
// The recordings show both.
TEST_F(ViewerTest, SeedAndExampleOptionsChooseTheTerrainAndEverySeed)
{
    const std::string record = (std::filesystem::path(::testing::TempDir()) /
                                ("quillmoor-seed-" + std::to_string(getpid()) + ".demo"))
                                   .string();
    ASSERT_TRUE(Launch({"--seed", "4000000000", "--record", record}));
    ASSERT_TRUE(PressUntilChanged("n", Settled()));
    Settled();
    Shell("xdotool keydown Escape");
    std::optional<int> status = viewer.Wait(30000);
    Shell("xdotool keyup Escape");
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    std::ifstream seeded(record);
    int seeds = 0;
    bool terrain = false;
    for (std::string line; std::getline(seeded, line);) {
        terrain = terrain || line == "terrain seed 4000000000";
        if (line.rfind("seed ", 0) == 0) {
            EXPECT_EQ(line, "seed 4000000000");
            ++seeds;
        }
    }
    EXPECT_TRUE(terrain);
    EXPECT_GE(seeds, 11); // the start's six and the new terrain's five, at least
    std::filesystem::remove(record);

    id.clear();
    ASSERT_TRUE(Launch({"--example", "--record", record}));
    // The example terrain's first view: white sky over the whole top.
    const Picture first = Settled();
    EXPECT_GT(Share(first, {0, kTextHeight, kWidth, 100}, Whitish), 0.9);
    Shell("xdotool keydown Escape");
    status = viewer.Wait(30000);
    Shell("xdotool keyup Escape");
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    const std::string text = ReadText(record);
    EXPECT_NE(text.find("\nquillmoor-demo 2\nterrain example\nseed "), std::string::npos) << text;
    std::filesystem::remove(record);
}

// A session recorded by the viewer that crosses every key command that takes
// a seed from the clock (n, r, =; - and e beside them), an engine switch and
// the options dialog (a remake, the example terrain, clouds off and a switch
// of method on OK), then saves a screenshot with F12 and quits. The tool's
// replay of the recording ends in the state the session ended in (camera,
// level, terrain, settings, engine), and its render of the recording is the
// screenshot outside the rate text.
TEST_F(ViewerTest, RecordedSessionReplaysToItsStateAndItsScreenshot)
{
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) /
                                         ("quillmoor-e2e-replay-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string demo = (folder / "session.demo").string();
    const std::filesystem::path shots = folder / "shots";
    ASSERT_TRUE(Launch({"--record", demo, "--screenshot-dir", shots.string()}));

    for (const char* key : {"n", "r", "minus", "equal"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(PressUntilChanged(key, Settled()));
    }
    Settled(); // the level's fill has ended: a key pressed during it could be missed
    Picture view;
    ASSERT_TRUE(ShowExampleTerrain(&view));
    ASSERT_TRUE(Press("x", [](const Picture& p) { return TextShades(p) >= 3; }));
    Settled();

    // The dialog: Alt+R remakes the level, Alt+E makes the example terrain,
    // Alt+C clears "&Clouds", Alt+U checks "Quad Tree + Occl&usion"; Enter is OK.
    std::string dialog;
    for (int attempt = 0; attempt < 3 && dialog.empty(); ++attempt) {
        Shell("xdotool windowfocus " + id + " keydown Return");
        for (int i = 0; i < 1500 && dialog.empty(); ++i) {
            dialog = FindTopLevel("Quillmoor Options");
            if (dialog.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Shell("xdotool keyup Return");
    }
    ASSERT_FALSE(dialog.empty()) << "Enter did not open the options dialog";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const char* key : {"alt+r", "alt+e", "alt+c", "alt+u"}) {
        Shell("xdotool windowfocus --sync " + dialog + " key " + key);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // The commands above (a remake and a new terrain among them) run before
    // the dialog reads Return: a retry comes only after a minute, so that a
    // second Return never reaches the main window and opens the dialog again.
    for (int attempt = 0; attempt < 3 && !FindTopLevel("Quillmoor Options").empty(); ++attempt) {
        Shell("xdotool windowfocus --sync " + dialog + " key Return");
        for (int i = 0; i < 1500 && !FindTopLevel("Quillmoor Options").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ASSERT_TRUE(FindTopLevel("Quillmoor Options").empty()) << "OK did not close the dialog";
    Settled();

    // F12 until the screenshot is there, then Escape.
    Shell("xdotool windowfocus " + id + " keydown F12");
    std::string shot;
    for (int i = 0; i < 3000 && shot.empty(); ++i) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(shots, error))
            if (entry.path().extension() == ".png")
                shot = entry.path().string();
        if (shot.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Shell("xdotool keyup F12");
    ASSERT_FALSE(shot.empty()) << "F12 saved no screenshot in " << shots;
    EXPECT_NE(shot.find("/quillmoor-"), std::string::npos) << shot;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Shell("xdotool keydown Escape");
    const std::optional<int> status = viewer.Wait(30000);
    Shell("xdotool keyup Escape");
    ASSERT_TRUE(status) << "still running after Escape";
    EXPECT_EQ(*status, 1);

    // The recording holds the keys, the seeds they took and the dialog's
    // commands, and ends with the state the session ended in.
    const std::string text = ReadText(demo);
    ASSERT_EQ(text.rfind("# Recorded by quillmoor --record", 0), 0u) << text.substr(0, 200);
    for (const char* wanted :
         {"\nquillmoor-demo 2\n", " 49\n", " 19\n", " 12\n", " 13\n", " 18\n", " 45\n", " 88\n",
          "\ndialog remake-level\nseed ", "\ndialog example-terrain\n", "\ndialog toggle-clouds\n",
          "\ndialog switch-engine 0 1\n"})
        EXPECT_NE(text.find(wanted), std::string::npos) << wanted << " in\n" << text;
    const size_t lastLine = text.rfind("\n# ", text.size() - 2);
    ASSERT_NE(lastLine, std::string::npos);
    const std::string state = text.substr(lastLine + 3, text.size() - lastLine - 4);
    EXPECT_NE(state.find(" clouds 0 "), std::string::npos) << state;
    EXPECT_NE(state.find(" api 0 method 1 "), std::string::npos) << state;

    std::string out, err;
    const std::string trace = (folder / "replay.trace").string();
    ASSERT_EQ(RunTool({"timedemo", demo, "--trace", trace}, &out, &err), 0) << err;
    EXPECT_NE(out.find("state at the end: " + state + "\n"), std::string::npos)
        << out << "\nrecorded: " << state;
    // The trace's last line has the camera the state begins with.
    const std::string lines = ReadText(trace);
    ASSERT_FALSE(lines.empty());
    const size_t last = lines.rfind('\n', lines.size() - 2);
    std::istringstream fields(lines.substr(last == std::string::npos ? 0 : last + 1));
    std::string cell, camera;
    std::getline(fields, cell, '\t');
    for (int k = 0; k < 5 && std::getline(fields, cell, '\t'); ++k)
        camera += cell + " ";
    EXPECT_EQ(state.rfind(camera, 0), 0u) << camera << "| " << state;

    const std::string rendered = (folder / "replay.png").string();
    ASSERT_EQ(RunTool({"render", "--demo", demo, "-o", rendered}, &out, &err), 0) << err;
    const Picture screenshot = ReadRgbPng(shot);
    const Picture replay = ReadRgbPng(rendered);
    ASSERT_FALSE(screenshot.empty()) << shot;
    ASSERT_FALSE(replay.empty()) << rendered;
    EXPECT_EQ(Differing(screenshot, replay, kBelowText), 0);
    EXPECT_EQ(Differing(screenshot, replay, {kTextWidth, 0, kWidth, kTextHeight}), 0);
    std::filesystem::remove_all(folder);
}

// Without a display: the arguments the viewer answers itself, and the bad
// ones it refuses before it opens anything.
struct CommandLine {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::string output;     // the whole of standard output, or its start when it has no newline
    std::string error = {}; // the whole of standard error
};

void PrintTo(const CommandLine& line, std::ostream* out)
{
    *out << "quillmoor";
    for (const std::string& argument : line.arguments)
        *out << " '" << argument << "'";
}

// DISPLAY and WAYLAND_DISPLAY are unset for the test and set back afterwards.
class WithoutDisplay : public testing::Test {
protected:
    void SetUp() override
    {
        for (size_t k = 0; k < 2; ++k) {
            if (const char* value = std::getenv(kVariables[k]))
                saved[k] = value;
            unsetenv(kVariables[k]);
        }
    }
    void TearDown() override
    {
        for (size_t k = 0; k < 2; ++k)
            if (saved[k])
                setenv(kVariables[k], saved[k]->c_str(), 1);
    }
    static constexpr const char* kVariables[2] = {"DISPLAY", "WAYLAND_DISPLAY"};
    std::optional<std::string> saved[2];
};

class ViewerCommandLineTest : public WithoutDisplay,
                              public testing::WithParamInterface<CommandLine> {};

TEST_P(ViewerCommandLineTest, AnswersWithoutADisplay)
{
    const CommandLine& line = GetParam();
    e2e::ViewerProcess viewer;
    ASSERT_TRUE(viewer.Start(QUILLMOOR_VIEWER, line.arguments, true));
    const std::optional<int> status = viewer.Wait(30000);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, line.status);
    if (line.output.empty() || line.output.back() == '\n')
        EXPECT_EQ(viewer.Output(), line.output);
    else // a prefix
        EXPECT_EQ(viewer.Output().substr(0, line.output.size()), line.output) << viewer.Output();
    EXPECT_EQ(viewer.ErrorOutput(), line.error);
}

const std::string kVersion = std::string("quillmoor ") + QUILLMOOR_VERSION + "\n";

INSTANTIATE_TEST_SUITE_P(
    Arguments, ViewerCommandLineTest,
    testing::Values(
        CommandLine{"Help", {"--help"}, 0, "Usage: quillmoor "},
        CommandLine{"Version", {"--version"}, 0, kVersion},
        CommandLine{"HelpBeforeVersion", {"--version", "--help"}, 0, "Usage: quillmoor "},
        CommandLine{"UnknownArgument",
                    {"--no-such-option", "--version"},
                    2,
                    "",
                    "quillmoor: unknown argument '--no-such-option'\n"},
        CommandLine{"Operand", {"extra"}, 2, "", "quillmoor: unknown argument 'extra'\n"},
        CommandLine{
            "ControlBytesEscaped", {"\x1b[2J"}, 2, "", "quillmoor: unknown argument '\\x1B[2J'\n"},
        CommandLine{"BadSeed",
                    {"--seed", "x"},
                    2,
                    "",
                    "quillmoor: --seed takes a whole number from 0 to 4294967295, not 'x'\n"},
        CommandLine{"SeedTooLarge",
                    {"--seed=4294967296"},
                    2,
                    "",
                    "quillmoor: --seed takes a whole number from 0 to 4294967295, not "
                    "'4294967296'\n"},
        CommandLine{"SeedTwice",
                    {"--seed", "1", "--seed", "1"},
                    2,
                    "",
                    "quillmoor: --seed is given twice\n"},
        CommandLine{"SeedAndExample",
                    {"--seed", "1", "--example"},
                    2,
                    "",
                    "quillmoor: --example and --seed exclude each other\n"},
        CommandLine{
            "RecordWithoutAFile", {"--record"}, 2, "", "quillmoor: --record needs a value\n"},
        CommandLine{"RecordWithAnEmptyName",
                    {"--record", ""},
                    2,
                    "",
                    "quillmoor: the file name of --record is empty\n"},
        CommandLine{"RecordInAMissingFolder",
                    {"--record", "/nonexistent-quillmoor/run.demo"},
                    2,
                    "",
                    "quillmoor: cannot create /nonexistent-quillmoor/run.demo: No such file or "
                    "directory\n"},
        CommandLine{"RecordOnAFolder",
                    {"--record", "/"},
                    2,
                    "",
                    "quillmoor: cannot write /: it is a directory\n"},
        CommandLine{"EmptyScreenshotFolder",
                    {"--screenshot-dir="},
                    2,
                    "",
                    "quillmoor: the file name of --screenshot-dir is empty\n"}),
    [](const testing::TestParamInfo<CommandLine>& info) { return info.param.name; });

// No display that can be opened: one line on standard error and a non-zero
// status at once, never a run without a window.
struct NoDisplay {
    const char* name;
    bool stale; // DISPLAY names a server that is not there; otherwise it is not set
};

class ViewerNoDisplayTest : public WithoutDisplay, public testing::WithParamInterface<NoDisplay> {};

TEST_P(ViewerNoDisplayTest, SaysSoAndEnds)
{
    std::string display;
    if (GetParam().stale) {
        // A display number no server listens on.
        for (int n = 199; display.empty(); ++n)
            if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
                !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                display = ":" + std::to_string(n);
        setenv("DISPLAY", display.c_str(), 1);
    }
    e2e::ViewerProcess viewer;
    ASSERT_TRUE(viewer.Start(QUILLMOOR_VIEWER, {}, true));
    const std::optional<int> status = viewer.Wait(30000);
    ASSERT_TRUE(status) << "still running without a display";
    EXPECT_EQ(*status, 2);
    const std::string expected = "quillmoor: no display: " +
                                 (display.empty() ? std::string("DISPLAY is not set")
                                                  : "cannot open the X display '" + display + "'") +
                                 " and WAYLAND_DISPLAY is not set\n";
    EXPECT_EQ(viewer.ErrorOutput(), expected);
    EXPECT_EQ(viewer.Output(), "");
}

INSTANTIATE_TEST_SUITE_P(Displays, ViewerNoDisplayTest,
                         testing::Values(NoDisplay{"Unset", false}, NoDisplay{"Stale", true}),
                         [](const testing::TestParamInfo<NoDisplay>& info) {
                             return std::string(info.param.name);
                         });

// What --help and --version print is lost on a full device: the status says so.
TEST_F(WithoutDisplay, LostStandardOutputGivesStatus2AndTheReason)
{
    for (const char* argument : {"--help", "--version"}) {
        SCOPED_TRACE(argument);
        e2e::ViewerProcess viewer;
        ASSERT_TRUE(viewer.Start(
            "/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", QUILLMOOR_VIEWER, argument}, true));
        EXPECT_EQ(viewer.Wait(30000), 2);
        EXPECT_EQ(viewer.ErrorOutput(),
                  "quillmoor: cannot write to standard output: No space left on device\n");
    }
}

} // namespace
