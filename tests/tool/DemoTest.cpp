// The demo format: parsing, errors with their line numbers, writing and
// reading back, and the recorder's run-length coding.

#include "app/Demo.h"

#include "support/TempFolder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A step's scan codes, seeds and outcomes as vectors, for comparing.
std::vector<uint8_t> Codes(const DemoStep& step)
{
    return {step.codes.begin(), step.codes.end()};
}

std::vector<uint32_t> Seeds(const DemoStep& step)
{
    return {step.seeds.begin(), step.seeds.end()};
}

std::vector<DemoOutcome> Outcomes(const DemoStep& step)
{
    return {step.outcomes.begin(), step.outcomes.end()};
}

// Uses EXPECT and not ASSERT, because a fatal gtest assertion can only return from a void
// function. After a failed parse the caller still gets the demo, in whatever state ParseDemo left
// it.
Demo Parse(const std::string& text)
{
    Demo demo;
    int line = -1;
    std::string error;
    EXPECT_TRUE(ParseDemo(text, &demo, &line, &error)) << error << " (line " << line << ")";
    return demo;
}

// A step written out in full, for building a demo and checking what it holds.
struct FullStep {
    // The fields stand in the order the brace lists below use. When `dialog` is set, Add passes on
    // neither the count, the movement nor the codes, and ExpectSteps wants a count of 0, so such
    // steps are written with zeros and an empty code list.
    int32_t count;
    int32_t dx;
    int32_t dy;
    std::vector<uint8_t> codes;
    std::vector<uint32_t> seeds;
    std::optional<DialogCommand> dialog;
    std::vector<DemoOutcome> outcomes;
};

void Add(Demo& demo, const FullStep& step)
{
    // The step has to come first: seeds and outcomes attach to the step added last, so adding them
    // earlier would give them to the step before.
    if (step.dialog)
        demo.AddDialogCommand(*step.dialog);
    else
        demo.AddFrames(step.count, step.dx, step.dy, step.codes);
    for (uint32_t seed : step.seeds)
        demo.AddSeed(seed);
    for (DemoOutcome outcome : step.outcomes)
        demo.AddOutcome(outcome);
}

void ExpectSteps(const Demo& demo, const std::vector<FullStep>& steps)
{
    // Fatal, because the loop indexes both sides by the same k. It leaves only this function; the
    // calling test goes on.
    ASSERT_EQ(demo.StepCount(), steps.size());
    // 64 bits, because two steps can already pass the 32-bit range: the round-trip test below adds
    // up to 2147483658 frames.
    int64_t frames = 0;
    for (size_t k = 0; k < steps.size(); ++k) {
        // Names the step's index in the failures below, which would otherwise look the same for
        // each k.
        SCOPED_TRACE(k);
        const DemoStep step = demo.Step(k);
        EXPECT_EQ(step.count, steps[k].dialog ? 0 : steps[k].count);
        EXPECT_EQ(step.dx, steps[k].dx);
        EXPECT_EQ(step.dy, steps[k].dy);
        EXPECT_EQ(Codes(step), steps[k].codes);
        EXPECT_EQ(Seeds(step), steps[k].seeds);
        EXPECT_EQ(step.dialog, steps[k].dialog);
        EXPECT_EQ(Outcomes(step), steps[k].outcomes);
        frames += step.count;
    }
    EXPECT_EQ(demo.FrameCount(), frames);
}

