/*
 * Turns demo text into a Demo and back, and gathers such a record frame by frame while the viewer
 * runs. ParseDemo cuts the text into lines and words and hands them to one Parser, whose stage
 * decides what a line may be. FormatDemo writes its lines in the order those stages expect, so a
 * change to the text form has to be made on both sides. A recording runs from the ViewerRecording
 * constructor, which fixes the seed, through StartDone and AddFrame to Finish, which writes the
 * file.
 */
#include "app/Demo.h"

#include "engine/Seed.h"
#include "platform/Clock.h"
#include "platform/OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::string_view kMagic = "quillmoor-demo";

bool IsSpace(char c)
{
    // Newline is absent because ParseDemo has already split at it; '\r' counts as space, so CR LF
    // line ends read like plain LF.
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The words of one line, up to its comment.
std::vector<std::string_view> Words(std::string_view line)
{
    const size_t hash = line.find('#');
    if (hash != std::string_view::npos)
        line = line.substr(0, hash);
    // The words are views into the caller's text, not copies, so they last only as long as that
    // text.
    std::vector<std::string_view> words;
    size_t k = 0;
    while (k < line.size()) {
        while (k < line.size() && IsSpace(line[k]))
            ++k;
        const size_t start = k;
        while (k < line.size() && !IsSpace(line[k]))
            ++k;
        if (k > start)
            words.push_back(line.substr(start, k - start));
    }
    return words;
}

std::string Quoted(std::string_view word)
{
    // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on
    // "'" + std::string(word).
    std::string quoted;
    quoted.reserve(word.size() + 2);
    quoted += '\'';
    quoted += word;
    quoted += '\'';
    return quoted;
}

// A whole decimal number within [low, high], with an optional leading minus.
bool ParseInteger(std::string_view word, int64_t low, int64_t high, int64_t* value)
{
    const char* begin = word.data();
    const char* end = word.data() + word.size();
    if (begin != end && *begin == '+')
        return false;
    int64_t parsed = 0;
    const auto [stop, status] = std::from_chars(begin, end, parsed);
    // Stopping before the end refuses "12x", and a number too big for int64_t fails through
    // status. *value is written only on success.
    if (status != std::errc() || stop != end || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

bool ParseFinite(std::string_view word, float* value)
{
    const char* begin = word.data();
    const char* end = word.data() + word.size();
    float parsed = 0;
    const auto [stop, status] = std::from_chars(begin, end, parsed);
    // from_chars also reads "inf" and "nan", which isfinite turns away; "1e99" already fails as
    // out of range for a float.
    if (status != std::errc() || stop != end || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

void AppendFloat(std::string& text, float value)
{
    // The longest results, such as "-1.17549435e-38", take 15 characters and a terminator, so 32
    // bytes hold them whole.
    char buffer[32];
    const int length = std::snprintf(buffer, sizeof buffer, "%.9g", double(value));
    text.append(buffer, size_t(length));
}

// A state machine fed one line at a time. The stage moves from Magic through Terrain and Camera to
// Frames and never back. The first failure must end the feeding, since the stage may already have
// moved on.
class Parser {
public:
    Parser(Demo* demo, int* errorLine, std::string* error)
        : demo(demo), errorLine(errorLine), error(error)
    {}

    bool Line(int number, const std::vector<std::string_view>& words)
    {
        // Kept for Fail, which reports it. The words must not be empty, because the stage handlers
        // look at words[0] without a test.
        line = number;
        switch (stage) {
        case Stage::Magic:
            return Magic(words);
        case Stage::Terrain:
            return Terrain(words);
        case Stage::Camera:
            if (words[0] == "camera") {
                stage = Stage::Frames;
                return Camera(words);
            }
            // The camera line is optional: a line with another first word ends the chance for one
            // and is itself read as a frame line.
            stage = Stage::Frames;
            return Frames(words);
        case Stage::Frames:
            return Frames(words);
        }
        return false;
    }

    bool Finish()
    {
        line = 0;
        // Ending in stage Camera or Frames is accepted, so a demo without frames is valid.
        if (stage == Stage::Magic)
            return Fail("empty demo: the first line must be \"quillmoor-demo 1\"");
        if (stage == Stage::Terrain)
            return Fail("no terrain line: the second line must be \"terrain example\" or "
                        "\"terrain seed N\"");
        return true;
    }

private:
    enum class Stage { Magic, Terrain, Camera, Frames };

    bool Fail(std::string message)
    {
        *errorLine = line;
        *error = std::move(message);
        return false;
    }

    bool Magic(const std::vector<std::string_view>& words)
    {
        if (words[0] != kMagic)
            return Fail("not a demo: the first line must be \"quillmoor-demo 1\"");
        if (words.size() != 2)
            return Fail("the first line must be \"quillmoor-demo 1\"");
        if (words[1] != "1")
            return Fail("unknown demo version " + Quoted(words[1]) + " (this program reads 1)");
        stage = Stage::Terrain;
        return true;
    }

    bool Terrain(const std::vector<std::string_view>& words)
    {
        if (words[0] != "terrain")
            return Fail("the second line must be \"terrain example\" or \"terrain seed N\"");
        if (words.size() == 2 && words[1] == "example") {
            demo->seed.reset();
        } else if (words.size() == 3 && words[1] == "seed") {
            int64_t seed = 0;
            if (!ParseInteger(words[2], 0, 4294967295ll, &seed))
                return Fail("the seed must be a whole number from 0 to 4294967295, not " +
                            Quoted(words[2]));
            demo->seed = uint32_t(seed);
        } else {
            return Fail("the terrain line must be \"terrain example\" or \"terrain seed N\"");
        }
        stage = Stage::Camera;
        return true;
    }

    bool Camera(const std::vector<std::string_view>& words)
    {
        if (words.size() != 5)
            return Fail("the camera line must be \"camera X Y YAW PITCH\"");
        DemoCamera camera;
        float* const fields[4] = {&camera.x, &camera.y, &camera.yaw, &camera.pitch};
        static constexpr const char* kNames[4] = {"X", "Y", "YAW", "PITCH"};
        // The index into words is one ahead because of the leading "camera": k = 2 reads words[3]
        // into yaw.
        for (int k = 0; k < 4; ++k)
            if (!ParseFinite(words[size_t(k) + 1], fields[k]))
                return Fail(std::string("camera ") + kNames[k] + " must be a finite number, not " +
                            Quoted(words[size_t(k) + 1]));
        demo->camera = camera;
        return true;
    }

    bool Frames(const std::vector<std::string_view>& words)
    {
        if (words[0] == "camera")
            return Fail("the camera line must come directly after the terrain line");
        if (words[0] == "terrain" || words[0] == kMagic)
            return Fail(Quoted(words[0]) + " line out of place");
        if (words.size() < 3)
            return Fail("a frame line must be \"COUNT DX DY [SCANCODE ...]\"");
        DemoRun run;
        int64_t value = 0;
        // COUNT is read over the whole int64_t range and limited afterwards, so that each mistake
        // gets its own message: "0" is below 1, "3000000000" is too large and "x" is no number.
        if (!ParseInteger(words[0], INT64_MIN, INT64_MAX, &value))
            return Fail("COUNT must be a whole number, not " + Quoted(words[0]));
        if (value < 1)
            return Fail("COUNT must be at least 1, not " + Quoted(words[0]));
        if (value > INT32_MAX)
            return Fail("COUNT " + Quoted(words[0]) + " is too large (at most 2147483647)");
        run.count = int32_t(value);
        if (!ParseInteger(words[1], INT32_MIN, INT32_MAX, &value))
            return Fail("DX must be a whole number from -2147483648 to 2147483647, not " +
                        Quoted(words[1]));
        run.dx = int32_t(value);
        if (!ParseInteger(words[2], INT32_MIN, INT32_MAX, &value))
            return Fail("DY must be a whole number from -2147483648 to 2147483647, not " +
                        Quoted(words[2]));
        run.dy = int32_t(value);
        for (size_t k = 3; k < words.size(); ++k) {
            if (!ParseInteger(words[k], 0, 255, &value))
                return Fail("a scan code must be a whole number from 0 to 255, not " +
                            Quoted(words[k]));
            run.codes.push_back(uint8_t(value));
        }
        // SameInput compares the lists element by element, so one set of keys needs one spelling:
        // "30 17 30" becomes 17, 30. std::unique drops only neighbouring repeats, hence the sort
        // first.
        std::sort(run.codes.begin(), run.codes.end());
        run.codes.erase(std::unique(run.codes.begin(), run.codes.end()), run.codes.end());
        // Holds the total to 2^40 = 1099511627776 frames. The test comes before the run is added,
        // and the sum stays below 2^40 + 2^31, far from overflowing int64_t.
        if (demo->FrameCount() + run.count > INT64_C(1) << 40)
            return Fail("the demo is too long");
        demo->runs.push_back(std::move(run));
        return true;
    }

    Demo* demo;
    int* errorLine;
    std::string* error;
    Stage stage = Stage::Magic;
    int line = 0;
};

} // namespace

int64_t Demo::FrameCount() const
{
    int64_t frames = 0;
    for (const DemoRun& run : runs)
        frames += run.count;
    return frames;
}

bool ParseDemo(std::string_view text, Demo* demo, int* errorLine, std::string* error)
{
    *demo = Demo();
    // *demo starts out empty here; after a failure it holds what the lines before the error gave.
    Parser parser(demo, errorLine, error);
    int number = 0;
    size_t start = 0;
    // With <= the last line is read even without a newline, and empty text counts as one empty
    // line, leaving Finish to refuse it.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        ++number;
        const std::string_view line = text.substr(start, end - start);
        if (line.find('\0') != std::string_view::npos) {
            *errorLine = number;
            *error = "not a text file (a NUL byte)";
            return false;
        }
        const std::vector<std::string_view> words = Words(line);
        if (!words.empty() && !parser.Line(number, words))
            return false;
        start = end + 1;
    }
    return parser.Finish();
}

bool ReadDemoFile(const std::string& path, Demo* demo, std::string* error)
{
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        *error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[1 << 16];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        text.append(buffer, got);
    // fread returns 0 at the end of the file and on an error alike, so ferror must tell them apart
    // while the stream is still open.
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) {
        *error = path + ": cannot read";
        return false;
    }
    int line = 0;
    std::string problem;
    if (!ParseDemo(text, demo, &line, &problem)) {
        *error =
            line > 0 ? path + ":" + std::to_string(line) + ": " + problem : path + ": " + problem;
        return false;
    }
    return true;
}

std::string FormatDemo(const Demo& demo, std::string_view headerComment)
{
    std::string text;
    size_t start = 0;
    // Each line of the comment gets its own "# ", so that none is taken for data: "a\nb" gives "#
    // a" and "# b".
    while (start < headerComment.size()) {
        size_t end = headerComment.find('\n', start);
        if (end == std::string_view::npos)
            end = headerComment.size();
        text += "# ";
        text += headerComment.substr(start, end - start);
        text += '\n';
        start = end + 1;
    }
    text += "quillmoor-demo 1\n";
    if (demo.seed)
        text += "terrain seed " + std::to_string(*demo.seed) + "\n";
    else
        text += "terrain example\n";
    if (demo.camera) {
        text += "camera";
        for (float value : {demo.camera->x, demo.camera->y, demo.camera->yaw, demo.camera->pitch}) {
            text += ' ';
            AppendFloat(text, value);
        }
        text += '\n';
    }
    for (const DemoRun& run : demo.runs) {
        text +=
            std::to_string(run.count) + ' ' + std::to_string(run.dx) + ' ' + std::to_string(run.dy);
        for (uint8_t code : run.codes)
            text += ' ' + std::to_string(code);
        text += '\n';
    }
    return text;
}

bool WriteDemoFile(const std::string& path, const Demo& demo, std::string_view headerComment,
                   std::string* error)
{
    if (path.empty()) {
        *error = "the demo file name is empty";
        return false;
    }
    const std::string text = FormatDemo(demo, headerComment);
    platform::OutputFile file;
    if (!file.Open(path, error))
        return false;
    // A short count means that part of the text was not taken; returning here skips Commit, so the
    // file is not put in place.
    if (std::fwrite(text.data(), 1, text.size(), file.Stream()) != text.size()) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return file.Commit(error);
}

void DemoRecorder::AddFrame(const platform::MouseState* mouse, const platform::KeyboardState* keys)
{
    DemoRun frame;
    if (mouse) {
        frame.dx = mouse->lX;
        frame.dy = mouse->lY;
    }
    if (keys) {
        // Going up through the codes gives the ascending list without repeats that DemoRun asks
        // for. Bit 0x80 marks a held key, as in Shell::Frame.
        for (int code = 0; code < 256; ++code)
            if ((*keys)[size_t(code)] & 0x80)
                frame.codes.push_back(uint8_t(code));
    }
    // Only the last run can grow, so frames A A B A give runs of 2, 1 and 1. A run at INT32_MAX is
    // left alone and a new one begun, which keeps count within what the parser accepts.
    if (!demo.runs.empty() && demo.runs.back().SameInput(frame) &&
        demo.runs.back().count < INT32_MAX) {
        ++demo.runs.back().count;
        return;
    }
    demo.runs.push_back(std::move(frame));
}

// Members are initialised in the order the class declares them, and recorder takes seed, so seed
// has to stay declared before it.
ViewerRecording::ViewerRecording(std::string file)
    : path(std::move(file)), seed(platform::TickClock().Milliseconds()), recorder(seed)
{
    SetSeedOverride(seed);
}

void ViewerRecording::StartDone()
{
    SetSeedOverride(std::nullopt);
}

bool ViewerRecording::Finish()
{
    std::string error;
    const bool written = WriteDemoFile(
        path, recorder.Recorded(),
        "Recorded by quillmoor --record. The frames replay exactly until the first\n"
        "command that took a new seed from the clock (r, n and =), for which a replay\n"
        "takes the seed of the terrain line instead. What the options dialog changed\n"
        "is not recorded.",
        &error);
    if (!written)
        std::fprintf(stderr, "quillmoor: %s\n", error.c_str());
    return written;
}
