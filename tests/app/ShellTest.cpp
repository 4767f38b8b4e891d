// The shell on the real engines: headless OpenGL on Mesa and the software
// device, with scripted message boxes and input.

#include "app/Shell.h"

#include "device9/Direct3D9.h"
#include "engine/FrameCounter.h"
#include "landscape/Landscape.h"
#include "platform/Clock.h"
#include "platform/Headless.h"
#include "platform/ScriptedDialogs.h"

#include <cmath>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr const char* kShaderRefusal =
    "I couldn't complete the OpenGL shader section because my graphics card wasn't compatible.  "
    "However, the basic code is there and commented out.";

// Scan codes of the keys used here.
enum : int {
    kKeyEquals = 13,
    kKeyW = 17,
    kKeyO = 24,
    kKeyL = 38,
    kKeyI = 23,
    kKeyF = 33,
    kKeyG = 34,
    kKeyX = 45,
    kKeyQ = 16,
    kKeyU = 22,
    kKeyEscape = 1,
    kKeySpace = 57,
    kKeyUp = 200,
};

// Runs a real shell with scripted boxes, a simulated clock and a headless window. Members are
// destroyed from last to first, so the shell goes before the landscape and window it was built on.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Boxes, clock and failure switches outlive a single test, so they are set before Start
        // can use them and undone in TearDown.
        platform::SetMessageBoxes(&dialogs);
        platform::SetTickClock(&clock);
        device9::testing::SetFailures(0);
        window = platform::MakeHeadlessWindow();
        shell = std::make_unique<Shell>(landscape, window.get());
        ASSERT_TRUE(shell->Start());
        // Level 3 keeps every frame and mesh build cheap.
        landscape.LevelDown();
        landscape.LevelDown();
        ASSERT_EQ(landscape.GetLevel(), 3);
        // The counter is process-wide: start every test well away from the
        // repeat window of a first key press (ticks 2).
        shell->engine()->frameCounter->ticks = 1000;
    }

    void TearDown() override
    {
        // The shell goes first, while the clock and boxes it may call are still installed.
        shell.reset();
        device9::testing::SetFailures(0);
        platform::SetTickClock(nullptr);
        platform::SetMessageBoxes(nullptr);
    }

    // One pass of the frame loop with these keys held and no mouse motion.
    void Frame(std::initializer_list<int> held)
    {
        // Every key starts as up, and 0x80 marks one as held. A key left out of `held` thus counts
        // as released in this frame, which re-arms a guarded key.
        platform::KeyboardState keys{};
        for (int code : held)
            keys[size_t(code)] = 0x80;
        platform::MouseState mouse;
        clock.Advance(16);
        shell->Frame(&mouse, &keys);
    }

    EngineSettings Settings()
    {
        EngineSettings settings;
        shell->engine()->GetSettings(&settings);
        return settings;
    }

    platform::ScriptedDialogs dialogs;
    platform::SimulatedClock clock;
    std::unique_ptr<platform::HeadlessWindow> window;
    Landscape landscape;
    std::unique_ptr<Shell> shell;
};

TEST_F(ShellTest, StartsWithOpenGLQuadTreeAtLevelFive)
{
    // SetUp went down to 3; a fresh shell shows level 5 on OpenGL with the quad tree.
    Landscape fresh;
    auto other = platform::MakeHeadlessWindow();
    // The fixture's shell ends before the second one starts, so their engines do not run side by
    // side. TearDown then resets an empty pointer, which is allowed.
    shell.reset();
    Shell started(fresh, other.get());
    ASSERT_TRUE(started.Start());
    EXPECT_EQ(fresh.GetLevel(), 5);
    EngineSettings settings;
    started.engine()->GetSettings(&settings);
    EXPECT_EQ(settings.api, kOpenGL);
    EXPECT_EQ(started.engine()->methodId, kQuadTree);
    EXPECT_EQ(fresh.engine, started.engine());
    EXPECT_TRUE(dialogs.shown.empty());
}

// From level 3 the first frame gives 4, and two more held frames leave it there. The empty frame
// is the release, without which the last press would be one more repeat and not reach 5.
TEST_F(ShellTest, HeldLevelKeyActsOnceAndAgainAfterRelease)
{
    Frame({kKeyEquals});
    EXPECT_EQ(landscape.GetLevel(), 4);
    Frame({kKeyEquals});
    Frame({kKeyEquals});
    EXPECT_EQ(landscape.GetLevel(), 4);
    Frame({});
    Frame({kKeyEquals});
    EXPECT_EQ(landscape.GetLevel(), 5);
}

// One held guarded key acts once, but two held together act in every frame: over four frames light
// and fog each flip four times. The old values are read again in each pass because the pass
// changes them.
TEST_F(ShellTest, TwoGuardedKeysHeldTogetherToggleEveryFrame)
{
    for (int frame = 0; frame < 4; ++frame) {
        const uint8_t light = shell->engine()->lightOn;
        const uint8_t fog = shell->engine()->fogOn;
        Frame({kKeyO, kKeyL});
        EXPECT_NE(shell->engine()->lightOn, light) << "frame " << frame;
        EXPECT_NE(shell->engine()->fogOn, fog) << "frame " << frame;
    }
}

