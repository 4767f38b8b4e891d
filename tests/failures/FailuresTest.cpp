// Every failure path of the viewer reached through the shell on the real
// engines (headless Mesa OpenGL and the software device): the exact messages,
// and whether the program goes on or ends.
//
// Two suites need their process started with an environment variable, since
// Mesa and the EGL loader read them once per process; CTest runs them as
// entries of their own and the ordinary run skips them:
//   NoOpenGLTest        __EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json
//                       (the EGL loader finds no driver: no context can be made)
//   NoExtensionsTest    MESA_EXTENSION_OVERRIDE without occlusion queries and
//                       mirrored-repeat textures

#include "app/Shell.h"
#include "device9/Direct3D9.h"
#include "engine/FrameCounter.h"
#include "landscape/Landscape.h"
#include "platform/Clock.h"
#include "platform/Headless.h"
#include "platform/Resources.h"
#include "platform/ScriptedDialogs.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

using device9::testing::FailCreateDevice;
using device9::testing::SetFailures;
using Texts = std::vector<std::string>;

constexpr const char* kStartQuestion =
    "Cannot Init OpenGL Engine, Imcompatible Graphics Card, Would You Like to Switch to DirectX?";
constexpr const char* kNoEngine = "Cannot Init Engine, Incompatible Graphics Card";
constexpr const char* kNoContext = "Can't Create A GL Device Context.";
constexpr const char* kSwitchFailed = "Error initializing engine.";
constexpr const char* kNoDevice = "Cannot Create DX Device";
constexpr const char* kNoQueries = "Cannot Create Query Device, Not Supported By Graphics Card";
constexpr const char* kNoMirror =
    "Cannot properly wrap cloud textures, hardware doesn't support it.  Using GL_REPEAT";
constexpr const char* kFullScreenQuestion =
    "The Requested Fullscreen Mode Is Not Supported By\nYour Video Card. Use Windowed Mode "
    "Instead?";

enum : int { kKeyEquals = 13, kKeyU = 22, kKeyF = 33, kKeyG = 34, kKeyX = 45, kKeyN = 49 };

// The shell on a headless window with scripted message boxes and clock.
// Start() is left to each test, since what it shows is often the point.
class FailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetMessageBoxes(&dialogs);
        platform::SetTickClock(&clock);
        SetFailures(0);
        window = platform::MakeHeadlessWindow();
        shell = std::make_unique<Shell>(landscape, window.get());
    }

    void TearDown() override
    {
        shell.reset();
        SetFailures(0);
        platform::testing::ClearResourceOverrides();
        platform::SetTickClock(nullptr);
        platform::SetMessageBoxes(nullptr);
    }

    // Start, then down to level 3, where meshes and frames are cheap, and
    // away from the key-repeat window of the process-wide frame counter.
    void StartAtLevelThree()
    {
        ASSERT_TRUE(shell->Start());
        landscape.LevelDown();
        landscape.LevelDown();
        ASSERT_EQ(landscape.GetLevel(), 3);
        FrameCounter::Instance().ticks = 1000;
        dialogs.shown.clear();
    }

    void Frame(std::initializer_list<int> held = {})
    {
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

    // The engine draws: a frame shows the terrain of the current level.
    void ExpectRunning(int api, int method)
    {
        EXPECT_EQ(Settings().api, api);
        EXPECT_EQ(shell->engine()->methodId, method);
        EXPECT_EQ(landscape.engine, shell->engine());
        Frame();
        EXPECT_EQ(shell->engine()->patchesPerSide, 2);
        EXPECT_NE(shell->engine()->patches, nullptr);
        EXPECT_GT(shell->engine()->patchesDrawn, 0);
    }

    platform::ScriptedDialogs dialogs;
    platform::SimulatedClock clock;
    std::unique_ptr<platform::HeadlessWindow> window;
    Landscape landscape;
    std::unique_ptr<Shell> shell;
};

// ---- Direct3D start-up failures through an engine switch ----

