#pragma once

#include "app/DialogCommand.h"
#include "platform/Dialogs.h"
#include "platform/ForwardingWindow.h"
#include "platform/Input.h"
#include "platform/OutputFile.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Input scripts ("demos"): the terrain to start from, an optional camera, and
// what the main loop read in every frame, run-length coded. The viewer records
// them (quillmoor --record); quillmoor-tool replays them.
//
// Text form, one item a line: '#' starts a comment anywhere on a line; blank
// lines are ignored; a UTF-8 byte-order mark at the very start is skipped.
//   quillmoor-demo V          the version: 1 or 2
//   terrain example           the start's terrain: ExampleTerrain, or
//   terrain seed N            NewTerrain with every clock seed N (0..4294967295)
//   camera X Y YAW PITCH      optional, directly after the terrain line: ground
//                             position and angles, set after the terrain is made
//   COUNT DX DY [SCANCODE ...]
//                             COUNT >= 1 frames: the mouse moves by (DX, DY) and
//                             the scan codes 0..255 are held (a set: repeats
//                             count once)
// Version 2 adds what a session needs to replay exactly:
//   seed N                    a seed taken from the clock by the step on the line
//                             before (its frames, or its dialog command), in the
//                             order they were taken; before the first step: by
//                             the start (the first engine's bubbles, the first
//                             terrain)
//   answer yes|no             the answer to a question the step on the line
//                             before asked (or the start), in order
//   full-screen-mode granted|refused
//                             whether the display gave that step the 800 x 600
//                             full-screen mode it asked for, in order
//   dialog ACTION [N [N]]     a command of the options dialog run between two
//                             frames (DialogActionName: repaint, remake-level,
//                             new-terrain, example-terrain, light-angle DELTA,
//                             toggle-clouds, toggle-fog, full-screen,
//                             toggle-light, toggle-wireframe, level-up,
//                             level-down, switch-engine API METHOD)
// A replay hands every step its own seeds, answers and full-screen results; a
// step that takes more seeds than it was given (and every seed of a version 1
// demo) gets the terrain line's seed, or the clock's for the example terrain;
// a question without a recorded answer is answered No, a full-screen request
// without a recorded result is granted.
//
// Not recorded: what the graphics driver can do (whether OpenGL starts, which
// extensions it offers; a replay runs where OpenGL starts with occlusion
// queries), and the clock readings that only change pictures (the rate text,
// the Waving mode's time).

inline constexpr int kDemoVersion = 2;

// What a step was told from outside the program (version 2).
enum class DemoOutcome : uint8_t { AnswerNo, AnswerYes, FullScreenRefused, FullScreenGranted };

// How Demo::AddFrames treats a last step of frames with the same input.
enum class DemoJoin : uint8_t {
    Never,        // the frames are a step of their own
    UnlessEvents, // they join it unless it took seeds or was given outcomes
                  // (a line of text: what follows a line is that line's own)
    Always,       // they join it (a recording: what a frame takes belongs to
                  // its step, whose seeds are handed out to its frames in order)
};

// One step of a demo as Demo::Step hands it out: COUNT frames with the same
// mouse motion and held keys, or one command of the options dialog. The
// spans point into the demo and stay valid while it is not changed.
struct DemoStep {
    int32_t count = 1; // 0 for a dialog command
    int32_t dx = 0;
    int32_t dy = 0;
    std::span<const uint8_t> codes; // ascending, no repeats
    // The clock seeds the step took, in order (version 2).
    std::span<const uint32_t> seeds;
    std::optional<DialogCommand> dialog;
    // The answers and full-screen results the step was given, in order.
    std::span<const DemoOutcome> outcomes;
};

// Ground position and angles set after the terrain is made.
struct DemoCamera {
    float x = 0;
    float y = 0;
    float yaw = 0;
    float pitch = 0;
};

// A demo in memory. A long recording has millions of steps, nearly all of
// them frames with one of a few sets of held keys and nothing else, so a step
// is held in 16 bytes: its count and motion, and the index of its key set in
// a table of the distinct sets. The rare rest (seeds, outcomes, a dialog
// command) lives in side tables, found through a bit of the step.
class Demo {
public:
    Demo();