// The command is sent directly, so the counter is exactly 2 when the key arrives. At that count a
// first press is dropped as a repeat, which the 1000 in SetUp keeps away from other tests.
TEST_F(ShellTest, FirstPressAtTickTwoIsTakenAsRepeat)
{
    shell->engine()->frameCounter->ticks = 2;
    const uint8_t light = shell->engine()->lightOn;
    shell->KeyCommand(kKeyL);
    EXPECT_EQ(shell->engine()->lightOn, light);
}

// With yaw 0 a forward step goes along y. The frames make 1 + 1 + 2 = 4 steps of 0.06, so y grows
// by 0.24; the tolerance absorbs float rounding.
TEST_F(ShellTest, HeldMovementKeyMovesEveryFrameAndArrowsActAsLetters)
{
    landscape.camera.yaw = 0.0f;
    landscape.UpdateCamera();
    const float y0 = landscape.camera.position.y;
    Frame({kKeyW});
    Frame({kKeyUp});
    Frame({kKeyW, kKeyUp}); // two keys, two steps
    EXPECT_NEAR(landscape.camera.position.y - y0, 4 * 0.06, 1e-4);
}

// The codes include 0 and 255, the ends of the byte range. Camera, settings, level and quit flag
// are compared, so a command bound to one of these codes would show.
TEST_F(ShellTest, KeysWithoutCommandDoNothing)
{
    const Vec3 before = landscape.camera.position;
    const EngineSettings settings = Settings();
    for (int code : std::initializer_list<int>{kKeySpace, 0, 15, 54, 55, 100, 199, 255})
        shell->KeyCommand(code);
    EXPECT_EQ(landscape.camera.position, before);
    const EngineSettings after = Settings();
    EXPECT_EQ(after.light, settings.light);
    EXPECT_EQ(after.clouds, settings.clouds);
    EXPECT_EQ(after.fog, settings.fog);
    EXPECT_EQ(after.wireframe, settings.wireframe);
    EXPECT_EQ(after.fullscreen, settings.fullscreen);
    EXPECT_EQ(after.api, settings.api);
    EXPECT_EQ(landscape.GetLevel(), 3);
    EXPECT_FALSE(shell->quitRequested);
}

TEST_F(ShellTest, EscapeRequestsQuit)
{
    Frame({kKeyEscape});
    EXPECT_TRUE(shell->quitRequested);
    // The request also reaches the window: its event pump answers false, which ends a loop built
    // on it.
    EXPECT_FALSE(window->PumpEvents(nullptr));
}

TEST_F(ShellTest, SwitchingCarriesSettingsTerrainAndCamera)
{
    // A value far from the default, so that the 0.005 after the switch proves that the wave size,
    // unlike the settings, is not carried over.
    shell->engine()->waveSize = 0.5f;
    Frame({kKeyI}); // wireframe
    Frame({kKeyO}); // fog off
    const Vec3 camera = landscape.camera.position;

    Frame({kKeyX});
    EngineSettings d3d = Settings();
    EXPECT_EQ(d3d.api, kDirect3D);
    EXPECT_EQ(d3d.wireframe, 1);
    EXPECT_EQ(d3d.fog, 0);
    EXPECT_EQ(d3d.light, 1);
    EXPECT_EQ(shell->engine()->waveSize, 0.005f);
    EXPECT_EQ(landscape.engine, shell->engine());
    EXPECT_EQ(landscape.camera.position, camera);
    EXPECT_EQ(shell->engine()->patchesPerSide, 2);

    Frame({kKeyU});
    EXPECT_EQ(shell->engine()->methodId, kOcclusion);
    // Changing the API keeps the method: occlusion exists on both, so it is still current on
    // OpenGL.
    Frame({kKeyG});
    EngineSettings gl = Settings();
    EXPECT_EQ(gl.api, kOpenGL);
    EXPECT_EQ(shell->engine()->methodId, kOcclusion);
    EXPECT_EQ(gl.wireframe, 1);
    EXPECT_EQ(gl.fog, 0);
    Frame({kKeyQ});
    EXPECT_EQ(shell->engine()->methodId, kQuadTree);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(ShellTest, SwitchToCurrentPairKeepsTheEngine)
{
    Engine* before = shell->engine();
    Frame({kKeyQ});
    Frame({kKeyG});
    EXPECT_EQ(shell->engine(), before);
}

TEST_F(ShellTest, ShaderModeOnOpenGLIsRefused)
{
    Engine* before = shell->engine();
    shell->SwitchEngine(kKeepApi, kHeightColour);
    EXPECT_EQ(shell->engine(), before);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, kShaderRefusal);
    EXPECT_EQ(dialogs.shown[0].caption, "Error");
}