// Each way the software device can fail to start, on the switch from OpenGL:
// only the failure of all three CreateDevice attempts shows its message; then
// "Error initializing engine." and the OpenGL engine again.
TEST_F(FailureTest, Direct3DInitFailuresOnASwitchRollBackToOpenGL)
{
    using namespace device9::testing;
    const struct {
        uint32_t failures;
        const char* message; // null: the switch succeeds silently
    } cases[] = {
        {kFailDirect3DCreate, "Cannot Init DX Instance"},
        {kFailDisplayMode, "Cannot Get Display Adapter"},
        {kFailHalHardware, nullptr},
        {kFailHalHardware | kFailHalSoftware, nullptr},
        {kFailHalHardware | kFailReference, nullptr},
        {kFailCreateDevice, kNoDevice},
    };
    StartAtLevelThree();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        dialogs.shown.clear();
        SetFailures(c.failures);
        Frame({kKeyX});
        SetFailures(0);
        if (!c.message) {
            EXPECT_TRUE(dialogs.shown.empty());
            ExpectRunning(kDirect3D, kQuadTree);
            shell->SwitchEngine(kOpenGL, kKeepMethod);
        } else {
            EXPECT_EQ(dialogs.Texts(), (Texts{c.message, kSwitchFailed}));
            for (const auto& box : dialogs.shown)
                EXPECT_EQ(box.caption, "Error");
        }
        ExpectRunning(kOpenGL, kQuadTree);
    }
}

// ---- InitMethod failures ----

// A vertex-shader text that does not assemble: the switch to its mode fails
// with the switch's message alone and goes back to the pair before.
TEST_F(FailureTest, ShaderThatDoesNotAssembleRollsTheSwitchBack)
{
    static constexpr char kBroken[] = "vs.1.1\ndcl_position v0\nmov oPos, v9.xyzq\n";
    platform::testing::OverrideResource(
        platform::ResourceType::VertexShader, 129,
        {reinterpret_cast<const uint8_t*>(kBroken), sizeof kBroken - 1});
    StartAtLevelThree();

    shell->SwitchEngine(kDirect3D, kOcclusion);
    ASSERT_TRUE(dialogs.shown.empty());
    shell->SwitchEngine(kKeepApi, kHeightColour);
    EXPECT_EQ(dialogs.Texts(), Texts{kSwitchFailed});
    ExpectRunning(kDirect3D, kOcclusion);

    // From OpenGL the roll-back returns to OpenGL; the other modes still work.
    shell->SwitchEngine(kOpenGL, kQuadTree);
    dialogs.shown.clear();
    shell->SwitchEngine(kDirect3D, kHeightColour);
    EXPECT_EQ(dialogs.Texts(), Texts{kSwitchFailed});
    ExpectRunning(kOpenGL, kQuadTree);
    shell->SwitchEngine(kDirect3D, kDistanceColour);
    EXPECT_EQ(dialogs.shown.size(), 1u);
    ExpectRunning(kDirect3D, kDistanceColour);
}

// A missing shader resource fails the same way.
TEST_F(FailureTest, MissingShaderResourceRollsTheSwitchBack)
{
    platform::testing::OverrideResource(platform::ResourceType::VertexShader, 130, {});
    StartAtLevelThree();
    shell->SwitchEngine(kDirect3D, kWaving);
    EXPECT_EQ(dialogs.Texts(), Texts{kSwitchFailed});
    ExpectRunning(kOpenGL, kQuadTree);
}

// ---- Memory for a new level ----

int allocationsLeft = 0;

std::unique_ptr<float[]> RationedAllocator(size_t count)
{
    if (allocationsLeft <= 0)
        return nullptr;
    --allocationsLeft;
    return Landscape::DefaultHeightAllocator(count);
}

// Level up and a new terrain without memory: the message, the old terrain
// stays, and the engine goes on drawing it; with memory back, the key works.
TEST_F(FailureTest, NoMemoryForANewLevelKeepsTheProgramRunning)
{
    StartAtLevelThree();
    shell->SwitchEngine(kDirect3D, kKeepMethod);
    const float* array = landscape.heights.get();
    allocationsLeft = 0;
    landscape.allocateHeights = RationedAllocator;

    Frame({kKeyEquals});
    Frame();
    Frame({kKeyN});
    EXPECT_EQ(dialogs.Texts(), (Texts{"Not enough memory for the heightmap of level 4",
                                      "Not enough memory for the heightmap of level 0"}));
    EXPECT_EQ(dialogs.shown[0].caption, "Error");
    EXPECT_EQ(landscape.GetLevel(), 3);
    EXPECT_EQ(landscape.heights.get(), array);
    ExpectRunning(kDirect3D, kQuadTree);

    landscape.allocateHeights = Landscape::DefaultHeightAllocator;
    Frame();
    Frame({kKeyEquals});
    EXPECT_EQ(landscape.GetLevel(), 4);
    EXPECT_EQ(shell->engine()->patchesPerSide, 8);
}

