/*
 * Turns the text of a demo into a Demo and back, and fills one from a live run. Text goes byte by
 * byte through Parser, which forms words, then lines, and calls the Demo's Add methods; seeds and
 * outcomes attach to whichever step was added last, so the order of these calls carries meaning.
 * Demo packs the steps and shares key sets among them, and Step unpacks one at a time for
 * MakeDemoText, which serves both FormatDemo and WriteDemo. ViewerRecording hooks a DemoRecorder
 * into the shell, the seed source, the message boxes and the window, runs from Open through Begin
 * to Finish, and unhooks before it writes.
 */
#include "app/Demo.h"

#include "app/Shell.h"
#include "engine/Engine.h"
#include "engine/Seed.h"
#include "landscape/Landscape.h"
#include "platform/Clock.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/stat.h>

namespace {

constexpr std::string_view kMagic = "quillmoor-demo";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr const char* kFullScreenWord = "full-screen-mode";
// Longer words are kept only in part: no valid word comes near it, and a
// message quotes at most this much.
constexpr size_t kWordLimit = 48;
// A line of a header, seed or dialog item holds at most this many words;
// frame lines stream their scan codes and may be as long as they like.
constexpr size_t kItemWords = 6;

// A newline is not among these characters, because Text ends the line on it before it asks here.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A word of a line as far as it was kept.
struct Word {
    // Only the first `length` bytes have been written; the rest are indeterminate, so read the
    // word through View.
    char text[kWordLimit];
    size_t length = 0;
    bool cut = false; // longer than kWordLimit