    int version = kDemoVersion;
    std::optional<uint32_t> seed; // "terrain seed N"; none for the example terrain
    std::optional<DemoCamera> camera;
    std::vector<uint32_t> startSeeds;       // the seeds the start took (version 2)
    std::vector<DemoOutcome> startOutcomes; // what the start was told (version 2)

    size_t StepCount() const { return steps.size(); }
    // Constant time for a step of frames alone, logarithmic in the number of
    // steps with seeds, outcomes or a dialog command otherwise.
    DemoStep Step(size_t index) const;
    int64_t FrameCount() const { return frames; }

    // Appends `count` >= 1 frames (at most 2147483647) of this motion with
    // these scan codes held (ascending, no repeats), as a step of their own or
    // joined to the last one as `join` says.
    void AddFrames(int32_t count, int32_t dx, int32_t dy, std::span<const uint8_t> codes,
                   DemoJoin join = DemoJoin::Never);
    void AddDialogCommand(const DialogCommand& command);
    // A seed the last step took, or the start before any step.
    void AddSeed(uint32_t seed);
    // An answer or full-screen result the last step (or the start) was given.
    void AddOutcome(DemoOutcome outcome);

private:
    static constexpr uint32_t kEventsBit = 0x80000000u;

    struct Packed {
        int32_t count;
        int32_t dx;
        int32_t dy;
        uint32_t keys; // the key set's index, with kEventsBit when it has events
    };
    static_assert(sizeof(Packed) == 16);
    // The seeds, outcomes and dialog command of one step: its seeds run from
    // firstSeed to the next entry's (or the end of `seeds`), and so on.
    struct Events {
        size_t step;
        size_t firstSeed;
        size_t firstOutcome;
        std::optional<DialogCommand> dialog;
    };

    uint32_t KeySet(std::span<const uint8_t> codes);
    std::span<const uint8_t> KeyCodes(uint32_t set) const;
    Events& LastEvents();
    // Appends to the start's list before any step, else to the last step's.
    template <class Event>
    void AddEvent(std::vector<Event>& ofTheStart, std::vector<Event>& ofSteps, Event event);

    std::deque<Packed> steps;      // a deque: a long demo grows without copying what it holds
    std::vector<uint8_t> keyCodes; // every distinct key set's codes, one after another
    std::vector<uint32_t> keyEnds; // where set k ends in keyCodes (it starts where k - 1 ends)
    std::unordered_map<std::string, uint32_t> keySets; // a set's codes as bytes -> its index
    uint32_t lastKeySet = 0;    // the set the last AddFrames used, tried first
    std::vector<Events> events; // by step, ascending
    std::vector<uint32_t> seeds;
    std::vector<DemoOutcome> outcomes;
    int64_t frames = 0;
};
// Parses the text of a demo. On failure returns false with *errorLine set to
// the 1-based line of the problem (0 when it concerns the whole text) and
// *error naming it. Time is linear in the text and memory does not grow with
// the length of a line.
bool ParseDemo(std::string_view text, Demo* demo, int* errorLine, std::string* error);

// Reads and parses a file as it streams in; *error is one line "FILE:LINE:
// problem" (or "FILE: problem" for a file that cannot be read).
bool ReadDemoFile(const std::string& path, Demo* demo, std::string* error);

// The text of a demo, which ParseDemo reads back to the same record. Floats
// are written with %.9g, so they come back bit for bit.
std::string FormatDemo(const Demo& demo, std::string_view headerComment = {});
// The same text written to `out` as it is made; false when a write fails.
bool WriteDemo(FILE* out, const Demo& demo, std::string_view headerComment = {});

// Writes the text under a temporary name beside `path` and renames it over
// `path`, so that the file appears whole or not at all.
bool WriteDemoFile(const std::string& path, const Demo& demo, std::string_view headerComment,
                   std::string* error);

// A message's copy of text read from a file: control bytes and bytes above
// 0x7E written as \xNN, at most `limit` bytes kept (then "...").
std::string EscapedForMessage(std::string_view text, size_t limit = 40);

