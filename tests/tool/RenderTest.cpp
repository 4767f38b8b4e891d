// quillmoor-tool render and timedemo, run as the real executable, and the
// viewer's recording replayed by timedemo.

#include "PngRead.h"
#include "ViewerProcess.h"
#include "app/Demo.h"
#include "app/Shell.h"
#include "backends/null/NullEngine.h"
#include "engine/FrameCounter.h"
#include "engine/Seed.h"
#include "landscape/Landscape.h"
#include "platform/Clock.h"
#include "platform/Headless.h"
#include "platform/ScriptedDialogs.h"
#include "support/ProcessState.h"
#include "support/TempFolder.h"
#include "tool/RenderSession.h"
#include "tool/ToolOptions.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The status stays -1 when the tool could not be started or gave no exit status, so it matches
// neither the 0 nor the 2 the tests expect.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string, not as an error. Two missing files would
// therefore compare equal, so a test that compares files needs another check that they exist.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private folder per test, removed afterwards.
class ToolRunTest : public ::testing::Test {
protected:
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before a tool that reads it starts.
    void Write(const std::string& name, const std::string& text)
    {
        std::ofstream(folder / name, std::ios::binary) << text;
    }

    // The names in the folder, sorted.
    std::vector<std::string> Files() const { return folder.Names(); }

    // Runs quillmoor-tool in the folder; its output streams are kept
    // outside it, so that the folder holds only what the tool wrote.
    RunResult Run(const std::vector<std::string>& arguments)
    {
        e2e::ViewerProcess tool;
        RunResult result;
        // The folder is passed as the working directory, which is why the tests can use bare names
        // such as "a.png" and expect them unchanged in error messages.
        if (!tool.Start(QUILLMOOR_TOOL_PATH, arguments, true, folder.Path().string()))
            return result;
        result.status = tool.Wait(600000).value_or(-1);
        result.out = tool.Output();
        result.err = tool.ErrorOutput();
        return result;
    }

    TempFolder folder{"render"};
};

// Whether `out` ends with the line "N frames S seconds F fps" for `frames`.
bool EndsWithResultLine(const std::string& out, int frames)
{
    if (out.empty() || out.back() != '\n')
        return false;
    // The search starts before the final newline, so it finds the end of the line above. When
    // there is no such line, the whole output is the result line.
    const size_t start = out.rfind('\n', out.size() - 2);
    const std::string line = out.substr(start == std::string::npos ? 0 : start + 1);
    // sscanf returns 3 as soon as the numbers are read, even if " fps" does not follow. `used` is
    // set only when the format matched to its end, so comparing it with the line's length rejects
    // both a wrong ending and trailing text.
    int count = 0, used = 0;
    double seconds = 0.0, fps = 0.0;
    return std::sscanf(line.c_str(), "%d frames %lf seconds %lf fps\n%n", &count, &seconds, &fps,
                       &used) == 3 &&
           size_t(used) == line.size() && count == frames && seconds >= 0.0 && fps >= 0.0;
}

// One row of text fields per line, split at tabs. An empty cell after a last tab is dropped, so a
// test should check the number of fields before it indexes them.
std::vector<std::vector<std::string>> TraceRows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t'))
            fields.push_back(cell);
        rows.push_back(fields);
    }
    return rows;
}

// Nine significant digits tell any two different floats apart, so comparing these texts with the
// trace is an exact comparison, without a tolerance.
std::string Format(float value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", double(value));
    return buffer;
}

// A seeded terrain makes the viewer's first terrain only once (the example
// terrain is a second one), which keeps these runs short.
TEST_F(ToolRunTest, RenderTwiceWritesTheSameBytes)
{
    // A frame line holds a frame count, the mouse movement in x and y, then the scan codes held
    // down. This demo runs 2 + 1 = 3 frames.
    Write("fly.demo", "quillmoor-demo 1\nterrain seed 99\n2 0 0 17\n1 15 -4\n");
    const std::vector<std::string> arguments = {
        "render", "--demo", "fly.demo", "--no-fog", "--camera", "12,30.5,1,-0.25", "-o", "a.png"};
    const RunResult first = Run(arguments);
    ASSERT_EQ(first.status, 0) << first.err;
    std::vector<std::string> second = arguments;
    // The output name must stay the last argument, since this replaces only that one.
    second.back() = "b.png";
    ASSERT_EQ(Run(second).status, 0);
    // The full list also shows that no temporary file was left beside the pictures.
    EXPECT_EQ(Files(), (std::vector<std::string>{"a.png", "b.png", "fly.demo"}));
    const std::string a = ReadText(folder / "a.png");
    // Needed because ReadText gives an empty string for a missing file, and two empty strings
    // would pass the comparison below.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, ReadText(folder / "b.png"));
    const testpng::Image image = testpng::Read((folder / "a.png").string());
    EXPECT_EQ(testpng::Describe(image), "800 x 600, 8-bit RGB");
}