// ---- Full screen refused by the display ----

// OpenGL asks; Yes goes on windowed in a caption-less window at the origin,
// and the engine runs. (No is ShellTest.FailedFullScreenToggleReturnsToWindowed.)
TEST_F(FailureTest, RefusedFullScreenAnsweredYesGoesOnWindowed)
{
    StartAtLevelThree();
    window->SetFullScreenAvailable(false);
    dialogs.Answer(true);
    Frame({kKeyF});
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, kFullScreenQuestion);
    EXPECT_EQ(dialogs.shown[0].caption, "Error");
    EXPECT_EQ(dialogs.shown[0].kind, platform::BoxKind::YesNo);
    EXPECT_TRUE(dialogs.shown[0].warning);
    EXPECT_EQ(shell->engine()->fullscreen, 0);
    EXPECT_FALSE(window->State().fullScreen);
    EXPECT_TRUE(window->State().popup);
    EXPECT_TRUE(window->State().atOrigin);
    ExpectRunning(kOpenGL, kQuadTree);
}

// Direct3D cannot make a full-screen device where the display refuses the
// mode: its message, then the way back to a window, and the engine runs.
TEST_F(FailureTest, RefusedFullScreenOnDirect3DShowsCannotCreateDevice)
{
    StartAtLevelThree();
    shell->SwitchEngine(kDirect3D, kKeepMethod);
    window->SetFullScreenAvailable(false);
    Frame({kKeyF});
    EXPECT_EQ(dialogs.Texts(), Texts{kNoDevice});
    EXPECT_EQ(shell->engine()->fullscreen, 0);
    ExpectRunning(kDirect3D, kQuadTree);
}

// ---- No OpenGL context can be made ----

class NoOpenGLTest : public FailureTest {
protected:
    void SetUp() override
    {
        const char* vendors = std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES");
        if (!vendors || std::strstr(vendors, "nonexistent") == nullptr)
            GTEST_SKIP() << "runs only as the CTest entry quillmoor_failures_no_opengl";
        FailureTest::SetUp();
    }
};

// Start-up asks the question; Yes starts Direct3D with the first terrain.
TEST_F(NoOpenGLTest, StartUpQuestionAnsweredYesStartsDirect3D)
{
    dialogs.Answer(true);
    ASSERT_TRUE(shell->Start());
    EXPECT_EQ(dialogs.Texts(), (Texts{kNoContext, kStartQuestion}));
    EXPECT_EQ(dialogs.shown[0].caption, "Error");
    EXPECT_EQ(dialogs.shown[1].caption, "Cannot Init Engine");
    EXPECT_EQ(dialogs.shown[1].kind, platform::BoxKind::YesNo);
    EXPECT_EQ(landscape.GetLevel(), 5);
    landscape.LevelDown();
    landscape.LevelDown();
    ExpectRunning(kDirect3D, kQuadTree);

    // A switch back to OpenGL fails and returns to Direct3D.
    dialogs.shown.clear();
    FrameCounter::Instance().ticks = 1000;
    Frame({kKeyG});
    EXPECT_EQ(dialogs.Texts(), (Texts{kNoContext, kSwitchFailed}));
    ExpectRunning(kDirect3D, kQuadTree);
}

