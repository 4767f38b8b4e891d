#pragma once

#include "app/Demo.h"
#include "app/Shell.h"
#include "landscape/Landscape.h"
#include "platform/Clock.h"
#include "platform/ForwardingWindow.h"
#include "platform/Headless.h"
#include "tool/ToolOptions.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tool {

// A replay's answers to questions and to full-screen requests: a step's
// recorded ones in order, past them the tool's own (No; the headless window,
// which grants full screen). Installed as the message boxes while it lives;
// messages go on to the tool's boxes.
class ReplayedOutcomes final : public platform::Dialogs {
public:
    explicit ReplayedOutcomes(platform::Dialogs& fallback);
    ~ReplayedOutcomes() override;
    ReplayedOutcomes(const ReplayedOutcomes&) = delete;
    ReplayedOutcomes& operator=(const ReplayedOutcomes&) = delete;

    // The outcomes of the step about to run (the previous step's are dropped).
    void Use(std::span<const DemoOutcome> outcomes);
    void ShowMessage(std::string_view text, std::string_view caption) override
    {
        fallback.ShowMessage(text, caption);
    }
    bool AskYesNo(std::string_view text, std::string_view caption, bool warning) override;
    // The recorded result of the next full-screen request, if there is one.
    std::optional<bool> NextFullScreen();

private:
    platform::Dialogs& fallback;
    platform::Dialogs* previous = nullptr;
    std::vector<bool> answers;
    std::vector<bool> fullScreen;
    size_t nextAnswer = 0;
    size_t nextFullScreen = 0;
};

// The session's window: the headless one, refusing a full-screen request
// where the recording says the display refused it.
class ReplayedWindow final : public platform::ForwardingWindow {
public:
    ReplayedWindow(platform::Window& target, ReplayedOutcomes& outcomes)
        : ForwardingWindow(target), outcomes(outcomes)
    {}
    bool EnterFullScreenMode() override;

private:
    ReplayedOutcomes& outcomes;
};

// One headless run of the viewer's shell: the real main-loop step on a real
// engine in a headless window, on the simulated clock (0 at start, 16 ms more
// as each frame begins, before its input), with message boxes on standard
// error. Only one session may exist at a time: it installs the process-wide
// clock, message boxes and seed override.
class RenderSession {
public:
    RenderSession();
    ~RenderSession();
    RenderSession(const RenderSession&) = delete;
    RenderSession& operator=(const RenderSession&) = delete;

    // Starts the shell (the viewer's OpenGL + quad-tree start with its first
    // terrain, every clock seed replaced by `seed` when given), switches to
    // the chosen engine, makes the terrain (the example terrain when `seed` is
    // none), applies the settings through the engine's toggles, then the
    // camera. False with *error set when an engine or the terrain could not
    // be had.
    bool Start(const EngineChoice& choice, std::optional<uint32_t> seed,
               const std::optional<DemoCamera>& camera, std::string* error);
    // The same on a demo's terrain and camera; the shell's start takes the
    // demo's start seeds.
    bool Start(const EngineChoice& choice, const Demo& demo, std::string* error);

    // Replays the demo's steps in order, each with its own seeds, answers and
    // full-screen results: its frames
    // through Frame, its dialog commands through the shell. `beforeFrame` and
    // `afterFrame` run around every frame with the frame's index from 0.
    // Stops after a frame in which Escape was held; returns the number of
    // frames replayed.
    using FrameHook = std::function<void(int64_t frame)>;
    int64_t Replay(const Demo& demo, const FrameHook& beforeFrame = {},
                   const FrameHook& afterFrame = {});

    // Sets ground position and angles, then UpdateCamera (which clamps them).
    void PlaceCamera(const DemoCamera& camera);

    // One pass of the frame loop with this input: the clock moves on 16 ms,
    // then mouse look, the held keys in ascending order, and the frame.
    void Frame(const DemoStep& input);

    // Escape was held: the viewer would have quit after that frame.
    bool QuitRequested() const { return shell && shell->quitRequested; }

    platform::Picture Capture() { return window->Capture(); }
    Landscape& GetLandscape() { return landscape; }
    Engine& GetEngine() { return *shell->engine(); }

private:
    ToolDialogs dialogs;
    ReplayedOutcomes outcomes{dialogs};
    platform::SimulatedClock clock;
    Landscape landscape;
    std::unique_ptr<platform::HeadlessWindow> window;
    std::unique_ptr<ReplayedWindow> shellWindow;
    std::unique_ptr<Shell> shell;
    std::vector<uint32_t> startSeeds;
    std::vector<DemoOutcome> startOutcomes;
};

// The trace line of the state after one frame, ending in a newline: frame
// index, camera x, camera y, eye height, yaw, pitch (each %.9g), underwater
// (0/1), level and the patch meshes drawn in that frame, tab-separated.
std::string TraceLine(int64_t frame, const Landscape& landscape, const Engine& engine);

// Reads the demo of --demo (or of timedemo) and reconciles its terrain line
// with --example / --seed given on the command line: the two must agree.
bool LoadDemo(const std::string& path, const TerrainOptions& terrain, Demo* demo,
              std::string* error);

} // namespace tool