TEST(DemoParseTest, CommentsAndBlankLinesAnywhereAndRunLengths)
{
    // Three frame lines count, 3 + 1 + 2 = 6 frames; the last one is commented out. The seed is
    // the largest a uint32_t holds, and one line ends in \r\n. Between them the lines put comments
    // after values, between lines and before the header.
    const Demo demo = Parse("# a low flight\n"
                            "\n"
                            "   quillmoor-demo 1   # version\n"
                            "\t\n"
                            "terrain seed 4294967295\n"
                            "# between\n"
                            "camera 12.5 -3 3.1415927 -0.25 # clamped later\n"
                            "3 0 0 17\n"
                            "1 -4 7\r\n"
                            "2 0 0 200 17 17 30 # repeats count once\n"
                            "#5 0 0 1\n");
    ASSERT_TRUE(demo.seed.has_value());
    EXPECT_EQ(*demo.seed, 4294967295u);
    ASSERT_TRUE(demo.camera.has_value());
    EXPECT_EQ(demo.camera->x, 12.5f);
    EXPECT_EQ(demo.camera->y, -3.0f);
    EXPECT_EQ(demo.camera->yaw, 3.1415927f);
    EXPECT_EQ(demo.camera->pitch, -0.25f);
    ASSERT_EQ(demo.StepCount(), 3u);
    EXPECT_EQ(demo.Step(0).count, 3);
    EXPECT_EQ(Codes(demo.Step(0)), std::vector<uint8_t>{17});
    EXPECT_EQ(demo.Step(1).dx, -4);
    EXPECT_EQ(demo.Step(1).dy, 7);
    EXPECT_TRUE(Codes(demo.Step(1)).empty());
    // The line lists 200 17 17 30; the codes come back in ascending order with the repeat gone, so
    // a step holds a set and not the order they were written in.
    EXPECT_EQ(Codes(demo.Step(2)), (std::vector<uint8_t>{17, 30, 200}));
    EXPECT_EQ(demo.FrameCount(), 6);
}

TEST(DemoParseTest, ExampleTerrainWithoutCameraOrFrames)
{
    // The last line has no newline and must still be read. The example terrain is told from a
    // seeded one by the empty `seed`, and a demo with no frame lines is valid.
    const Demo demo = Parse("quillmoor-demo 1\nterrain example");
    EXPECT_FALSE(demo.seed.has_value());
    EXPECT_FALSE(demo.camera.has_value());
    EXPECT_EQ(demo.FrameCount(), 0);
}

struct BadDemo {
    const char* text;
    int line;
    const char* problem; // a part of the message
};

// Adds nothing to the gtest base; it exists to give TEST_P a suite that takes BadDemo values.
class DemoErrorTest : public ::testing::TestWithParam<BadDemo> {};

