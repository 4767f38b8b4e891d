/*
 * Runs the viewer's shell on a simulated clock in a headless window, so that a recorded demo can
 * be replayed frame by frame. A start fixes the seed, builds window and shell, switches to the
 * chosen engine and applies the settings; the replay comes after it. A step's seeds and outcomes
 * are queued before it runs and emptied after it, and the shell reaches the outcomes through the
 * message boxes and the wrapped window. Clock, seed override and message boxes are process-wide
 * and are undone when the session ends.
 */
#include "tool/RenderSession.h"

#include "engine/Seed.h"

namespace tool {
namespace {

// Nine significant digits are enough to read back the same float, and the longest such text fits
// the buffer.
void AppendFloat(std::string& line, float value)
{
    char buffer[32];
    const int length = std::snprintf(buffer, sizeof buffer, "%.9g", double(value));
    line.append(buffer, size_t(length));
}

} // namespace

ReplayedOutcomes::ReplayedOutcomes(platform::Dialogs& fallback) : fallback(fallback)
{
    previous = platform::SetMessageBoxes(this);
}

ReplayedOutcomes::~ReplayedOutcomes()
{
    platform::SetMessageBoxes(previous);
}

void ReplayedOutcomes::Use(std::span<const DemoOutcome> recorded)
{
    answers.clear();
    fullScreen.clear();
    nextAnswer = 0;
    nextFullScreen = 0;
    // Two separate queues, since questions and full-screen requests are met independently: No,
    // Granted, Yes gives answers {false, true} and fullScreen {true}.
    for (DemoOutcome outcome : recorded) {
        switch (outcome) {
        case DemoOutcome::AnswerNo:
        case DemoOutcome::AnswerYes:
            answers.push_back(outcome == DemoOutcome::AnswerYes);
            break;
        case DemoOutcome::FullScreenRefused:
        case DemoOutcome::FullScreenGranted:
            fullScreen.push_back(outcome == DemoOutcome::FullScreenGranted);
            break;
        }
    }
}

bool ReplayedOutcomes::AskYesNo(std::string_view text, std::string_view caption, bool warning)
{
    if (nextAnswer < answers.size()) {
        fallback.ShowMessage(text, caption);
        return answers[nextAnswer++];
    }
    return fallback.AskYesNo(text, caption, warning);
}

std::optional<bool> ReplayedOutcomes::NextFullScreen()
{
    if (nextFullScreen < fullScreen.size())
        return fullScreen[nextFullScreen++];
    return std::nullopt;
}

bool ReplayedWindow::EnterFullScreenMode()
{
    // A request uses up one recorded result even when it was granted; only a refusal ends here,
    // while a grant or an empty queue leaves the decision to the wrapped window.
    const std::optional<bool> recorded = outcomes.NextFullScreen();
    if (recorded && !*recorded)
        return false;
    return target.EnterFullScreenMode();
}

RenderSession::RenderSession()
{
    platform::SetTickClock(&clock);
}

RenderSession::~RenderSession()
{
    // The engine goes before its window, and both before the clock.
    shell.reset();
    shellWindow.reset();
    window.reset();
    SetSeedOverride(std::nullopt);
    platform::SetTickClock(nullptr);
}

bool RenderSession::Start(const EngineChoice& choice, const Demo& demo, std::string* error)
{
    // Kept in members because the other overload queues them for the shell's start; called
    // directly, it finds them empty unless a demo was started before.
    startSeeds = demo.startSeeds;
    startOutcomes = demo.startOutcomes;
    return Start(choice, demo.seed, demo.camera, error);
}

bool RenderSession::Start(const EngineChoice& choice, std::optional<uint32_t> seed,
                          const std::optional<DemoCamera>& camera, std::string* error)
{
    if (!CheckEngineChoice(choice, error))
        return false;
    SetSeedOverride(seed);
    window = platform::MakeHeadlessWindow();
    if (!window) {
        *error = "no headless window";
        return false;
    }
    shellWindow = std::make_unique<ReplayedWindow>(*window, outcomes);
    shell = std::make_unique<Shell>(landscape, shellWindow.get());
    // The viewer's start: OpenGL with the quad-tree method and the first
    // terrain (with --seed exactly the one a demo recorded with that seed
    // began on).
    SetQueuedSeeds(startSeeds);
    outcomes.Use(startOutcomes);
    const bool started = shell->Start(!seed);
    // Cleared before the result is tested, so leftovers do not reach the engine switch and a
    // failed start drops them too.
    SetQueuedSeeds({});
    outcomes.Use({});
    if (!started || dialogs.shown != 0) {
        *error = "the OpenGL engine did not start";
        return false;
    }
    // The start already gave OpenGL with the quad tree; any other choice needs a switch, whose
    // success is judged by asking the engine what it now is.
    if (choice.api != kOpenGL || choice.method != kQuadTree) {
        shell->SwitchEngine(choice.api, choice.method);
        EngineSettings settings;
        shell->engine()->GetSettings(&settings);
        if (dialogs.shown != 0 || settings.api != choice.api ||
            shell->engine()->methodId != choice.method) {
            *error = std::string("the ") + ApiName(choice.api) + " engine with the " +
                     MethodName(choice.method) + " method did not start";
            return false;
        }
    }
    if (dialogs.shown != 0 || !landscape.heights) {
        *error = "the terrain could not be made";
        return false;
    }

    // Fetched after the switch, so it is the engine now in use. The toggles flip state, hence the
    // tests: with fog already off, noFog would otherwise turn it on.
    Engine& engine = *shell->engine();
    if (choice.noClouds && engine.cloudsOn)
        landscape.ToggleCloudsCmd();
    if (choice.noFog && engine.fogOn)
        engine.ToggleFog();
    if (choice.noLight && engine.lightOn)
        engine.ToggleLight();
    if (choice.wireframe)
        engine.ToggleWireframe();
    // A difference is passed: a wanted angle of 90 with 30 in force gives 60.
    if (choice.lightAngle)
        landscape.ChangeLightAngle(*choice.lightAngle - landscape.lightAngle);
    if (camera)
        PlaceCamera(*camera);
    if (dialogs.shown != 0) {
        *error = "the settings could not be applied";
        return false;
    }
    return true;
}

void RenderSession::PlaceCamera(const DemoCamera& camera)
{
    landscape.camera.position.x = camera.x;
    landscape.camera.position.y = camera.y;
    landscape.camera.yaw = camera.yaw;
    landscape.camera.pitch = camera.pitch;
    landscape.UpdateCamera();
}

void RenderSession::Frame(const DemoStep& input)
{
    clock.Advance(16);
    platform::MouseState mouse;
    mouse.lX = input.dx;
    mouse.lY = input.dy;
    platform::KeyboardState keys{};
    for (uint8_t code : input.codes)
        keys[code] = 0x80;
    shell->Frame(&mouse, &keys);
}

int64_t RenderSession::Replay(const Demo& demo, const FrameHook& beforeFrame,
                              const FrameHook& afterFrame)
{
    int64_t frames = 0;
    for (size_t index = 0; index < demo.StepCount(); ++index) {
        const DemoStep step = demo.Step(index);
        if (QuitRequested())
            break;
        // Queued once for the whole step, so its dialog command and all its frames draw on the
        // same lists in turn.
        SetQueuedSeeds(step.seeds);
        outcomes.Use(step.outcomes);
        if (step.dialog)
            shell->RunDialogCommand(*step.dialog);
        // A quit during the dialog command skips the step's frames; after one during a frame, the
        // after hook still runs and the frame is counted.
        for (int32_t k = 0; k < step.count && !QuitRequested(); ++k) {
            if (beforeFrame)
                beforeFrame(frames);
            Frame(step);
            if (afterFrame)
                afterFrame(frames);
            ++frames;
        }
        SetQueuedSeeds({});
        outcomes.Use({});
    }
    return frames;
}

std::string TraceLine(int64_t frame, const Landscape& landscape, const Engine& engine)
{
    std::string line = std::to_string(frame);
    const Camera& camera = landscape.camera;
    for (float value :
         {camera.position.x, camera.position.y, camera.position.z, camera.yaw, camera.pitch}) {
        line += '\t';
        AppendFloat(line, value);
    }
    line += '\t';
    line += engine.underwater ? '1' : '0';
    line += '\t';
    line += std::to_string(landscape.level);
    line += '\t';
    line += std::to_string(engine.patchesDrawn);
    line += '\n';
    return line;
}

bool LoadDemo(const std::string& path, const TerrainOptions& terrain, Demo* demo,
              std::string* error)
{
    if (!ReadDemoFile(path, demo, error))
        return false;
    // With neither option nothing can disagree. --seed 7 rejects a demo with seed 9 or with none;
    // --example rejects a demo that has a seed.
    const bool disagrees = (terrain.example && demo->seed) ||
                           (terrain.seed && (!demo->seed || *demo->seed != *terrain.seed));
    if (disagrees) {
        *error = path + ": the demo's terrain line disagrees with " +
                 (terrain.example ? std::string("--example")
                                  : "--seed " + std::to_string(*terrain.seed));
        return false;
    }
    return true;
}

} // namespace tool