TEST_F(ShellTest, EveryShaderModeStartsOnDirect3DAndOpenGLRefusesToTakeIt)
{
    for (int method : {kHeightColour, kDistanceColour, kWaving}) {
        shell->SwitchEngine(kDirect3D, method);
        ASSERT_EQ(shell->engine()->methodId, method);
        EXPECT_EQ(Settings().api, kDirect3D);
        Frame({});
        EXPECT_GT(shell->engine()->patchesDrawn, 0) << "method " << method;
    }
    Engine* shaderEngine = shell->engine();
    // Waving is current after the loop, so G asks for OpenGL with waving. The single text expected
    // below also shows that the three Direct3D switches raised no box.
    Frame({kKeyG});
    EXPECT_EQ(shell->engine(), shaderEngine);
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{kShaderRefusal});
}

TEST_F(ShellTest, WaveSizeKeysStepWithoutLimitAndResetOnSwitch)
{
    shell->SwitchEngine(kDirect3D, kWaving);
    // These keys act in every held frame. From 0.005, three steps of 0.005 give 0.02, and six
    // steps back give -0.01, so zero is no floor.
    for (int frame = 0; frame < 3; ++frame)
        Frame({26}); // [
    EXPECT_NEAR(shell->engine()->waveSize, 0.02f, 1e-6);
    for (int frame = 0; frame < 6; ++frame)
        Frame({27}); // ]
    EXPECT_NEAR(shell->engine()->waveSize, -0.01f, 1e-6);
    Frame({kKeyQ});
    EXPECT_EQ(shell->engine()->waveSize, 0.005f);
}

TEST_F(ShellTest, FailedSwitchGoesBackWithTheSettingsItHad)
{
    Frame({kKeyI}); // wireframe on OpenGL
    // The failure stays set for the rest of the test, yet the shell can return to OpenGL because
    // it concerns Direct3D device creation.
    device9::testing::FailCreateDevice(device9::testing::kFailCreateDevice);
    Frame({kKeyX});
    EXPECT_EQ(dialogs.Texts(),
              (std::vector<std::string>{"Cannot Create DX Device", "Error initializing engine."}));
    const EngineSettings settings = Settings();
    EXPECT_EQ(settings.api, kOpenGL);
    EXPECT_EQ(settings.wireframe, 1);
    EXPECT_EQ(landscape.engine, shell->engine());
    EXPECT_EQ(shell->engine()->patchesPerSide, 2);
}

TEST_F(ShellTest, OcclusionWithoutQueriesGoesBackToThePreviousMethod)
{
    Frame({kKeyX});
    // Direct3D must be running before this failure is set, so that the change of method is what
    // fails. The quad tree can still start without occlusion queries.
    device9::testing::SetFailures(device9::testing::kFailOcclusionQuery);
    Frame({kKeyU});
    EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{
                                   "Cannot Create Query Device, Not Supported By Graphics Card",
                                   "Error initializing engine."}));
    EXPECT_EQ(shell->engine()->methodId, kQuadTree);
    EXPECT_EQ(Settings().api, kDirect3D);
}

TEST_F(ShellTest, DoubleFailureKeepsASafeEngineAndShowsEachMessageOnce)
{
    // Full screen comes first, so that going back later means full-screen OpenGL, which can then
    // be made to fail as well.
    window->SetFullScreenAvailable(true);
    Frame({kKeyF});
    ASSERT_EQ(shell->engine()->fullscreen, 1);
    // Now neither full-screen OpenGL nor any Direct3D device can be had.
    window->SetFullScreenAvailable(false);
    device9::testing::FailCreateDevice(device9::testing::kFailCreateDevice);
    dialogs.Answer(false); // "Use Windowed Mode Instead?" No
    Frame({kKeyX});
    // The first two texts come from the Direct3D attempt, the last two from the return to
    // full-screen OpenGL, where No turns down the windowed offer.
    EXPECT_EQ(dialogs.Texts(),
              (std::vector<std::string>{
                  "Cannot Create DX Device", "Error initializing engine.",
                  "The Requested Fullscreen Mode Is Not Supported By\nYour Video Card. Use "
                  "Windowed Mode Instead?",
                  "Error initializing engine."}));
    EXPECT_EQ(landscape.engine, shell->engine());
    // The engine that failed stays current, draws nothing and takes commands.
    for (int code : std::initializer_list<int>{kKeyL, kKeyO, kKeyI, kKeyW, kKeyEquals, 0})
        Frame({code});
    EXPECT_EQ(Settings().wireframe, 0);
    window->SetFullScreenAvailable(true);
    device9::testing::SetFailures(0);
    Frame({kKeyX});
    EXPECT_EQ(Settings().api, kDirect3D);
}

TEST_F(ShellTest, FailedFullScreenToggleReturnsToWindowed)
{
    window->SetFullScreenAvailable(false);
    // The answer is queued before the key, since the box asks during the frame. No declines its
    // offer, and the shell still returns to a windowed engine, without a second box.
    dialogs.Answer(false);
    Frame({kKeyF});
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, platform::BoxKind::YesNo);
    EXPECT_EQ(shell->engine()->fullscreen, 0);
    // The engine runs again: a frame draws the terrain.
    Frame({});
    EXPECT_EQ(shell->engine()->patchesPerSide, 2);
    EXPECT_NE(shell->engine()->patches, nullptr);
}

} // namespace