TEST_P(DemoErrorTest, NamesTheLineAndTheProblem)
{
    Demo demo;
    // The target already holds a frame, so each case also runs ParseDemo on a demo that is not
    // empty.
    demo.AddFrames(1, 0, 0, {});
    int line = -1;
    std::string error;
    EXPECT_FALSE(ParseDemo(GetParam().text, &demo, &line, &error));
    EXPECT_EQ(line, GetParam().line) << error;
    EXPECT_NE(error.find(GetParam().problem), std::string::npos) << error;
    // The message has to stay on one line, even though it may quote the text.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// Several cases sit one step past a limit: seed 4294967296 is one more than a uint32_t holds,
// count and DY 2147483648 one more than an int32_t, scan code 256 one more than a byte. Others use
// version 2 lines under a version 1 header, which must be refused with a hint at the version
// needed, or give a dialog action the wrong number of arguments: light-angle takes 1,
// switch-engine 2 and repaint 0. In the fifth-line cases the blank and comment lines are counted
// too.
INSTANTIATE_TEST_SUITE_P(
    Cases, DemoErrorTest,
    ::testing::Values(
        BadDemo{"", 0, "empty demo"}, BadDemo{"# only a comment\n\n", 0, "empty demo"},
        BadDemo{"quillmoor-demo 1\n", 0, "no terrain line"},
        BadDemo{"\n\nhello 1\n", 3, "not a demo"}, BadDemo{"quillmoor-demo 3\n", 1, "version '3'"},
        BadDemo{"quillmoor-demo 1 x\n", 1, "first line"},
        BadDemo{"quillmoor-demo 1\n3 0 0\n", 2, "second line"},
        BadDemo{"quillmoor-demo 1\nterrain seed 4294967296\n", 2, "seed"},
        BadDemo{"quillmoor-demo 1\nterrain seed -1\n", 2, "seed"},
        BadDemo{"quillmoor-demo 1\nterrain hills\n", 2, "terrain line"},
        BadDemo{"quillmoor-demo 1\nterrain example\ncamera 1 2 3\n", 3, "camera X Y YAW PITCH"},
        BadDemo{"quillmoor-demo 1\nterrain example\ncamera 1 2 nan 0\n", 3, "YAW"},
        BadDemo{"quillmoor-demo 1\nterrain example\n1 0 0\ncamera 1 2 3 4\n", 4,
                "directly after the terrain line"},
        BadDemo{"quillmoor-demo 1\nterrain example\n\n# c\n0 0 0\n", 5, "at least 1"},
        BadDemo{"quillmoor-demo 1\nterrain example\n-2 0 0\n", 3, "at least 1"},
        BadDemo{"quillmoor-demo 1\nterrain example\n1.5 0 0\n", 3, "COUNT"},
        BadDemo{"quillmoor-demo 1\nterrain example\n2147483648 0 0\n", 3, "too large"},
        BadDemo{"quillmoor-demo 1\nterrain example\n1 0\n", 3, "COUNT DX DY"},
        BadDemo{"quillmoor-demo 1\nterrain example\n1 x 0\n", 3, "DX"},
        BadDemo{"quillmoor-demo 1\nterrain example\n1 0 2147483648\n", 3, "DY"},
        BadDemo{"quillmoor-demo 1\nterrain example\n1 0 0 17 256\n", 3, "scan code"},
        BadDemo{"quillmoor-demo 1\nterrain example\n1 0 0 -1\n", 3, "scan code"},
        BadDemo{"quillmoor-demo 1\nterrain example\n1 0 0 +5\n", 3, "scan code"},
        BadDemo{"quillmoor-demo 1\nterrain example\n1 0 0\nterrain example\n", 4, "out of place"},
        BadDemo{"quillmoor-demo 1\nterrain example\n1 0 0\nseed 5\n", 4,
                "need \"quillmoor-demo 2\""},
        BadDemo{"quillmoor-demo 1\nterrain example\ndialog repaint\n", 3, "need"},
        BadDemo{"quillmoor-demo 2\nterrain example\nseed -5\n", 3, "seed N"},
        BadDemo{"quillmoor-demo 2\nterrain example\nseed 1 2\n", 3, "seed N"},
        BadDemo{"quillmoor-demo 2\nterrain example\ndialog\n", 3, "dialog ACTION"},
        BadDemo{"quillmoor-demo 2\nterrain example\ndialog fly\n", 3,
                "unknown dialog action 'fly'"},
        BadDemo{"quillmoor-demo 2\nterrain example\ndialog light-angle\n", 3, "takes 1 number"},
        BadDemo{"quillmoor-demo 2\nterrain example\ndialog switch-engine 1\n", 3, "takes 2"},
        BadDemo{"quillmoor-demo 2\nterrain example\ndialog repaint 1\n", 3, "takes 0"},
        BadDemo{"quillmoor-demo 1\nterrain example\nanswer yes\n", 3, "need"},
        BadDemo{"quillmoor-demo 2\nterrain example\nanswer maybe\n", 3, "\"answer yes\""},
        BadDemo{"quillmoor-demo 2\nterrain example\nfull-screen-mode\n", 3, "granted"},
        BadDemo{"quillmoor-demo 2\nterrain example\ndialog light-angle x\n", 3, "'x'"},
        BadDemo{"quillmoor-demo 2\nterrain example\n1 0 0\n\ncamera 1 2 3 4\n", 5, "directly"},
        // A mark anywhere but at the very start is text like any other.
        BadDemo{"\xEF\xBB\xBF\xEF\xBB\xBFquillmoor-demo 1\n", 1, "not a demo"},
        BadDemo{"\xEF\xBBquillmoor-demo 1\n", 1, "not a demo"}));

// Messages quote what the file holds with its control bytes escaped, and a
// long word only in part, so that a demo cannot write to the terminal.
TEST(DemoParseTest, MessagesEscapeControlBytesAndCutLongWords)
{
    Demo demo;
    int line = -1;
    std::string error;
    EXPECT_FALSE(ParseDemo("quillmoor-demo \x1b[2J\x07\n", &demo, &line, &error));
    // The doubled backslashes are literal: the message must hold the four characters \x1B in place
    // of the single escape byte.
    EXPECT_NE(error.find("'\\x1B[2J\\x07'"), std::string::npos) << error;
    EXPECT_FALSE(
        ParseDemo("quillmoor-demo 1\nterrain example\n1 0 0 " + std::string(5000, '7') + "\n",
                  &demo, &line, &error));
    EXPECT_EQ(line, 3);
    // The 5000-digit word is quoted only in part, with the cut marked by dots before the closing
    // quote.
    EXPECT_LT(error.size(), 200u) << error;
    EXPECT_NE(error.find("...'"), std::string::npos) << error;
    // Printable ASCII only. The test also catches bytes from 0x80 up whether char is signed or
    // not: they are either negative or above 0x7F.
    for (const char c : error)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << error;
}

TEST(DemoParseTest, ByteOrderMarkAtTheStartIsSkipped)
{
    // The hex escape ends at the q because that is no hex digit; a header starting with a letter
    // from a to f would be swallowed into the last byte of the mark.
    const Demo demo = Parse("\xEF\xBB\xBFquillmoor-demo 1\nterrain seed 3\n2 0 0\n");
    // Comparing the optional with a value also fails when it is empty, so no has_value check is
    // needed first.
    EXPECT_EQ(demo.seed, 3u);
    EXPECT_EQ(demo.FrameCount(), 2);
}

// A frame line of any length: its scan codes stream into the set.
TEST(DemoParseTest, VeryLongFrameLineIsOneRun)
{
    // Builds one line with 200000 codes, 30 and 17 in turn, about 600000 bytes. Only the two
    // distinct codes may remain, and the 4 frames come from the count at the start, not from the
    // number of codes.
    std::string text = "quillmoor-demo 1\nterrain example\n4 1 -1";
    for (int k = 0; k < 200000; ++k)
        text += k % 2 ? " 17" : " 30";
    text += "\n";
    const Demo demo = Parse(text);
    ASSERT_EQ(demo.StepCount(), 1u);
    EXPECT_EQ(Codes(demo.Step(0)), (std::vector<uint8_t>{17, 30}));
    EXPECT_EQ(demo.FrameCount(), 4);
}

// Equal neighbouring lines become one step where every frame keeps its input:
// not across seeds or outcomes (they belong to the line before them), a dialog
// command, or a count past 2147483647.
TEST(DemoParseTest, EqualNeighbouringLinesBecomeOneStepWhereNothingCameBetween)
{
    using enum DemoOutcome;
    const Demo demo = Parse("quillmoor-demo 2\nterrain example\n"
                            "1 0 0 17\n2 0 0 17\n"
                            "1 0 0\nseed 4\n1 0 0\n3 0 0\n"
                            "1 5 5\n1 5 5\nanswer yes\n"
                            "1 5 5\ndialog repaint\n1 5 5\n"
                            "2147483647 5 5\n");
    ExpectSteps(demo, {{3, 0, 0, {17}, {}, {}, {}},
                       {1, 0, 0, {}, {4}, {}, {}},
                       {4, 0, 0, {}, {}, {}, {}},
                       {1, 5, 5, {}, {}, {}, {}},
                       {1, 5, 5, {}, {}, {}, {AnswerYes}},
                       {1, 5, 5, {}, {}, {}, {}},
                       {0, 0, 0, {}, {}, DialogCommand{DialogAction::Repaint}, {}},
                       {1, 5, 5, {}, {}, {}, {}},
                       {2147483647, 5, 5, {}, {}, {}, {}}});
}

TEST(DemoParseTest, Version2HoldsSeedsAndDialogCommandsInOrder)
{
    const Demo demo = Parse("quillmoor-demo 2\n"
                            "terrain example\n"
                            "seed 11      # the start's\n"
                            "3 0 0 49\n"
                            "seed 12\n"
                            "seed 13\n"
                            "dialog light-angle -35\n"
                            "dialog repaint\n"
                            "dialog switch-engine 0 1\n"
                            "seed 14\n"
                            "1 0 0\n");
    EXPECT_EQ(demo.version, 2);
    // A seed ahead of the first step has no step to belong to and goes to the start's list.
    EXPECT_EQ(demo.startSeeds, std::vector<uint32_t>{11});
    ASSERT_EQ(demo.StepCount(), 5u);
    EXPECT_EQ(demo.Step(0).count, 3);
    EXPECT_EQ(Seeds(demo.Step(0)), (std::vector<uint32_t>{12, 13}));
    ASSERT_TRUE(demo.Step(1).dialog.has_value());
    // Numbers an action does not take stay 0: light-angle fills the first, switch-engine both.
    EXPECT_EQ(*demo.Step(1).dialog, (DialogCommand{DialogAction::ChangeLightAngle, -35, 0}));
    EXPECT_EQ(demo.Step(1).count, 0);
    EXPECT_EQ(*demo.Step(2).dialog, DialogCommand{DialogAction::Repaint});
    EXPECT_EQ(*demo.Step(3).dialog, (DialogCommand{DialogAction::SwitchEngine, 0, 1}));
    // Seed 14 follows the switch-engine line, so it belongs to that dialog step and not to the
    // frame line after it.
    EXPECT_EQ(Seeds(demo.Step(3)), std::vector<uint32_t>{14});
    EXPECT_FALSE(demo.Step(4).dialog.has_value());
    // Dialog steps add no frames: 3 + 1 = 4.
    EXPECT_EQ(demo.FrameCount(), 4);
}

TEST(DemoParseTest, BinaryFileIsRefusedAtItsLine)
{
    using namespace std::string_literals;
    Demo demo;
    int line = -1;
    std::string error;
    // The s suffix keeps the bytes after the NUL. As a plain literal the text would end at "1 0 0
    // 1", a valid demo, and nothing would be refused.
    EXPECT_FALSE(
        ParseDemo("quillmoor-demo 1\nterrain example\n1 0 0 1\0 2\n"s, &demo, &line, &error));
    EXPECT_EQ(line, 3);
    EXPECT_NE(error.find("NUL"), std::string::npos) << error;
}

TEST(DemoFormatTest, WrittenTextReadsBackToTheSameDemo)
{
    Demo demo;
    demo.seed = 77;
    // 39.999996f is the float just below 40 and would come back as 40 if written with six digits,
    // so the values need enough digits to read back exactly.
    demo.camera = DemoCamera{0.1f, 39.999996f, -1234.5677f, 0.7853982f};
    demo.startSeeds = {1, 4294967295u};
    demo.startOutcomes = {DemoOutcome::AnswerYes};
    using enum DemoOutcome;
    // Key sets shared between steps and not, events on frames and on dialog
    // commands, steps without events between steps with them.
    const std::vector<FullStep> steps = {
        {5, 0, 0, {17}, {9}, {}, {FullScreenRefused, AnswerNo}},
        {1, -2147483647 - 1, 2147483647, {0, 13, 255}, {}, {}, {}},
        {0, 0, 0, {}, {}, DialogCommand{DialogAction::ChangeLightAngle, -2147483647, 0}, {}},
        {0, 0, 0, {}, {5, 6}, DialogCommand{DialogAction::SwitchEngine, 1, 0}, {}},
        {0, 0, 0, {}, {}, DialogCommand{DialogAction::SwitchFullScreen}, {FullScreenGranted}},
        {2, 3, 4, {}, {}, {}, {AnswerYes}},
        {2147483647, 3, 4, {17}, {}, {}, {}},
        {3, 0, 0, {0, 13, 255}, {7}, {}, {}}};
    // The second step uses the limits of int32_t; the lowest is written as a subtraction because
    // 2147483648 does not fit an int literal. No two neighbouring steps are alike in input, so
    // none may merge.
    for (const FullStep& step : steps)
        Add(demo, step);
    // Checked before any text is made, so a failure here points at building the demo and one
    // further down at writing or parsing.
    ExpectSteps(demo, steps);
    const std::string text = FormatDemo(demo, "two\ncomment lines");
    // With position 0, rfind can match only at the very start, so this tests a prefix. Each line
    // of the comment must get its own "# ".
    EXPECT_EQ(text.rfind("# two\n# comment lines\nquillmoor-demo 2\nterrain seed 77\n", 0), 0u)
        << text;
    const Demo back = Parse(text);
    ASSERT_TRUE(back.seed.has_value());
    EXPECT_EQ(*back.seed, 77u);
    ASSERT_TRUE(back.camera.has_value());
    // Exact comparison on purpose: a recorded camera has to come back as the same float, not one
    // close to it.
    EXPECT_EQ(back.camera->x, demo.camera->x);
    EXPECT_EQ(back.camera->y, demo.camera->y);
    EXPECT_EQ(back.camera->yaw, demo.camera->yaw);
    EXPECT_EQ(back.camera->pitch, demo.camera->pitch);
    EXPECT_EQ(back.startSeeds, demo.startSeeds);
    ExpectSteps(back, steps);
    EXPECT_EQ(back.startOutcomes, demo.startOutcomes);
    EXPECT_NE(text.find("\nfull-screen-mode refused\nanswer no\n"), std::string::npos) << text;
}

TEST(DemoFormatTest, ReadingAFileNamesItInEveryError)
{
    const TempFolder folder("demo");
    // With an empty path, `folder / name` would be a relative name, and the files would land in
    // the working directory.
    ASSERT_FALSE(folder.Path().empty());
    const fs::path file = folder / "broken.demo";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read.
    std::ofstream(file) << "quillmoor-demo 1\nterrain example\n1 0 0 999\n";
    Demo demo;
    std::string error;
    EXPECT_FALSE(ReadDemoFile(file.string(), &demo, &error));
    EXPECT_EQ(error.rfind(file.string() + ":3: ", 0), 0u) << error;

    EXPECT_FALSE(ReadDemoFile((folder / "missing.demo").string(), &demo, &error));
    EXPECT_EQ(error,
              (folder / "missing.demo").string() + ": cannot read: No such file or directory");
    // On Linux a directory can be opened for reading and only the read itself fails, so an open
    // that works is not enough to accept the file.
    EXPECT_FALSE(ReadDemoFile(folder.Path().string(), &demo, &error));
    EXPECT_EQ(error, folder.Path().string() + ": cannot read: Is a directory");

    // Writing goes through a temporary name: a folder that does not exist
    // leaves nothing behind, a good one ends with exactly the file. The text
    // is written in pieces as it is made; they join to the whole.
    Demo good;
    // dx and dy change with each k, so no two neighbours merge and all 30000 steps get a line. At
    // about 12 bytes a line that is some 360000 bytes, past the 262144 checked below.
    for (int k = 0; k < 30000; ++k)
        good.AddFrames(1 + k % 3, k % 7 - 3, k, std::vector<uint8_t>{uint8_t(k % 5)});
    EXPECT_FALSE(WriteDemoFile((folder / "no" / "such.demo").string(), good, {}, &error));
    EXPECT_TRUE(WriteDemoFile((folder / "good.demo").string(), good, "long", &error)) << error;
    // The exact list shows that neither the failed nor the good write left a temporary file or the
    // folder "no" behind.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"broken.demo", "good.demo"}));
    std::ifstream in(folder / "good.demo", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_GT(text.str().size(), size_t(1) << 18);
    EXPECT_EQ(text.str(), FormatDemo(good, "long"));
    EXPECT_TRUE(ReadDemoFile((folder / "good.demo").string(), &demo, &error)) << error;
    EXPECT_EQ(demo.StepCount(), good.StepCount());
    EXPECT_EQ(demo.FrameCount(), good.FrameCount());
}

TEST(DemoRecorderTest, EqualFramesShareOneLineAndFailedReadsAreNoInput)
{
    // No seed means the example terrain.
    DemoRecorder recorder(std::nullopt);
    platform::MouseState still;
    platform::MouseState moved;
    moved.lX = 3;
    moved.lY = -1;
    moved.rgbButtons[0] = 0x80; // buttons are not recorded
    platform::KeyboardState none{};
    platform::KeyboardState w{};
    w[17] = 0x80;
    w[30] = 0x7F; // bit 7 clear: not held

    // The first two frames are equal and share a step. The third moves the mouse. Then come three
    // frames that all amount to no movement and no keys, one with a null mouse and one with a null
    // keyboard, and they join too. The last equals the first step but is not next to it, so it
    // starts a fourth: 2 + 1 + 3 + 1 = 7.
    recorder.AddFrame(&still, &w);
    recorder.AddFrame(&still, &w);
    recorder.AddFrame(&moved, &w);
    recorder.AddFrame(nullptr, &none);
    recorder.AddFrame(&still, nullptr);
    recorder.AddFrame(&still, &none);
    recorder.AddFrame(&still, &w);

    const Demo& demo = recorder.Recorded();
    EXPECT_FALSE(demo.seed.has_value());
    ASSERT_EQ(demo.StepCount(), 4u);
    EXPECT_EQ(demo.Step(0).count, 2);
    // Code 30 is missing because 0x7F leaves bit 7 clear, although the byte is not zero.
    EXPECT_EQ(Codes(demo.Step(0)), std::vector<uint8_t>{17});
    EXPECT_EQ(demo.Step(1).count, 1);
    EXPECT_EQ(demo.Step(1).dx, 3);
    EXPECT_EQ(demo.Step(1).dy, -1);
    EXPECT_EQ(demo.Step(2).count, 3);
    EXPECT_TRUE(Codes(demo.Step(2)).empty());
    EXPECT_EQ(demo.Step(3).count, 1);
    EXPECT_EQ(demo.FrameCount(), 7);
}

} // namespace

namespace {

// Seeds belong to the step being played when they were taken; a dialog
// command is a step of its own between frames.
TEST(DemoRecorderTest, SeedsGoToTheStepThatTookThemAndDialogCommandsStandApart)
{
    DemoRecorder recorder(5u);
    platform::MouseState still;
    platform::KeyboardState n{};
    n[49] = 0x80;
    // Taken before any frame, so it lands in startSeeds, apart from the terrain seed given to the
    // constructor.
    recorder.AddSeed(5);
    recorder.AddFrame(&still, &n);
    // Falls between two equal frames and does not part them: the recorder makes one step of 2
    // frames with seeds 100 and 101. The parser differs here, since a seed line between two frame
    // lines keeps them apart.
    recorder.AddSeed(100);
    recorder.AddFrame(&still, &n);
    recorder.AddSeed(101);
    recorder.AddDialogCommand({DialogAction::NewTerrain});
    recorder.AddSeed(102);
    recorder.AddDialogCommand({DialogAction::Repaint});
    recorder.AddFrame(&still, &n);

    const Demo& demo = recorder.Recorded();
    EXPECT_EQ(demo.seed, 5u);
    EXPECT_EQ(demo.startSeeds, std::vector<uint32_t>{5});
    ASSERT_EQ(demo.StepCount(), 4u);
    EXPECT_EQ(demo.Step(0).count, 2);
    EXPECT_EQ(Seeds(demo.Step(0)), (std::vector<uint32_t>{100, 101}));
    EXPECT_EQ(demo.Step(1).dialog, DialogCommand{DialogAction::NewTerrain});
    EXPECT_EQ(Seeds(demo.Step(1)), std::vector<uint32_t>{102});
    EXPECT_EQ(demo.Step(2).dialog, DialogCommand{DialogAction::Repaint});
    // This frame has the same input as step 0, but the dialog commands lie between, so it cannot
    // join it.
    EXPECT_EQ(demo.Step(3).count, 1);

    // And the text reads back to the same steps.
    Demo back;
    int line = 0;
    std::string error;
    // Fatal, since the steps of `back` are indexed below and would not be there after a failed
    // parse.
    ASSERT_TRUE(ParseDemo(FormatDemo(demo), &back, &line, &error)) << error;
    ASSERT_EQ(back.StepCount(), 4u);
    EXPECT_EQ(Seeds(back.Step(0)), Seeds(demo.Step(0)));
    EXPECT_EQ(back.Step(1).dialog, demo.Step(1).dialog);
    EXPECT_EQ(Seeds(back.Step(1)), Seeds(demo.Step(1)));
}

} // namespace
