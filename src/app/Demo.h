#pragma once

#include "platform/Input.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Input scripts ("demos"): the terrain to start from, an optional camera, and
// the mouse motion and held scan codes of every frame, run-length coded. The
// viewer records them (quillmoor --record); quillmoor-tool replays them.
//
// Text form: '#' starts a comment anywhere on a line; blank lines are
// ignored. The first line is "quillmoor-demo 1"; the second "terrain example"
// or "terrain seed N"; an optional "camera X Y YAW PITCH" may follow directly;
// every further line is "COUNT DX DY [SCANCODE ...]" with COUNT >= 1 and scan
// codes 0..255 (a set: repeats count once).

// COUNT frames with the same mouse motion and held keys.
struct DemoRun {
    int32_t count = 1;
    int32_t dx = 0;
    int32_t dy = 0;
    std::vector<uint8_t> codes; // ascending, no repeats

    bool SameInput(const DemoRun& other) const
    {
        return dx == other.dx && dy == other.dy && codes == other.codes;
    }
};

// Ground position and angles set after the terrain is made.
struct DemoCamera {
    float x = 0;
    float y = 0;
    float yaw = 0;
    float pitch = 0;
};

struct Demo {
    std::optional<uint32_t> seed; // "terrain seed N"; none for the example terrain
    std::optional<DemoCamera> camera;
    std::vector<DemoRun> runs;

    int64_t FrameCount() const;
};

// Parses the text of a demo. On failure returns false with *errorLine set to
// the 1-based line of the problem (0 when it concerns the whole text) and
// *error naming it.
bool ParseDemo(std::string_view text, Demo* demo, int* errorLine, std::string* error);

// Reads and parses a file; *error is one line "FILE:LINE: problem" (or
// "FILE: problem" for a file that cannot be read).
bool ReadDemoFile(const std::string& path, Demo* demo, std::string* error);

// The text of a demo, which ParseDemo reads back to the same record. Floats
// are written with %.9g, so they come back bit for bit.
std::string FormatDemo(const Demo& demo, std::string_view headerComment = {});

// Writes the text under a temporary name beside `path` and renames it over
// `path`, so that the file appears whole or not at all.
bool WriteDemoFile(const std::string& path, const Demo& demo, std::string_view headerComment,
                   std::string* error);

// Collects the frames of a run as the main loop reads them.
class DemoRecorder {
public:
    explicit DemoRecorder(std::optional<uint32_t> seed) { demo.seed = seed; }

    // One frame's reads; a null argument is a failed read, which gives no
    // motion or no held keys, as the main loop then skips that step.
    void AddFrame(const platform::MouseState* mouse, const platform::KeyboardState* keys);

    const Demo& Recorded() const { return demo; }

private:
    Demo demo;
};

// The viewer's --record: the first terrain is made with every clock seed set
// to one value N read from the clock at start (the five fills of a start
// normally read the same millisecond anyway), so that the demo can name it as
// "terrain seed N"; later commands take their seeds from the clock as always.
class ViewerRecording {
public:
    // Reads N and holds every clock seed at it until StartDone.
    explicit ViewerRecording(std::string path);
    // The first terrain is made: seeds come from the clock again.
    void StartDone();
    void AddFrame(const platform::MouseState* mouse, const platform::KeyboardState* keys)
    {
        recorder.AddFrame(mouse, keys);
    }
    // Writes the demo; false after one line on standard error.
    bool Finish();

private:
    std::string path;
    uint32_t seed;
    DemoRecorder recorder;
};