// Without --frames a picture is a frame in flight, not the first frame after
// the engine started (which has no rate yet and, on Direct3D, no blending).
TEST_F(ToolRunTest, RenderWithoutFramesDrawsAFrameInFlight)
{
    const std::vector<std::string> common = {"render", "--engine", "direct3d", "--seed", "5"};
    // Appends to a copy of `common`, so the three runs differ only in the frame count and the file
    // name.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = common;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return Run(arguments);
    };
    ASSERT_EQ(with({"-o", "default.png"}).status, 0);
    ASSERT_EQ(with({"--frames", "30", "-o", "thirty.png"}).status, 0);
    ASSERT_EQ(with({"--frames", "1", "-o", "first.png"}).status, 0);
    const std::string picture = ReadText(folder / "default.png");
    // The default must equal 30 frames byte for byte. The comparison with one frame below shows
    // that the frame count matters to the picture, without which this equality would prove little.
    EXPECT_EQ(picture, ReadText(folder / "thirty.png"));
    EXPECT_NE(picture, ReadText(folder / "first.png"));
}

// The camera of a short flight, worked out from the movement rules: yaw 0
// makes forward +y; the mouse turns by -pi/360 a count; right is
// (cos yaw, sin yaw) times 0.02. The eye height is the ground under the
// point plus 0.2, on the same seeded terrain made without a display. The
// occlusion method draws at least the patch under the camera.
TEST_F(ToolRunTest, TraceOfAScriptedFlightMatchesTheMovementRules)
{
    // The frames before the end are 2 + 1 + 1 + 1 = 5. The last line would add 4 more, but Escape
    // ends the run first, so the result line and the trace must both stop at 5.
    Write("fly.demo", "quillmoor-demo 1\n"
                      "terrain seed 3\n"
                      "camera 10 30 0 0\n"
                      "2 0 0 17   # w\n"
                      "1 20 -10   # turn right and look up\n"
                      "1 0 0 32   # d\n"
                      "1 0 0 1    # Escape: the viewer ends after this frame\n"
                      "4 0 0 17\n");
    const RunResult result =
        Run({"timedemo", "fly.demo", "--method", "occlusion", "--trace", "fly.trace"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(EndsWithResultLine(result.out, 5)) << result.out;

    // These are float constants widened to double, not 0.06 and 0.02 written as doubles. The last
    // digits matter, because the trace is compared as exact text.
    const double forward = 0.059999999f;
    const double side = 0.059999999f / 3.0f;
    const double turn = -0.008726646f;
    float x = 10, y = 30, yaw = 0, pitch = 0;
    struct Expected {
        float x, y, yaw, pitch;
    };
    // One entry per frame, holding the camera after that frame's movement. Each step is computed
    // in double and rounded to float before the next, and this order has to stay: rounding only at
    // the end could change the last printed digit.
    std::vector<Expected> expected;
    // Two frames of w take y from 30 to about 30.06 and then about 30.12, with x unchanged at yaw
    // 0.
    y = float(y + forward * std::cos(0.0));
    expected.push_back({x, y, yaw, pitch});
    y = float(y + forward * std::cos(0.0));
    expected.push_back({x, y, yaw, pitch});
    // 20 counts to the right give a yaw of about -0.1745, and -10 counts give a pitch of about
    // +0.0873. Both start from 0, and the position does not change in this frame.
    yaw = float(0.0 + 20 * turn);
    pitch = float(0.0 + -10 * turn);
    expected.push_back({x, y, yaw, pitch});
    // The step to the right uses the new yaw: x becomes about 10.0197 and y drops by about 0.0035
    // to about 30.1165. The Escape frame after it moves nothing and repeats this pose.
    x = float(x + side * std::cos(double(yaw)));
    y = float(y + side * std::sin(double(yaw)));
    expected.push_back({x, y, yaw, pitch});
    expected.push_back({x, y, yaw, pitch});

    tool::ToolDialogs dialogs;
    // Declared before the landscape, which keeps a plain pointer to it, so that the engine is
    // destroyed last.
    NullEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    Landscape landscape;
    landscape.engine = &engine;
    // The seed must be the one on the demo's terrain line, or the ground heights below would come
    // from a different terrain.
    MakeTerrain(landscape, TerrainOptions{false, 3u});
    ApplySeedOverride({});

    const auto rows = TraceRows(ReadText(folder / "fly.trace"));
    // Must stop the test on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(rows[k].size(), 9u);
        EXPECT_EQ(rows[k][0], std::to_string(k));
        EXPECT_EQ(rows[k][1], Format(expected[k].x));
        EXPECT_EQ(rows[k][2], Format(expected[k].y));
        // The eye height is computed from the expected position, not from the traced one, so a
        // wrong x or y in the trace cannot hide a wrong height.
        const float eye = float(landscape.GroundHeight(expected[k].x, expected[k].y) + 0.2f);
        EXPECT_EQ(rows[k][3], Format(eye));
        EXPECT_EQ(rows[k][4], Format(expected[k].yaw));
        EXPECT_EQ(rows[k][5], Format(expected[k].pitch));
        // This column is a flag, 1 exactly when the eye is below -1.2.
        EXPECT_EQ(rows[k][6], eye < -1.2f ? "1" : "0");
        EXPECT_EQ(rows[k][7], "5");
        // The count varies with the view, so only its limits are checked: at least 1 and at most
        // 32 * 32 = 1024.
        EXPECT_GT(std::stoi(rows[k][8]), 0);
        EXPECT_LE(std::stoi(rows[k][8]), 32 * 32);
    }
}

// The viewer's recording, made here exactly as the viewer's main loop makes
// it (the same shell on a headless window, a clock that is not the replay's),
// replays to the trace the live run showed and ends in the same state,
// across commands and dialog commands that take seeds from the clock.
TEST_F(ToolRunTest, RecordedRunReplaysToTheSameTrace)
{
    // The dialogs and the clock are installed for the whole process by address. They must be in
    // place before the shell starts and be taken out again before these local objects go away.
    platform::ScriptedDialogs dialogs;
    platform::SetMessageBoxes(&dialogs);
    // The start value is recognisable on purpose: the first terrain takes its seed from this
    // clock, so the recording must contain "terrain seed 4321".
    platform::SimulatedClock clock(4321);
    platform::SetTickClock(&clock);
    const ProcessStateGuard processState; // a frame counter on the simulated clock's start

    std::string live;
    std::string liveState;
    // What the comparisons need later is copied into these variables, because the landscape and
    // the shell are destroyed at the end of the block below.
    std::vector<float> liveHeights;
    {
        Landscape landscape;
        std::unique_ptr<platform::HeadlessWindow> window = platform::MakeHeadlessWindow();
        // The shell gets plain references to the landscape and the window, so both are declared
        // before it and outlive it.
        Shell shell(landscape, window.get());
        ViewerRecording recording((folder / "run.demo").string());
        std::string error;
        ASSERT_TRUE(recording.Open(&error)) << error;
        // Begin must come before the shell starts and StartDone after it, which brackets the start
        // apart from the frames that follow.
        recording.Begin(shell, false);
        ASSERT_TRUE(shell.Start());
        recording.StartDone();

        // The movement and the keys apply to each of the step's frames, so {2, 6, 2, {}} turns the
        // mouse by 12 and 4 counts in total.
        struct Step {
            int frames, dx, dy;
            std::vector<int> keys;
        };
        // A new terrain, a remake, a switch to Direct3D and back (new
        // bubbles) and a dialog session, all with seeds from the clock, then
        // down to level 3 (the second press needs a released frame), walk,
        // turn, toggle the light and fog (guarded), and walk on.
        const std::vector<Step> steps = {
            {1, 0, 0, {49}},      {2, 0, 0, {19}}, {1, 0, 0, {45}},     {1, 0, 0, {34}},
            {1, 0, 0, {}},        {1, 0, 0, {12}}, {1, 0, 0, {}},       {1, 0, 0, {12}},
            {3, 0, 0, {17}},      {2, 6, 2, {}},   {1, 0, 0, {38, 24}}, {2, 0, 0, {38, 24}},
            {2, -3, 0, {17, 32}}, {1, 0, 0, {208}}};
        // The engine switch comes last, so that the checks after the loop see its result and not
        // that of a later command.
        const std::vector<DialogCommand> dialog = {{DialogAction::ChangeLightAngle, 0},
                                                   {DialogAction::NewTerrain},
                                                   {DialogAction::Repaint},
                                                   {DialogAction::ChangeLightAngle, 40},
                                                   {DialogAction::ToggleClouds},
                                                   {DialogAction::SwitchEngine, kDirect3D, 1}};
        int64_t frame = 0;
        for (const Step& step : steps) {
            // The test runs only at the start of a step. The first four steps take 1 + 2 + 1 + 1 =
            // 5 frames, so the dialog session comes just before the fifth. If those counts change
            // so that no step starts at frame 5, the session is skipped and the search for its
            // line in the demo fails.
            if (frame == 5) {
                for (const DialogCommand& command : dialog)
                    shell.RunDialogCommand(command);
                EngineSettings settings;
                shell.engine()->GetSettings(&settings);
                ASSERT_EQ(settings.api, kDirect3D);
                ASSERT_EQ(shell.engine()->methodId, kOcclusion);
            }
            // Mouse and keys are built anew for each frame, so no key stays down by accident. The
            // high bit, 0x80, marks a key as held.
            for (int k = 0; k < step.frames; ++k) {
                platform::MouseState mouse;
                mouse.lX = step.dx;
                mouse.lY = step.dy;
                platform::KeyboardState keys{};
                for (int code : step.keys)
                    keys[size_t(code)] = 0x80;
                clock.Advance(16);
                // The recording and the shell get the same input, and the recording gets it first,
                // before the frame can act on it.
                recording.AddFrame(&mouse, &keys);
                shell.Frame(&mouse, &keys);
                // The line is taken after the frame, so it shows the state the frame left.
                // Numbering starts at 0, as in the first column of the tool's trace.
                live += tool::TraceLine(frame++, landscape, *shell.engine());
            }
        }
        // Taken while the engine and the landscape still exist. Finish gets the same text, which
        // is later looked for in the demo as a line starting with "# ".
        liveState = SessionState(landscape, *shell.engine());
        liveHeights.assign(landscape.heights.get(),
                           landscape.heights.get() + landscape.SampleCount());
        ASSERT_TRUE(recording.Finish(liveState));
        EXPECT_EQ(landscape.GetLevel(), 3);
    }
    // Reset only after the block has ended, so that the shell and the recording still had the
    // clock and the dialogs while they were being destroyed.
    platform::SetTickClock(nullptr);
    platform::SetMessageBoxes(nullptr);
    // Nothing in this session should open a message box; one that appeared would be listed here.
    EXPECT_TRUE(dialogs.shown.empty());

    const std::string demo = ReadText(folder / "run.demo");
    EXPECT_NE(demo.find("terrain seed 4321\n"), std::string::npos) << demo;
    // The hand-written demos in these tests start with version 1, while this recording with its
    // dialog lines must say 2.
    EXPECT_NE(demo.find("quillmoor-demo 2\n"), std::string::npos) << demo;
    EXPECT_NE(demo.find("\ndialog switch-engine 0 1\n"), std::string::npos) << demo;
    EXPECT_NE(demo.find("\n# " + liveState + "\n"), std::string::npos) << demo;
    const RunResult replay = Run({"timedemo", "run.demo", "--trace", "replay.trace"});
    ASSERT_EQ(replay.status, 0) << replay.err;
    // The comparison covers the whole trace, so one digit that differs in one frame fails the
    // test. The state below adds what the trace lines do not show.
    EXPECT_EQ(ReadText(folder / "replay.trace"), live);
    EXPECT_NE(replay.out.find("state at the end: " + liveState + "\n"), std::string::npos)
        << replay.out << "\nlive: " << liveState;

    // The terrain the session ended on, exported from the recording.
    const RunResult exported = Run({"export", "--demo", "run.demo", "-o", "end.raw"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string bytes = ReadText(folder / "end.raw");
    // The size must match before memcmp reads that many bytes from both buffers. The file has no
    // header: it is the height samples alone, in the order the landscape holds them.
    ASSERT_EQ(bytes.size(), liveHeights.size() * sizeof(float));
    EXPECT_EQ(std::memcmp(bytes.data(), liveHeights.data(), bytes.size()), 0);
}

// A display that refuses the full-screen mode, and the user's answers to the
// question that follows, are part of the recording: the replay, whose own
// window would grant the mode, refuses where the session was refused and
// answers as the user did, and ends in the same state.
TEST_F(ToolRunTest, RefusedFullScreenAndTheAnswersReplay)
{
    platform::ScriptedDialogs dialogs;
    platform::SetMessageBoxes(&dialogs);
    // Windowed instead; no (the engine goes back to the window it had);
    // windowed. A replay granted the mode each time would end in full screen.
    dialogs.Answer(true);
    // The answers are taken in order, one per refusal: yes, no, yes. The middle one differs so
    // that a replay that gave one fixed answer would not match the recording.
    dialogs.Answer(false);
    dialogs.Answer(true);
    platform::SimulatedClock clock(99);
    platform::SetTickClock(&clock);
    const ProcessStateGuard processState; // a fresh frame counter; the seed put back
    const ScopedSeedOverride seed(41u);

    std::string live;
    std::string liveState;
    {
        Landscape landscape;
        std::unique_ptr<platform::HeadlessWindow> window = platform::MakeHeadlessWindow();
        // The refusal has to be set before the shell starts using the window.
        window->SetFullScreenAvailable(false);
        ViewerRecording recording((folder / "run.demo").string());
        std::string error;
        ASSERT_TRUE(recording.Open(&error)) << error;
        // The shell runs on the recording's wrapper around the window, which is how the refusals
        // get into the file. The recording is therefore opened first and declared before the
        // shell, so that the wrapper outlives its user.
        Shell shell(landscape, &recording.NotingWindow(*window));
        recording.Begin(shell, false);
        ASSERT_TRUE(shell.Start());
        recording.StartDone();
        int64_t frame = 0;
        // Key 33 asks for full screen, and 0 stands for a frame with no key down. The empty frames
        // release the key so that the next press counts as a new one, which gives three requests
        // in six frames.
        for (const int key : {33, 0, 33, 0, 33, 0}) {
            platform::MouseState mouse;
            platform::KeyboardState keys{};
            if (key)
                keys[size_t(key)] = 0x80;
            clock.Advance(16);
            recording.AddFrame(&mouse, &keys);
            shell.Frame(&mouse, &keys);
            live += tool::TraceLine(frame++, landscape, *shell.engine());
        }
        liveState = SessionState(landscape, *shell.engine());
        // Checked on the live run too, since a replay that matched a wrong final state would prove
        // nothing.
        EXPECT_NE(liveState.find(" full-screen 0 "), std::string::npos) << liveState;
        ASSERT_TRUE(recording.Finish(liveState));
    }
    platform::SetTickClock(nullptr);
    platform::SetMessageBoxes(nullptr);
    // The list is empty only if each queued answer was used, so the question really came up as
    // often as planned.
    EXPECT_TRUE(dialogs.answers.empty()) << "both questions were asked";

    const std::string demo = ReadText(folder / "run.demo");
    // The two patterns tie an answer to the refusal right before it. Searching for the answers
    // alone would not show that the order was kept.
    EXPECT_NE(demo.find("\nfull-screen-mode refused\nanswer yes\n"), std::string::npos) << demo;
    EXPECT_NE(demo.find("\nfull-screen-mode refused\nanswer no\n"), std::string::npos) << demo;
    // The replay is a separate process with its own window and clock, so the refusals and the
    // answers can reach it only through the demo file.
    const RunResult replay = Run({"timedemo", "run.demo", "--trace", "replay.trace"});
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(ReadText(folder / "replay.trace"), live);
    EXPECT_NE(replay.out.find("state at the end: " + liveState + "\n"), std::string::npos)
        << replay.out << "\nlive: " << liveState;
}

struct BadRun {
    std::vector<std::string> arguments;
    const char* message; // the one line on standard error, after "quillmoor-tool: "
};

// Googletest finds this overload through the type's namespace and prints the arguments for a
// failing case. The quotes keep an empty argument visible.
void PrintTo(const BadRun& run, std::ostream* out)
{
    for (const std::string& argument : run.arguments)
        *out << '\'' << argument << "' ";
}

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ToolErrorTest : public ToolRunTest, public ::testing::WithParamInterface<BadRun> {};

TEST_P(ToolErrorTest, ExitsWithStatus2AndLeavesNoFile)
{
    Write("good.demo", "quillmoor-demo 1\nterrain seed 8\n1 0 0\n");
    Write("bad.demo", "quillmoor-demo 1\nterrain example\n\n2 0 0 17\n1 0 0 300\n");
    const RunResult result = Run(GetParam().arguments);
    EXPECT_EQ(result.status, 2);
    // Only the two inputs may remain, so a refused run must not leave an output or a temporary
    // file, even when its output name was valid.
    EXPECT_EQ(Files(), (std::vector<std::string>{"bad.demo", "good.demo"}));
    // The comparison is exact, so a second line, such as a usage text after the reason, fails as
    // well.
    EXPECT_EQ(result.err, std::string("quillmoor-tool: ") + GetParam().message + "\n");
    EXPECT_TRUE(result.out.empty()) << result.out;
}

// Every refusal of a bad command line, and of the inputs it names.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolErrorTest,
    ::testing::Values(
        BadRun{{}, "usage: no command given (try --help)"},
        BadRun{{"unknown-command"}, "usage: unknown command 'unknown-command' (try --help)"},
        BadRun{{"--bogus"}, "usage: unknown argument '--bogus' (try --help)"},
        BadRun{{"--version", "--version"}, "usage: --version is given twice (try --help)"},
        BadRun{{"help", "nothing"}, "help: unknown command 'nothing'"},
        // export
        BadRun{{"export", "--example", "--seed", "1", "-o", "out"},
               "export: --example and --seed exclude each other"},
        BadRun{{"export", "--seed", "-1", "-o", "out"},
               "export: --seed takes a whole number from 0 to 4294967295, not '-1'"},
        BadRun{{"export", "--seed", "4294967296", "-o", "out"},
               "export: --seed takes a whole number from 0 to 4294967295, not '4294967296'"},
        BadRun{{"export", "--seed=12x", "-o", "out"},
               "export: --seed takes a whole number from 0 to 4294967295, not '12x'"},
        BadRun{{"export", "--seed"}, "export: --seed needs a value"},
        BadRun{{"export", "--seed", "1", "--seed", "1", "-o", "out"},
               "export: --seed is given twice"},
        BadRun{{"export", "--level", "2", "-o", "out"},
               "export: --level must be 3, 4 or 5, not '2'"},
        BadRun{{"export", "--level=", "-o", "out"}, "export: --level must be 3, 4 or 5, not ''"},
        BadRun{{"export", "--format", "tiff", "-o", "out"},
               "export: --format must be raw32, png16, obj or glb, not 'tiff'"},
        BadRun{{"export", "--format", "png16", "-o", "-"},
               "export: only raw32 can be written to standard output"},
        BadRun{{"export", "--format", "obj", "-o", "-"},
               "export: only raw32 can be written to standard output"},
        BadRun{{"export"},
               "export: no output file: give -o FILE (- for standard output with raw32)"},
        BadRun{{"export", "-o", ""}, "export: the file name of -o is empty"},
        BadRun{{"export", "-o", "out", "-o", "other"}, "export: -o is given twice"},
        BadRun{{"export", "-o", "out", "--output", "other"}, "export: --output is given twice"},
        BadRun{{"export", "-o", "out", "--frobnicate"}, "export: unknown argument '--frobnicate'"},
        BadRun{{"export", "stray", "-o", "out"}, "export: unknown argument 'stray'"},
        BadRun{{"export", "--help=yes"}, "export: --help takes no value"},
        BadRun{{"export", "--demo", "missing.demo", "-o", "out"},
               "export: missing.demo: cannot read: No such file or directory"},
        BadRun{{"export", "--demo", "bad.demo", "-o", "out"},
               "export: bad.demo:5: a scan code must be a whole number from 0 to 255, not '300'"},
        BadRun{{"export", "--demo", "good.demo", "--example", "-o", "out"},
               "export: good.demo: the demo's terrain line disagrees with --example"},
        BadRun{{"export", "-o", "missing-folder/out"},
               "export: cannot create missing-folder/out: No such file or directory"},
        // render
        BadRun{{"render", "--demo", "bad.demo", "-o", "x.png"},
               "render: bad.demo:5: a scan code must be a whole number from 0 to 255, not '300'"},
        BadRun{{"render", "--demo=", "-o", "x.png"}, "render: the file name of --demo is empty"},
        BadRun{{"render", "--demo", "good.demo", "--example", "-o", "x.png"},
               "render: good.demo: the demo's terrain line disagrees with --example"},
        BadRun{{"render", "--demo", "good.demo", "--seed", "9", "-o", "x.png"},
               "render: good.demo: the demo's terrain line disagrees with --seed 9"},
        BadRun{{"render", "--demo", "good.demo", "--frames", "2", "-o", "x.png"},
               "render: --frames and --demo exclude each other (the demo says how many frames)"},
        BadRun{{"render", "--engine", "opengl", "--method", "waving", "-o", "x.png"},
               "render: --method waving needs --engine direct3d (OpenGL has no shader methods)"},
        BadRun{{"render", "--engine", "vulkan", "-o", "x.png"},
               "render: --engine must be opengl or direct3d, not 'vulkan'"},
        BadRun{{"render", "--engine", "opengl", "--engine", "direct3d", "-o", "x.png"},
               "render: --engine is given twice"},
        BadRun{{"render", "--method", "raytracing", "-o", "x.png"},
               "render: --method must be quadtree, occlusion, height, distance or waving, not "
               "'raytracing'"},
        BadRun{{"render", "--camera", "1,2,3", "-o", "x.png"},
               "render: --camera takes X,Y,YAW,PITCH (four numbers), not '1,2,3'"},
        BadRun{{"render", "--camera", "1,2,3,inf", "-o", "x.png"},
               "render: --camera takes X,Y,YAW,PITCH (four numbers), not '1,2,3,inf'"},
        BadRun{{"render", "--light-angle", "361", "-o", "x.png"},
               "render: --light-angle takes whole degrees from 0 to 360, not '361'"},
        BadRun{{"render", "--no-fog=1", "-o", "x.png"}, "render: --no-fog takes no value"},
        BadRun{{"render", "--no-fog", "--no-fog", "-o", "x.png"},
               "render: --no-fog is given twice"},
        BadRun{{"render", "--frames", "0", "-o", "x.png"},
               "render: --frames takes a whole number from 1 to 1000000, not '0'"},
        BadRun{{"render", "--frames", "1000001", "-o", "x.png"},
               "render: --frames takes a whole number from 1 to 1000000, not '1000001'"},
        BadRun{{"render", "--seed", "1"}, "render: no output file: give -o FILE.png"},
        BadRun{{"render", "-o", "no/such/folder/x.png"},
               "render: cannot create no/such/folder/x.png: No such file or directory"},
        BadRun{{"render", "--fast", "-o", "x.png"}, "render: unknown argument '--fast'"},
        // timedemo
        BadRun{{"timedemo", "bad.demo", "--trace", "x.trace"},
               "timedemo: bad.demo:5: a scan code must be a whole number from 0 to 255, not '300'"},
        BadRun{{"timedemo", "missing.demo"},
               "timedemo: missing.demo: cannot read: No such file or directory"},
        BadRun{{"timedemo"}, "timedemo: no demo file given"},
        BadRun{{"timedemo", ""}, "timedemo: the FILE argument is empty"},
        BadRun{{"timedemo", "good.demo", "bad.demo"},
               "timedemo: more than one FILE: 'good.demo' and 'bad.demo'"},
        BadRun{{"timedemo", "good.demo", "--trace", "-"},
               "timedemo: the trace cannot go to standard output (it carries the result line)"},
        BadRun{{"timedemo", "good.demo", "--threads", "0"},
               "timedemo: --threads takes a whole number from 1 to 256, not '0'"},
        BadRun{{"timedemo", "good.demo", "--threads"}, "timedemo: --threads needs a value"},
        BadRun{{"timedemo", "good.demo", "--trace", "a", "--trace", "b"},
               "timedemo: --trace is given twice"}));

} // namespace