// No keeps the OpenGL engine that could not start: the program goes on, draws
// nothing, takes every command, and a switch to Direct3D brings a picture.
TEST_F(NoOpenGLTest, StartUpQuestionAnsweredNoGoesOnWithTheDeadEngine)
{
    dialogs.Answer(false);
    ASSERT_TRUE(shell->Start());
    EXPECT_EQ(dialogs.Texts(), (Texts{kNoContext, kStartQuestion}));
    EXPECT_EQ(Settings().api, kOpenGL);
    EXPECT_EQ(landscape.engine, shell->engine());
    EXPECT_EQ(landscape.GetLevel(), 5);
    dialogs.shown.clear();
    FrameCounter::Instance().ticks = 1000;
    for (int code : std::initializer_list<int>{kKeyF, kKeyEquals, kKeyU, 0})
        Frame({code});
    // f: the toggle and the try back to a window each fail to make a
    // context; u: the switch and its roll-back each fail.
    EXPECT_EQ(dialogs.Texts(), (Texts{kNoContext, kNoContext, kNoContext, kSwitchFailed, kNoContext,
                                      kSwitchFailed}));
    EXPECT_EQ(Settings().api, kOpenGL);
    EXPECT_EQ(Settings().wireframe, 0);
    EXPECT_FALSE(shell->quitRequested);

    dialogs.shown.clear();
    landscape.LevelDown();
    landscape.LevelDown();
    Frame({kKeyX});
    EXPECT_TRUE(dialogs.shown.empty());
    ExpectRunning(kDirect3D, kQuadTree);
}

// Neither back end starts: the start-up gives up with its message.
TEST_F(NoOpenGLTest, NeitherBackEndStartsEndsTheProgram)
{
    dialogs.Answer(true);
    FailCreateDevice(device9::testing::kFailCreateDevice);
    EXPECT_FALSE(shell->Start());
    EXPECT_EQ(dialogs.Texts(), (Texts{kNoContext, kStartQuestion, kNoDevice, kNoEngine}));
    EXPECT_EQ(dialogs.shown[3].caption, "Error");
    EXPECT_EQ(dialogs.shown[3].kind, platform::BoxKind::Ok);
    shell->Stop(); // the program's end frees the failed engine
    EXPECT_EQ(shell->engine(), nullptr);
}

// A switch whose engine and roll-back both fail: each message once, the
// program goes on with the engine that failed last, and a later switch that
// can work brings the picture back.
TEST_F(NoOpenGLTest, SwitchAndRollBackBothFailing)
{
    dialogs.Answer(false);
    ASSERT_TRUE(shell->Start());
    landscape.LevelDown();
    landscape.LevelDown();
    dialogs.shown.clear();
    FrameCounter::Instance().ticks = 1000;
    FailCreateDevice(device9::testing::kFailCreateDevice);
    Frame({kKeyX});
    EXPECT_EQ(dialogs.Texts(), (Texts{kNoDevice, kSwitchFailed, kNoContext, kSwitchFailed}));
    EXPECT_EQ(Settings().api, kOpenGL);
    EXPECT_EQ(landscape.engine, shell->engine());
    Frame();
    SetFailures(0);
    dialogs.shown.clear();
    Frame({kKeyX});
    EXPECT_TRUE(dialogs.shown.empty());
    ExpectRunning(kDirect3D, kQuadTree);
}

// ---- OpenGL without occlusion queries and mirrored repeat ----

class NoExtensionsTest : public FailureTest {
protected:
    void SetUp() override
    {
        const char* override = std::getenv("MESA_EXTENSION_OVERRIDE");
        if (!override || std::strstr(override, "-GL_ARB_occlusion_query") == nullptr)
            GTEST_SKIP() << "runs only as the CTest entry quillmoor_failures_no_extensions";
        FailureTest::SetUp();
    }
};

// The start-up terrain's cloud texture tells of the repeat fall-back and the
// program runs; the occlusion method cannot start on OpenGL, so key u shows
// the query message and goes back to the quad tree; on Direct3D it works.
TEST_F(NoExtensionsTest, OcclusionSwitchFailsAndCloudsFallBackToRepeat)
{
    ASSERT_TRUE(shell->Start());
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown[0].text, kNoMirror);
    EXPECT_EQ(dialogs.shown[0].caption, "Error");
    landscape.LevelDown();
    landscape.LevelDown();
    FrameCounter::Instance().ticks = 1000;
    ExpectRunning(kOpenGL, kQuadTree);

    dialogs.shown.clear();
    Frame({kKeyU});
    EXPECT_EQ(dialogs.Texts(), (Texts{kNoQueries, kSwitchFailed, kNoMirror}));
    ExpectRunning(kOpenGL, kQuadTree);

    dialogs.shown.clear();
    Frame({kKeyX});
    Frame({kKeyU});
    EXPECT_TRUE(dialogs.shown.empty());
    ExpectRunning(kDirect3D, kOcclusion);
}

} // namespace