// Collects the steps of a run as the main loop reads them.
class DemoRecorder {
public:
    explicit DemoRecorder(std::optional<uint32_t> seed) { demo.seed = seed; }

    // One frame's reads; a null argument is a failed read, which gives no
    // motion or no held keys, as the main loop then skips that step.
    void AddFrame(const platform::MouseState* mouse, const platform::KeyboardState* keys);
    // A command of the options dialog, before it runs.
    void AddDialogCommand(const DialogCommand& command) { demo.AddDialogCommand(command); }
    // A seed taken from the clock by the last step (before any: by the start).
    void AddSeed(uint32_t seed) { demo.AddSeed(seed); }
    // An answer or full-screen result the last step (or the start) was given.
    void AddOutcome(DemoOutcome outcome) { demo.AddOutcome(outcome); }

    const Demo& Recorded() const { return demo; }

private:
    Demo demo;
};

class Engine;
class Landscape;
class Shell;

// The state a session is in, as one line of words: camera x, y, eye height,
// yaw and pitch (%.9g), underwater, level, a hash of the heightmap, light
// angle, the settings, API and method numbers, wave size. The viewer ends its
// recordings with it and quillmoor-tool timedemo prints it, so that a replay
// can be checked against the session it replays.
std::string SessionState(const Landscape& landscape, Engine& engine);

// The viewer's --record: the output is opened when the viewer starts (so that
// a path that cannot be written is found before the window opens) and
// written when it ends. Every seed taken from the clock and every command of
// the options dialog goes into the demo, so that it replays exactly.
class ViewerRecording {
public:
    explicit ViewerRecording(std::string path) : path(std::move(path)) {}
    ~ViewerRecording();
    ViewerRecording(const ViewerRecording&) = delete;
    ViewerRecording& operator=(const ViewerRecording&) = delete;

    // Creates the output's temporary file; false with *error set.
    bool Open(std::string* error);
    // The window to give the shell: `window` itself, with the display's
    // answers to full-screen requests noted. Lives as long as the recording.
    platform::Window& NotingWindow(platform::Window& window);
    // Before the shell starts: the first terrain is the example terrain, or a
    // new one made with every clock seed at one value (the override when one
    // is set, else a value read from the clock now), so that the demo can
    // name it as "terrain seed N". Notes the shell's dialog commands, every
    // clock seed and every question's answer from here on.
    void Begin(Shell& shell, bool exampleTerrain);
    // The first terrain is made: seeds come from where they came before.
    void StartDone();
    void AddFrame(const platform::MouseState* mouse, const platform::KeyboardState* keys)
    {
        recorder.AddFrame(mouse, keys);
    }
    // Writes the demo, ending with `endComment` as a comment; false after one
    // line on standard error naming the reason.
    bool Finish(std::string_view endComment = {});

private:
    // The message boxes in use, with the answers to questions noted.
    class NotingDialogs final : public platform::Dialogs {
    public:
        NotingDialogs(platform::Dialogs& target, DemoRecorder& recorder)
            : target(target), recorder(recorder)
        {}
        void ShowMessage(std::string_view text, std::string_view caption) override
        {
            target.ShowMessage(text, caption);
        }
        bool AskYesNo(std::string_view text, std::string_view caption, bool warning) override;

    private:
        platform::Dialogs& target;
        DemoRecorder& recorder;
    };
    class NotingWindowOf final : public platform::ForwardingWindow {
    public:
        NotingWindowOf(platform::Window& target, DemoRecorder& recorder)
            : ForwardingWindow(target), recorder(recorder)
        {}
        bool EnterFullScreenMode() override;

    private:
        DemoRecorder& recorder;
    };

    void StopNoting();

    std::string path;
    platform::OutputFile output;
    std::optional<uint32_t> previousOverride;
    Shell* shell = nullptr;
    DemoRecorder recorder{std::nullopt};
    std::optional<NotingDialogs> dialogs;
    platform::Dialogs* previousDialogs = nullptr;
    std::optional<NotingWindowOf> window;
};