    std::string_view View() const { return {text, length}; }
    // A cut word equals nothing, even when the part that was kept would match.
    bool Is(std::string_view s) const { return !cut && View() == s; }
};

// The kept part is never longer than kWordLimit, so EscapedForMessage adds no dots of its own;
// they come from `cut` alone, and appear once.
std::string Quoted(const Word& word)
{
    std::string quoted = "'";
    quoted += EscapedForMessage(word.View(), kWordLimit);
    if (word.cut)
        quoted += "...";
    quoted += '\'';
    return quoted;
}

// A whole decimal number within [low, high], with an optional leading minus.
bool ParseInteger(const Word& word, int64_t low, int64_t high, int64_t* value)
{
    if (word.cut)
        return false;
    const char* begin = word.text;
    const char* end = word.text + word.length;
    if (begin != end && *begin == '+')
        return false;
    int64_t parsed = 0;
    const auto [stop, status] = std::from_chars(begin, end, parsed);
    // An empty word or one that overflows int64_t fails by status, and "12x" fails because the
    // scan stops before the end. *value is written only on success.
    if (status != std::errc() || stop != end || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

bool ParseFinite(const Word& word, float* value)
{
    if (word.cut)
        return false;
    float parsed = 0;
    const auto [stop, status] = std::from_chars(word.text, word.text + word.length, parsed);
    // from_chars also reads "inf" and "nan" as floats, hence the check for a finite value. A
    // number beyond the range of float already fails by its status.
    if (status != std::errc() || stop != word.text + word.length || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

void AppendFloat(std::string& text, float value)
{
    char buffer[32];
    // Nine significant digits with sign, point and exponent stay well inside the buffer:
    // -1.17549435e-38 takes 15 characters. So the returned length is also the number of bytes
    // stored.
    const int length = std::snprintf(buffer, sizeof buffer, "%.9g", double(value));
    text.append(buffer, size_t(length));
}

// The parser is fed the text in pieces of any size and never holds more than
// one word and the few words of an item line, so memory stays bounded however
// long a line is; a frame line's scan codes go into a set as they arrive.
class Parser {
public:
    // The target is emptied first, so nothing of an earlier demo mixes with this one. Steps go
    // into it while the text is still being read, so after a failure it holds whatever came before
    // the problem.
    explicit Parser(Demo* demo) : demo(demo) { *demo = Demo(); }

    // False once a problem is found; Problem() and ProblemLine() then say it.
    bool Feed(const char* data, size_t size)
    {
        for (size_t k = 0; k < size && ok; ++k)
            Byte(data[k]);
        return ok;
    }

    // Call once after the last Feed. The text may end without a newline, so this closes what is
    // still open from the inside out: held mark bytes, then the word, then the line, then the held
    // frame line. A demo with a header and no steps passes.
    bool Finish()
    {
        if (!ok)
            return false;
        if (bomHeld > 0) // the text began with part of a mark: those bytes are text
            ReplayHeldMark();
        if (ok)
            EndWord();
        if (ok)
            EndLine();
        if (!ok)
            return false;
        FlushFrames(DemoJoin::UnlessEvents);
        line = 0;
        if (stage == Stage::Magic)
            return Fail("empty demo: the first line must be \"quillmoor-demo 1\" or "
                        "\"quillmoor-demo 2\"");
        if (stage == Stage::Terrain)
            return Fail("no terrain line: the second line must be \"terrain example\" or "
                        "\"terrain seed N\"");
        return true;
    }

    const std::string& Problem() const { return problem; }
    int ProblemLine() const { return problemLine; }

private:
    enum class Stage { Magic, Terrain, Camera, Steps };
    // What the current line is, once its first word is known.
    enum class Kind { None, Item, Frames };

    bool Fail(std::string message)
    {
        // The first problem wins: later calls change neither the message nor its line. The result
        // is false in both cases, so that a bool method can return the call directly.
        if (ok) {
            ok = false;
            problemLine = line;
            problem = std::move(message);
        }
        return false;
    }

    void Byte(char c)
    {
        // The mark may be split between two Feed calls, so the count of matched bytes is kept in a
        // field. If the text starts EF BB 31, two bytes are held, the third does not match, and
        // all three then go to Text in order.
        if (atStart) {
            if (c == kByteOrderMark[bomHeld]) {
                if (++bomHeld == kByteOrderMark.size()) {
                    atStart = false;
                    bomHeld = 0;
                }
                return;
            }
            atStart = false;
            ReplayHeldMark();
            if (!ok)
                return;
        }
        Text(c);
    }

    void ReplayHeldMark()
    {
        atStart = false;
        // The count is copied and cleared before the bytes are passed on, since they count as
        // ordinary text from now on. They are taken from the constant, as they matched it.
        const size_t held = bomHeld;
        bomHeld = 0;
        for (size_t k = 0; k < held && ok; ++k)
            Text(kByteOrderMark[k]);
    }

    void Text(char c)
    {
        // The newline is tested before inComment, because it is what ends a comment. The line
        // number rises only after EndLine, so that a problem found while closing the line carries
        // that line's own number.
        if (c == '\n') {
            EndWord();
            if (ok)
                EndLine();
            inComment = false;
            ++line;
            return;
        }
        // This comes before the comment test, so a NUL byte is refused inside a comment too.
        if (c == '\0') {
            Fail("not a text file (a NUL byte)");
            return;
        }
        if (inComment)
            return;
        if (c == '#') {
            EndWord();
            inComment = true;
            return;
        }
        if (IsSpace(c)) {
            EndWord();
            return;
        }
        inWord = true;
        if (word.length < kWordLimit)
            word.text[word.length++] = c;
        else
            word.cut = true;
    }

    // Ends a word if one is open. A run of spaces therefore makes no empty words, and a comment
    // sign directly after a word still ends that word.
    void EndWord()
    {
        if (!inWord)
            return;
        inWord = false;
        TakeWord(word);
        word.length = 0;
        word.cut = false;
    }

    // The first word decides how the rest of the line is stored. In the two header stages each
    // line is an item; later StepKind chooses.
    void TakeWord(const Word& w)
    {
        if (wordIndex == 0)
            kind = stage == Stage::Steps || stage == Stage::Camera ? StepKind(w) : Kind::Item;
        const size_t index = wordIndex++;
        if (kind == Kind::Item) {
            // Words past the array are counted but not stored. EndLine passes the full count on,
            // so "camera 1 2 3 4 5 6 7" arrives as 8 words and fails the test for 5.
            if (index < kItemWords)
                items[index] = w;
            return;
        }
        // A frame line: COUNT DX DY first, then the scan codes one by one.
        if (index < 3) {
            items[index] = w;
            // The head is handled as soon as its third word is in, not at the end of the line,
            // because it empties the code list that the following words fill.
            if (index == 2)
                FrameHead();
            return;
        }
        int64_t value = 0;
        if (!ParseInteger(w, 0, 255, &value)) {
            Fail("a scan code must be a whole number from 0 to 255, not " + Quoted(w));
            return;
        }
        // The bit set drops repeats on arrival, so the list never exceeds 256 codes, however many
        // the line repeats.
        if (!held[size_t(value)]) {
            held[size_t(value)] = true;
            frameLine.codes.push_back(uint8_t(value));
        }
    }

    // Whatever is not a known word counts as a frame line, so a misspelled item is reported as a
    // bad COUNT or a bad frame line. "terrain" and the magic word are listed although no step
    // starts with them: Item can then say that the line is out of place.
    Kind StepKind(const Word& first) const
    {
        if (first.Is("seed") || first.Is("answer") || first.Is(kFullScreenWord) ||
            first.Is("dialog") || first.Is("camera") || first.Is("terrain") || first.Is(kMagic))
            return Kind::Item;
        return Kind::Frames;
    }

    void EndLine()
    {
        const size_t words = wordIndex;
        const Kind lineKind = kind;
        // The line's state is reset before anything is handled, so each way out leaves the parser
        // ready for the next line. A blank or comment line has no words and changes nothing else.
        wordIndex = 0;
        kind = Kind::None;
        if (words == 0)
            return;
        if (lineKind == Kind::Frames) {
            // A frame line directly after the terrain line also ends the chance for a camera line.
            stage = Stage::Steps;
            if (words < 3) {
                Fail("a frame line must be \"COUNT DX DY [SCANCODE ...]\"");
                return;
            }
            FrameEnd();
            return;
        }
        Item(words);
    }

    void Item(size_t words)
    {
        const Word& first = items[0];
        switch (stage) {
        case Stage::Magic:
            Magic(words);
            return;
        case Stage::Terrain:
            Terrain(words);
            return;
        case Stage::Camera:
            // The camera is optional, so this stage lasts for one item at most. Any other item
            // falls through to the step handling below, and a camera line after it is refused.
            stage = Stage::Steps;
            if (first.Is("camera")) {
                Camera(words);
                return;
            }
            break;
        case Stage::Steps:
            break;
        }
        if (first.Is("camera")) {
            Fail("the camera line must come directly after the terrain line");
        } else if (first.Is("seed")) {
            Seed(words);
        } else if (first.Is("answer")) {
            Outcome(words, "answer", "yes", "no", DemoOutcome::AnswerYes, DemoOutcome::AnswerNo);
        } else if (first.Is(kFullScreenWord)) {
            Outcome(words, kFullScreenWord, "granted", "refused", DemoOutcome::FullScreenGranted,
                    DemoOutcome::FullScreenRefused);
        } else if (first.Is("dialog")) {
            Dialog(words);
        } else {
            Fail(Quoted(first) + " line out of place");
        }
    }

    void Magic(size_t words)
    {
        if (!items[0].Is(kMagic)) {
            Fail("not a demo: the first line must be \"quillmoor-demo 1\" or \"quillmoor-demo 2\"");
            return;
        }
        if (words != 2) {
            Fail("the first line must be \"quillmoor-demo 1\" or \"quillmoor-demo 2\"");
            return;
        }
        if (items[1].Is("1")) {
            demo->version = 1;
        } else if (items[1].Is("2")) {
            demo->version = 2;
        } else {
            Fail("unknown demo version " + Quoted(items[1]) + " (this program reads 1 and 2)");
            return;
        }
        stage = Stage::Terrain;
    }

    void Terrain(size_t words)
    {
        if (!items[0].Is("terrain")) {
            Fail("the second line must be \"terrain example\" or \"terrain seed N\"");
            return;
        }
        if (words == 2 && items[1].Is("example")) {
            demo->seed.reset();
        } else if (words == 3 && items[1].Is("seed")) {
            int64_t seed = 0;
            if (!ParseInteger(items[2], 0, 4294967295ll, &seed)) {
                Fail("the seed must be a whole number from 0 to 4294967295, not " +
                     Quoted(items[2]));
                return;
            }
            demo->seed = uint32_t(seed);
        } else {
            Fail("the terrain line must be \"terrain example\" or \"terrain seed N\"");
            return;
        }
        stage = Stage::Camera;
    }

    void Camera(size_t words)
    {
        if (words != 5) {
            Fail("the camera line must be \"camera X Y YAW PITCH\"");
            return;
        }
        // Filled in a local first, so the demo gets a camera only when all four numbers are good.
        DemoCamera camera;
        float* const fields[4] = {&camera.x, &camera.y, &camera.yaw, &camera.pitch};
        static constexpr const char* kNames[4] = {"X", "Y", "YAW", "PITCH"};
        for (size_t k = 0; k < 4; ++k)
            if (!ParseFinite(items[k + 1], fields[k])) {
                Fail(std::string("camera ") + kNames[k] + " must be a finite number, not " +
                     Quoted(items[k + 1]));
                return;
            }
        demo->camera = camera;
    }

    bool NeedsVersion2(const char* what)
    {
        if (demo->version >= 2)
            return true;
        return Fail(std::string(what) + " lines need \"quillmoor-demo 2\"");
    }

    void Seed(size_t words)
    {
        if (!NeedsVersion2("seed"))
            return;
        int64_t seed = 0;
        if (words != 2 || !ParseInteger(items[1], 0, 4294967295ll, &seed)) {
            Fail("a seed line must be \"seed N\" with N from 0 to 4294967295");
            return;
        }
        // The held frame line must become a step of its own before the seed is added. With "2 0
        // 0", "3 0 0", "seed 7", joining would give one step of 5 frames owning the seed; instead
        // the 3 frames form their own step and own it. For a second seed line nothing is held, and
        // the seed joins the same step.
        FlushFrames(DemoJoin::Never);
        demo->AddSeed(uint32_t(seed));
    }

    void Outcome(size_t words, const char* what, const char* yesWord, const char* noWord,
                 DemoOutcome yes, DemoOutcome no)
    {
        if (!NeedsVersion2(what))
            return;
        if (words != 2 || !(items[1].Is(yesWord) || items[1].Is(noWord))) {
            Fail(std::string("a line ") + what + " must be \"" + what + " " + yesWord + "\" or \"" +
                 what + " " + noWord + "\"");
            return;
        }
        // As for seeds: the outcome belongs to the line just before it, so that line may not merge
        // with an earlier equal one.
        FlushFrames(DemoJoin::Never);
        demo->AddOutcome(items[1].Is(yesWord) ? yes : no);
    }

    void Dialog(size_t words)
    {
        if (!NeedsVersion2("dialog"))
            return;
        if (words < 2) {
            Fail("a dialog line must be \"dialog ACTION [N [N]]\"");
            return;
        }
        // A cut word is not looked up, since only its beginning is known.
        const std::optional<DialogAction> action =
            items[1].cut ? std::nullopt : DialogActionNamed(items[1].View());
        if (!action) {
            Fail("unknown dialog action " + Quoted(items[1]));
            return;
        }
        const int arguments = DialogActionArguments(*action);
        if (words != size_t(2 + arguments)) {
            Fail("dialog " + std::string(DialogActionName(*action)) + " takes " +
                 std::to_string(arguments) + (arguments == 1 ? " number" : " numbers"));
            return;
        }
        DialogCommand command{*action};
        int32_t* const fields[2] = {&command.first, &command.second};
        for (int k = 0; k < arguments; ++k) {
            int64_t value = 0;
            if (!ParseInteger(items[2 + k], INT32_MIN, INT32_MAX, &value)) {
                Fail("a dialog number must be a whole number from -2147483648 to 2147483647, "
                     "not " +
                     Quoted(items[2 + k]));
                return;
            }
            *fields[k] = int32_t(value);
        }
        // Frames before a dialog command may still join an equal step, as the command makes a step
        // of its own and claims nothing from them.
        FlushFrames(DemoJoin::UnlessEvents);
        demo->AddDialogCommand(command);
    }

    void FrameHead()
    {
        // The previous frame line has to go to the demo before the same record is reused for this
        // one.
        FlushFrames(DemoJoin::UnlessEvents);
        frameLine.count = 1;
        frameLine.dx = 0;
        frameLine.dy = 0;
        // Exactly the bits of the listed codes are set, so clearing those is enough to empty the
        // set.
        for (uint8_t code : frameLine.codes)
            held[code] = false;
        frameLine.codes.clear();
        int64_t value = 0;
        // The range is wide on purpose: 0 and 3000000000 both parse here and then get the more
        // telling messages below.
        if (!ParseInteger(items[0], INT64_MIN, INT64_MAX, &value)) {
            Fail("COUNT must be a whole number, not " + Quoted(items[0]));
            return;
        }
        if (value < 1) {
            Fail("COUNT must be at least 1, not " + Quoted(items[0]));
            return;
        }
        if (value > INT32_MAX) {
            Fail("COUNT " + Quoted(items[0]) + " is too large (at most 2147483647)");
            return;
        }
        frameLine.count = int32_t(value);
        if (!ParseInteger(items[1], INT32_MIN, INT32_MAX, &value)) {
            Fail("DX must be a whole number from -2147483648 to 2147483647, not " +
                 Quoted(items[1]));
            return;
        }
        frameLine.dx = int32_t(value);
        if (!ParseInteger(items[2], INT32_MIN, INT32_MAX, &value)) {
            Fail("DY must be a whole number from -2147483648 to 2147483647, not " +
                 Quoted(items[2]));
            return;
        }
        frameLine.dy = int32_t(value);
    }

    void FrameEnd()
    {
        // Tested before adding, so the total stays at 2^40 or less and cannot overflow. The parser
        // keeps its own total because the demo's lags behind by the line that is held back.
        if (frames + frameLine.count > INT64_C(1) << 40) {
            Fail("the demo is too long");
            return;
        }
        frames += frameLine.count;
        // Repeats are already gone, so sorting gives the strictly ascending order that AddFrames
        // expects. "1 0 0 30 17" and "1 0 0 17 30" thus share one key set and can join.
        std::sort(frameLine.codes.begin(), frameLine.codes.end());
        framesHeld = true;
    }

    // A frame line is held back until the next step or the end shows whether
    // seeds or outcomes follow it, which make it a step of its own; without
    // them, equal neighbouring lines become one step, so that a long demo of
    // repeated lines takes no more memory than its distinct steps.
    void FlushFrames(DemoJoin join)
    {
        if (!framesHeld)
            return;
        framesHeld = false;
        demo->AddFrames(frameLine.count, frameLine.dx, frameLine.dy, frameLine.codes, join);
    }

    Demo* demo;
    bool ok = true;
    std::string problem;
    int problemLine = 0;
    int line = 1;

    bool atStart = true; // still where a byte-order mark may be
    size_t bomHeld = 0;  // bytes of the mark seen so far
    bool inComment = false;
    bool inWord = false;
    Word word;

    Stage stage = Stage::Magic;
    Kind kind = Kind::None;
    size_t wordIndex = 0;
    Word items[kItemWords];
    // The last frame line, while it is held back.
    struct FrameLine {
        int32_t count = 1;
        int32_t dx = 0;
        int32_t dy = 0;
        std::vector<uint8_t> codes; // as they come, then ascending
    } frameLine;
    bool framesHeld = false;
    std::bitset<256> held; // the codes of the line being read, for their repeats
    int64_t frames = 0;
};

// Each line gets its own comment sign, since a comment ends with its line. "a\n\nb" gives three
// lines, the middle one an empty comment; a newline at the end adds no further line, and empty
// text adds nothing.
void AppendComment(std::string& text, std::string_view comment)
{
    size_t start = 0;
    while (start < comment.size()) {
        size_t end = comment.find('\n', start);
        if (end == std::string_view::npos)
            end = comment.size();
        text += "# ";
        text += comment.substr(start, end - start);
        text += '\n';
        start = end + 1;
    }
}

void AppendSeeds(std::string& text, std::span<const uint32_t> seeds)
{
    for (uint32_t seed : seeds)
        text += "seed " + std::to_string(seed) + '\n';
}

// These words have to match the ones Parser::Item passes to Outcome, or a written demo could not
// be read back.
void AppendOutcomes(std::string& text, std::span<const DemoOutcome> outcomes)
{
    for (DemoOutcome outcome : outcomes) {
        switch (outcome) {
        case DemoOutcome::AnswerNo:
            text += "answer no\n";
            break;
        case DemoOutcome::AnswerYes:
            text += "answer yes\n";
            break;
        case DemoOutcome::FullScreenRefused:
            text += std::string(kFullScreenWord) + " refused\n";
            break;
        case DemoOutcome::FullScreenGranted:
            text += std::string(kFullScreenWord) + " granted\n";
            break;
        }
    }
}

} // namespace

// The limit counts bytes of the input, not of the result, where one byte may take four characters:
// a tab becomes \x09. A backslash is escaped as well, so that a literal \x09 in the text cannot be
// mistaken for a tab.
std::string EscapedForMessage(std::string_view text, size_t limit)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (size_t k = 0; k < text.size() && k < limit; ++k) {
        // Through unsigned char, bytes from 0x80 up are not negative where char is signed, which
        // the comparison and the shift into kHex rely on.
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (c < 0x20 || c > 0x7E || c == '\\') {
            escaped += '\\';
            escaped += 'x';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 15];
        } else {
            escaped += char(c);
        }
    }
    if (text.size() > limit)
        escaped += "...";
    return escaped;
}

Demo::Demo()
{
    // Set 0 is the empty set: a dialog command's, and that of frames without keys.
    keyEnds.push_back(0);
    keySets.emplace(std::string(), 0);
}

// Gives the index of a set, adding it when new. The codes are compared as a sequence, so they must
// come in ascending order or one set would get several entries. Trying the last set first spares
// building a string for a run of frames with the same keys.
uint32_t Demo::KeySet(std::span<const uint8_t> codes)
{
    const std::span<const uint8_t> last = KeyCodes(lastKeySet);
    if (std::equal(codes.begin(), codes.end(), last.begin(), last.end()))
        return lastKeySet;
    auto [entry, added] = keySets.emplace(std::string(codes.begin(), codes.end()), 0);
    if (added) {
        // A set costs its map entry, tens of bytes: memory runs out long
        // before the count could reach the events bit.
        entry->second = uint32_t(keyEnds.size());
        keyCodes.insert(keyCodes.end(), codes.begin(), codes.end());
        keyEnds.push_back(uint32_t(keyCodes.size()));
    }
    lastKeySet = entry->second;
    return lastKeySet;
}

// With {17} and then {17, 30} added, keyCodes holds 17 17 30 and keyEnds 0 1 3, so set 2 runs from
// 1 to 3. The span points into keyCodes and does not outlast the next new set.
std::span<const uint8_t> Demo::KeyCodes(uint32_t set) const
{
    const uint32_t begin = set == 0 ? 0 : keyEnds[set - 1];
    return std::span<const uint8_t>(keyCodes).subspan(begin, keyEnds[set] - begin);
}

// Needs at least one step. The entry is made at the step's first event and notes the present sizes
// of both lists as its starts. Only the last step can gain events, so the entries stay ordered by
// step, and when the bit is already set the newest entry is this step's.
Demo::Events& Demo::LastEvents()
{
    Packed& last = steps.back();
    if (!(last.keys & kEventsBit)) {
        last.keys |= kEventsBit;
        events.push_back({steps.size() - 1, seeds.size(), outcomes.size(), std::nullopt});
    }
    return events.back();
}

DemoStep Demo::Step(size_t index) const
{
    const Packed& packed = steps[index];
    DemoStep step;
    step.count = packed.count;
    step.dx = packed.dx;
    step.dy = packed.dy;
    step.codes = KeyCodes(packed.keys & ~kEventsBit);
    if (packed.keys & kEventsBit) {
        // The bit guarantees that an entry with this step number exists, so the search needs no
        // check for a miss. If two such steps took 2 seeds and 1 seed, their firstSeed values are
        // 0 and 2: the first reads up to the next entry's start, the second up to the end of the
        // list.
        const auto found =
            std::lower_bound(events.begin(), events.end(), index,
                             [](const Events& entry, size_t step) { return entry.step < step; });
        const bool lastEntry = found + 1 == events.end();
        const size_t seedEnd = lastEntry ? seeds.size() : found[1].firstSeed;
        const size_t outcomeEnd = lastEntry ? outcomes.size() : found[1].firstOutcome;
        step.seeds =
            std::span<const uint32_t>(seeds).subspan(found->firstSeed, seedEnd - found->firstSeed);
        step.outcomes = std::span<const DemoOutcome>(outcomes).subspan(
            found->firstOutcome, outcomeEnd - found->firstOutcome);
        step.dialog = found->dialog;
    }
    return step;
}

void Demo::AddFrames(int32_t count, int32_t dx, int32_t dy, std::span<const uint8_t> codes,
                     DemoJoin join)
{
    const uint32_t set = KeySet(codes);
    frames += count;
    if (join != DemoJoin::Never && !steps.empty()) {
        Packed& last = steps.back();
        const bool hasEvents = (last.keys & kEventsBit) != 0;
        // A count of 0 marks a dialog command, which also has no motion and the empty key set;
        // without this test, idle frames would join it. The sum is taken in 64 bits, and where it
        // would pass INT32_MAX the frames start a new step instead.
        if (last.count > 0 && last.dx == dx && last.dy == dy && (last.keys & ~kEventsBit) == set &&
            (join == DemoJoin::Always || !hasEvents) && int64_t(last.count) + count <= INT32_MAX) {
            last.count += count;
            return;
        }
    }
    steps.push_back({count, dx, dy, set});
}

void Demo::AddDialogCommand(const DialogCommand& command)
{
    // A command adds no frames to the total. It is always a new step, so two commands in a row are
    // never merged, and the entry made next is certain to be its own.
    steps.push_back({0, 0, 0, 0});
    LastEvents().dialog = command;
}

template <class Event>
void Demo::AddEvent(std::vector<Event>& ofTheStart, std::vector<Event>& ofSteps, Event event)
{
    if (steps.empty()) {
        ofTheStart.push_back(event);
        return;
    }
    // This must run before the event is appended: a new entry takes the list's present size as its
    // start. The other way round, the event would fall to the step before.
    LastEvents();
    ofSteps.push_back(event);
}

void Demo::AddSeed(uint32_t seed)
{
    AddEvent(startSeeds, seeds, seed);
}

void Demo::AddOutcome(DemoOutcome outcome)
{
    AddEvent(startOutcomes, outcomes, outcome);
}

bool ParseDemo(std::string_view text, Demo* demo, int* errorLine, std::string* error)
{
    // The two error outputs are written only on failure; after success they keep what the caller
    // had in them.
    Parser parser(demo);
    if (parser.Feed(text.data(), text.size()) && parser.Finish())
        return true;
    *errorLine = parser.ProblemLine();
    *error = parser.Problem();
    return false;
}

bool ReadDemoFile(const std::string& path, Demo* demo, std::string* error)
{
    const std::string name = EscapedForMessage(path, 4096);
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        *error = name + ": cannot read: " + std::strerror(errno);
        return false;
    }
    Parser parser(demo);
    char buffer[1 << 16];
    size_t got = 0;
    bool fed = true;
    // `fed` is tested first, so reading stops at the first problem instead of going through the
    // rest of a long file.
    while (fed && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        fed = parser.Feed(buffer, got);
    // errno is saved before fclose, which may change it. A read error is reported ahead of any
    // parse problem, since the text was then incomplete.
    const int readError = std::ferror(in) ? errno : 0;
    std::fclose(in);
    if (readError != 0) {
        *error = name + ": cannot read: " + std::strerror(readError);
        return false;
    }
    if (!fed || !parser.Finish()) {
        const int line = parser.ProblemLine();
        *error = line > 0 ? name + ":" + std::to_string(line) + ": " + parser.Problem()
                          : name + ": " + parser.Problem();
        return false;
    }
    return true;
}

namespace {

// Makes the text of a demo and hands it to `take` in pieces of about 64 KB,
// so that a long demo is never held whole as text.
void MakeDemoText(const Demo& demo, std::string_view headerComment,
                  const std::function<void(std::string_view)>& take)
{
    constexpr size_t kPiece = size_t(1) << 16;
    std::string text;
    // A piece is handed over only after a whole step, so it may run past kPiece; the extra room
    // covers the usual overrun without growing the buffer.
    text.reserve(kPiece + 4096);
    AppendComment(text, headerComment);
    text += "quillmoor-demo " + std::to_string(demo.version) + "\n";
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
    // These have to stand before the first step, because the parser gives seeds and outcomes found
    // there to the start.
    AppendSeeds(text, demo.startSeeds);
    AppendOutcomes(text, demo.startOutcomes);
    for (size_t k = 0; k < demo.StepCount(); ++k) {
        const DemoStep step = demo.Step(k);
        if (step.dialog) {
            text += "dialog ";
            text += DialogActionName(step.dialog->action);
            const int arguments = DialogActionArguments(step.dialog->action);
            if (arguments > 0)
                text += ' ' + std::to_string(step.dialog->first);
            if (arguments > 1)
                text += ' ' + std::to_string(step.dialog->second);
            text += '\n';
        } else {
            text += std::to_string(step.count) + ' ' + std::to_string(step.dx) + ' ' +
                    std::to_string(step.dy);
            for (uint8_t code : step.codes)
                text += ' ' + std::to_string(code);
            text += '\n';
        }
        // Seeds are written before outcomes, whatever order they came in: the two kinds are kept
        // in separate lists, each with its own order, and nothing records how they interleaved.
        AppendSeeds(text, step.seeds);
        AppendOutcomes(text, step.outcomes);
        if (text.size() >= kPiece) {
            take(text);
            text.clear();
        }
    }
    // Hands over the rest, which also covers a demo too short to fill one piece. It may be empty
    // when the last step just filled a piece.
    take(text);
}

} // namespace

std::string FormatDemo(const Demo& demo, std::string_view headerComment)
{
    std::string text;
    MakeDemoText(demo, headerComment, [&](std::string_view piece) { text += piece; });
    return text;
}

bool WriteDemo(FILE* out, const Demo& demo, std::string_view headerComment)
{
    bool written = true;
    MakeDemoText(demo, headerComment, [&](std::string_view piece) {
        // After one failed write the later pieces are still made but no longer written. True means
        // that the stream took the bytes, which may still be in its buffer.
        written = written && std::fwrite(piece.data(), 1, piece.size(), out) == piece.size();
    });
    return written;
}

std::string SessionState(const Landscape& landscape, Engine& engine)
{
    std::string line;
    const Camera& camera = landscape.camera;
    for (float value :
         {camera.position.x, camera.position.y, camera.position.z, camera.yaw, camera.pitch}) {
        AppendFloat(line, value);
        line += ' ';
    }
    // FNV-1a over the heights' bytes: equal terrains give equal hashes.
    uint64_t hash = 14695981039346656037ull;
    // Without a heightmap the hash keeps its starting value, so the line has the same words in
    // either case. The hash runs over bytes and not values: 0.0 and -0.0 compare equal but hash
    // differently.
    if (landscape.heights) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(landscape.heights.get());
        const size_t n = landscape.SampleCount() * sizeof(float);
        for (size_t k = 0; k < n; ++k)
            hash = (hash ^ bytes[k]) * 1099511628211ull;
    }
    char hex[20];
    // Sixteen digits and the closing NUL take 17 of the 20 bytes; the padding keeps the word's
    // width fixed.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    EngineSettings settings;
    engine.GetSettings(&settings);
    line += std::string("underwater ") + (engine.underwater ? "1" : "0");
    line += " level " + std::to_string(landscape.level);
    line += std::string(" terrain ") + hex;
    line += " light-angle " + std::to_string(landscape.lightAngle);
    line += " light " + std::to_string(settings.light);
    line += " clouds " + std::to_string(settings.clouds);
    line += " fog " + std::to_string(settings.fog);
    line += " wireframe " + std::to_string(settings.wireframe);
    line += " full-screen " + std::to_string(settings.fullscreen);
    line += " api " + std::to_string(settings.api);
    line += " method " + std::to_string(engine.methodId);
    line += " wave-size ";
    AppendFloat(line, engine.waveSize);
    return line;
}

bool WriteDemoFile(const std::string& path, const Demo& demo, std::string_view headerComment,
                   std::string* error)
{
    if (path.empty()) {
        *error = "the demo file name is empty";
        return false;
    }
    platform::OutputFile file;
    if (!file.Open(path, error))
        return false;
    // A failed write returns before Commit, so the file at `path` is not replaced by a partial
    // demo.
    if (!WriteDemo(file.Stream(), demo, headerComment)) {
        *error = file.WriteError();
        return false;
    }
    return file.Commit(error);
}

void DemoRecorder::AddFrame(const platform::MouseState* mouse, const platform::KeyboardState* keys)
{
    uint8_t codes[256];
    size_t held = 0;
    if (keys) {
        // Counting upwards yields the codes in ascending order without repeats, as AddFrames
        // requires. The top bit of a key's byte marks it as held.
        for (int code = 0; code < 256; ++code)
            if ((*keys)[size_t(code)] & 0x80)
                codes[held++] = uint8_t(code);
    }
    // The seeds of a step are handed out in order to its frames, so a frame
    // joins the step before it even when that step took seeds.
    demo.AddFrames(1, mouse ? mouse->lX : 0, mouse ? mouse->lY : 0,
                   std::span<const uint8_t>(codes, held), DemoJoin::Always);
}

// The answer is noted once it is known, and goes to the step recorded last, or to the start when
// there is none yet.
bool ViewerRecording::NotingDialogs::AskYesNo(std::string_view text, std::string_view caption,
                                              bool warning)
{
    const bool yes = target.AskYesNo(text, caption, warning);
    recorder.AddOutcome(yes ? DemoOutcome::AnswerYes : DemoOutcome::AnswerNo);
    return yes;
}

bool ViewerRecording::NotingWindowOf::EnterFullScreenMode()
{
    const bool granted = target.EnterFullScreenMode();
    recorder.AddOutcome(granted ? DemoOutcome::FullScreenGranted : DemoOutcome::FullScreenRefused);
    return granted;
}

platform::Window& ViewerRecording::NotingWindow(platform::Window& target)
{
    // The wrapper lives in a member, so the reference stays good only until the next call, which
    // destroys it and builds another.
    window.emplace(target, recorder);
    return *window;
}

// The callbacks set in Begin capture this object, so they must be gone before its members are. If
// Finish was not called, the shell must still exist here, as its callback is cleared through it.
ViewerRecording::~ViewerRecording()
{
    StopNoting();
}

bool ViewerRecording::Open(std::string* error)
{
    if (path.empty()) {
        *error = "the demo file name is empty";
        return false;
    }
    return output.Open(path, error);
}

void ViewerRecording::Begin(Shell& live, bool exampleTerrain)
{
    shell = &live;
    // Saved before any new override is set, so that StartDone can put the caller's value back.
    previousOverride = CurrentSeedOverride();
    if (!exampleTerrain) {
        const uint32_t seed = previousOverride.value_or(platform::TickClock().Milliseconds());
        // The recorder is replaced before the callbacks below are installed, since this drops all
        // it has noted. It stays the same object, so a window wrapper made earlier still refers to
        // it.
        recorder = DemoRecorder(seed);
        SetSeedOverride(seed);
    }
    live.onDialogCommand = [this](const DialogCommand& command) {
        recorder.AddDialogCommand(command);
    };
    SetSeedObserver([this](uint32_t seed) { recorder.AddSeed(seed); });
    // The boxes in use are wrapped before they are replaced, so questions still reach them through
    // the wrapper.
    dialogs.emplace(platform::MessageBoxes(), recorder);
    previousDialogs = platform::SetMessageBoxes(&*dialogs);
}

void ViewerRecording::StartDone()
{
    SetSeedOverride(previousOverride);
}

// `shell` doubles as the mark that noting is on, so a second call, such as the destructor's after
// Finish, does nothing.
void ViewerRecording::StopNoting()
{
    if (!shell)
        return;
    shell->onDialogCommand = nullptr;
    SetSeedObserver(nullptr);
    // The former boxes go back before the wrapper is destroyed, so the platform is not left with a
    // pointer to a dead object. The window wrapper stays, as the shell may still be using it.
    platform::SetMessageBoxes(previousDialogs);
    dialogs.reset();
    shell = nullptr;
}

bool ViewerRecording::Finish(std::string_view endComment)
{
    // Noting ends first, so the demo does not change while it is being written.
    StopNoting();
    std::string end;
    AppendComment(end, endComment);
    std::string error;
    // Without an opened stream nothing below is attempted, and the reason is still printed at the
    // end.
    bool written = output.Stream() != nullptr;
    if (!written)
        error = "cannot write " + path + ": the output was not opened";
    if (written &&
        (!WriteDemo(output.Stream(), recorder.Recorded(),
                    "Recorded by quillmoor --record: every frame's input, every seed taken from\n"
                    "the clock, every command of the options dialog, every answer to a question\n"
                    "and whether the display gave the full-screen mode, so that a replay\n"
                    "(quillmoor-tool timedemo or render --demo) reaches the same state.") ||
         std::fwrite(end.data(), 1, end.size(), output.Stream()) != end.size())) {
        error = output.WriteError();
        written = false;
    }
    // Commit comes only after both the demo and the closing comment went through. A failure at any
    // point ends in the one message below.
    if (written)
        written = output.Commit(&error);
    if (!written)
        std::fprintf(stderr, "quillmoor: the recording is lost: %s\n", error.c_str());
    return written;
}
