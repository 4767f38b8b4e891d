/*
 * Runs the OpenGL engine on headless windows and judges it by GL state, captured pixels and
 * recorded message boxes. The fixture makes a window and an engine but leaves Init to the test,
 * because the light, cloud, fog and full-screen switches must be set before it. StartScene then
 * goes from Init to terrain, light angle and camera, and Frame renders and captures one picture.
 * Raw GL calls in the tests act on the context that the last engine call left current. The cloud
 * layer offsets are static in GLEngine and outlive each engine, so tests copy or set them before
 * comparing.
 */
#include "GLTestScene.h"
#include "engine/methods/OcclusionMethod.h"
#include "engine/methods/QuadTreeMethod.h"
#include "platform/Resources.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

using gltest::CameraView;
using gltest::FlatHeights;
using gltest::HillHeights;
using gltest::Near;
using gltest::PixelAt;
using gltest::Rgb;

namespace {

using TestEngine = ComposedEngine<GLEngine, QuadTreeMethod>;

// A level gives 4^level + 1 samples a side: 2 at level 0, 5 at level 1, 65 here. With 2 patches a
// side, each patch spans 64 / 2 = 32 cells.
constexpr int kLevel = 3; // 65 x 65 samples, 2 x 2 patches

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRed{255, 0, 0};

// Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, so 0x123456 gives 18, 52,
// 86. Bits above 23 are masked away.
Rgb Unpack(uint32_t colour)
{
    return {int(colour >> 16 & 255), int(colour >> 8 & 255), int(colour & 255)};
}

// The red limit is well below 255 because lighting darkens the rate text; the tight limits on
// green and blue keep white sky and terrain from counting.
bool IsRedText(Rgb p)
{
    return p.r > 100 && p.g < 40 && p.b < 40;
}

// Covers x0 to x1 and y0 to y1 with the upper bounds left out, so 0, 0, 60, 16 looks at 60 x 16
// pixels. The predicate is a plain function pointer, so a lambda passed here cannot capture
// anything.
int CountPixels(const platform::Picture& picture, int x0, int y0, int x1, int y1, bool (*pred)(Rgb))
{
    int count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x)
            count += pred(PixelAt(picture, x, y)) ? 1 : 0;
    }
    return count;
}

// Compares whole rows from y0 up to but not including y1, exactly and without tolerance. Both
// pictures must be 800 pixels wide and have at least y1 rows.
bool SamePixels(const platform::Picture& a, const platform::Picture& b, int y0, int y1)
{
    // Pixels are stored row after row, so row 20 starts at index 20 * 800 = 16000.
    const size_t begin = size_t(y0) * 800;
    const size_t end = size_t(y1) * 800;
    return std::equal(a.pixels.begin() + begin, a.pixels.begin() + end, b.pixels.begin() + begin);
}

// Owns everything the engine points at: the window, the frame counter with its clock, and the
// recorder for message boxes. The engine has to go before any of them.
class GLEngineTest : public ::testing::Test {
protected:
    // The recorder is installed first so that a box raised by any later step lands in it. The
    // engine is only constructed here; tests that need a context call Init themselves.
    void SetUp() override
    {
        platform::SetMessageBoxes(&dialogs);
        window = platform::MakeHeadlessWindow();
        ASSERT_TRUE(window);
        engine = std::make_unique<TestEngine>();
        engine->frameCounter = &counter;
    }

    void TearDown() override
    {
        // Shutdown runs while the window still exists, and the recorder is unhooked last, so a
        // message raised during shutdown is still caught. Left installed, the global pointer would
        // outlive the fixture member it points to.
        engine->Shutdown();
        engine.reset();
        window.reset();
        platform::SetMessageBoxes(nullptr);
    }

    // Init with the given switches, a terrain, the light angle and a camera.
    void StartScene(const std::vector<float>& heights, Vec3 camera, float yaw, float pitch,
                    bool light, bool clouds, bool fog, int lightAngle = 0)
    {
        // The switches go in before Init because Init already acts on them; with the light off it
        // leaves GL lighting disabled.
        engine->lightOn = light;
        engine->cloudsOn = clouds;
        engine->fogOn = fog;
        ASSERT_TRUE(engine->Init(window.get()));
        engine->BuildTerrainMesh(kLevel, heights.data());
        // The sun stands at a fixed offset from the camera, so the light angle needs the camera
        // position as well.
        engine->SetLightAngle(lightAngle, camera);
        MoveCamera(camera, yaw, pitch);
    }

    // A camera position is ordered x, z, height, while world points are ordered x, height, z. {20,
    // 5, 2.7} therefore stands at world x 20, z 5 and 2.7 high. Setting the camera also decides
    // whether the engine counts as under water; the light angle is left as it was.
    void MoveCamera(Vec3 camera, float yaw, float pitch)
    {
        engine->SetCamera(camera, CameraView(camera, yaw, pitch));
    }

    // Each call advances the scene by one frame: cloud layers drift and, under water, bubbles
    // move. Two calls in a row therefore need not give equal pictures.
    platform::Picture Frame()
    {
        engine->RenderFrame();
        return window->Capture();
    }

    platform::ScriptedDialogs dialogs;
    platform::SimulatedClock clock; // stands still: the rate text stays "0 fps"
    // The engine keeps a raw pointer to this counter, and the counter one to the clock, which is
    // why TearDown drops the engine first.
    FrameCounter counter{&clock};
    std::unique_ptr<platform::HeadlessWindow> window;
    std::unique_ptr<TestEngine> engine;
};

// ---------------------------------------------------------------- setup and teardown

TEST_F(GLEngineTest, InitBuildsTheFixedState)
{
    ASSERT_TRUE(engine->Init(window.get()));
    EXPECT_TRUE(dialogs.shown.empty());
    // Init marks the layout as dirty, so whatever was laid out for an earlier context is not
    // reused.
    EXPECT_EQ(engine->layoutDirty, 1);
    EXPECT_EQ(engine->window, window.get());
    // The arguments are a 45 degree field of view in radians (pi / 4), the 800 / 600 aspect ratio,
    // and a near and far plane of 0.001 and 200.
    EXPECT_EQ(engine->projectionMatrix,
              Matrix4::PerspectiveFovLH(0.7853982f, 1.3333334f, 0.001f, 200.0f));
    ASSERT_NE(engine->extensions, nullptr);
    EXPECT_NE(std::strstr(engine->extensions, "GL_"), nullptr);
    // Clouds are switched on by default, yet the texture is still missing: it is made from terrain
    // heights, and Init has none.
    EXPECT_EQ(engine->cloudTexture, 0u);

    EXPECT_TRUE(glIsTexture(engine->sunTexture));
    EXPECT_TRUE(glIsTexture(engine->bubbleTexture));
    // The font is a block of 96 consecutive display lists, so base + 95 is the last one. A base of
    // 0 means no font.
    ASSERT_NE(engine->fontListBase, 0u);
    EXPECT_TRUE(glIsList(engine->fontListBase));
    EXPECT_TRUE(glIsList(engine->fontListBase + 95));

    // GL starts with counter-clockwise front faces, so this value shows that Init changed it.
    // Culling depends on it: the meshes are wound clockwise.
    GLint frontFace = 0;
    glGetIntegerv(GL_FRONT_FACE, &frontFace);
    EXPECT_EQ(frontFace, GL_CW);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_LIGHT1));
    // The fog switch is on by default, but GL fog stays off outside the passes of a frame that use
    // it.
    EXPECT_FALSE(glIsEnabled(GL_FOG));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint matrixMode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    EXPECT_EQ(matrixMode, GL_MODELVIEW);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 800);
    EXPECT_EQ(viewport[3], 600);

    EngineSettings settings;
    engine->GetSettings(&settings);
    EXPECT_EQ(settings.api, kOpenGL);
    EXPECT_EQ(settings.wireframe, 0);
    EXPECT_EQ(settings.light, 1);
}

TEST_F(GLEngineTest, InitWithLightOffLeavesLightingDisabled)
{
    engine->lightOn = 0;
    ASSERT_TRUE(engine->Init(window.get()));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
}

TEST_F(GLEngineTest, NullWindowShowsOnlyCannotCreateWindow)
{
    // Init gives up before it has a context, and the two Shutdown calls that follow must find
    // nothing to release and raise no further box.
    EXPECT_FALSE(engine->Init(nullptr));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Cannot Create Window");
    EXPECT_EQ(dialogs.shown[0].caption, "Error");
    EXPECT_EQ(engine->renderContext, nullptr);

    engine->Shutdown();
    engine->Shutdown();
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

// An engine without a context does nothing, whatever it is asked.
TEST_F(GLEngineTest, OperationsWithoutAContextDoNothing)
{
    const auto heights = FlatHeights(1, 0.0f);
    // Run twice, once on an engine that was never initialised and once after Shutdown. Each toggle
    // is called just once per run, so a flag that flipped by mistake would show at the end and not
    // be flipped back.
    auto exercise = [&] {
        engine->RenderFrame();
        engine->ShowProcessing();
        engine->ToggleLight();
        engine->ToggleWireframe();
        engine->ToggleFog();
        engine->ToggleClouds(1, heights.data());
        engine->BuildCloudTexture(1, heights.data());
        engine->SetTransform(kViewTransform, Matrix4::Identity());
        engine->SetWriteMasks(false);
        // With a context CreateMesh hands back its last argument, here 7; without one the result
        // is 0.
        EXPECT_EQ(engine->MeshOp(ReserveMeshes, 0, 4, 0), 0);
        EXPECT_EQ(engine->MeshOp(CreateMesh, 0, 4, 7), 0);
        // Walks the query commands as consecutive values, so a command added between these two is
        // covered as well.
        for (int command = CreateQuery; command <= ReleaseQueries; ++command)
            EXPECT_FALSE(engine->OcclusionQuery(command));
        EngineSettings settings;
        // GetSettings fills the struct and returns the same pointer even without a context, which
        // lets callers chain on the result.
        EXPECT_EQ(engine->GetSettings(&settings), &settings);
        EXPECT_EQ(settings.wireframe, 0);
        EXPECT_EQ(settings.api, kOpenGL);
        // These are the defaults. They must survive the toggles above, because the next Init reads
        // them.
        EXPECT_EQ(engine->lightOn, 1);
        EXPECT_EQ(engine->cloudsOn, 1);
        EXPECT_EQ(engine->fogOn, 1);
        EXPECT_EQ(engine->cloudTexture, 0u);
    };

    exercise(); // never initialised
    engine->Shutdown();

    // Goes through a full Init and Shutdown so that the second run starts from handles that were
    // once valid and have been reset.
    ASSERT_TRUE(engine->Init(window.get()));
    engine->Shutdown();
    EXPECT_EQ(engine->renderContext, nullptr);
    EXPECT_EQ(engine->deviceContext, nullptr);
    EXPECT_EQ(engine->extensions, nullptr);
    EXPECT_EQ(engine->sunTexture, 0u);
    EXPECT_EQ(engine->bubbleTexture, 0u);
    EXPECT_EQ(engine->fontListBase, 0u);
    exercise(); // shut down
    engine->Shutdown();
    EXPECT_TRUE(dialogs.shown.empty());
}

// The two literals join into one text with a line break after "By". The tests compare it exactly,
// spacing included.
constexpr const char* kFullScreenQuestion = "The Requested Fullscreen Mode Is Not Supported "
                                            "By\nYour Video Card. Use Windowed Mode Instead?";

TEST_F(GLEngineTest, RefusedFullScreenAnsweredNoFailsWithNothingAcquired)
{
    window->SetFullScreenAvailable(false);
    engine->fullscreen = 1;
    // The answer is set up beforehand because the question is asked, and answered, inside Init.
    dialogs.Answer(false);
    EXPECT_FALSE(engine->Init(window.get()));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, kFullScreenQuestion);
    EXPECT_EQ(dialogs.shown[0].caption, "Error");
    EXPECT_EQ(dialogs.shown[0].kind, platform::BoxKind::YesNo);
    EXPECT_TRUE(dialogs.shown[0].warning);
    // Declining does not clear the request: the flag keeps its value, and only the attempt fails.
    EXPECT_EQ(engine->fullscreen, 1);
    EXPECT_EQ(engine->renderContext, nullptr);
    EXPECT_TRUE(window->State().atOrigin);
    EXPECT_TRUE(window->State().cursorShown);
    engine->Shutdown();
    engine->Shutdown();
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(window->State().cursorShown);
}

TEST_F(GLEngineTest, RefusedFullScreenAnsweredYesGoesOnInAPopupWindow)
{
    window->SetFullScreenAvailable(false);
    dialogs.Answer(true);
    // Called without an earlier Init. The toggle turns the flag from 0 to 1, the refused mode
    // raises the question, and the answer yes turns the flag back to 0 and lets initialisation go
    // on.
    EXPECT_TRUE(engine->ToggleFullScreen(window.get()));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, kFullScreenQuestion);
    EXPECT_EQ(engine->fullscreen, 0);
    EXPECT_NE(engine->renderContext, nullptr);
    // The window keeps the popup style and the origin position chosen for full screen, although
    // the display mode itself never changed.
    EXPECT_TRUE(window->State().popup);
    EXPECT_TRUE(window->State().atOrigin);
    EXPECT_FALSE(window->State().fullScreen);
    EXPECT_TRUE(window->State().cursorShown);
    EXPECT_TRUE(glIsTexture(engine->sunTexture));
    engine->Shutdown();
    EXPECT_TRUE(window->State().cursorShown);
}

TEST_F(GLEngineTest, FullScreenToggleChangesAndRestoresTheDisplayOnce)
{
    ASSERT_TRUE(engine->Init(window.get()));
    EXPECT_FALSE(window->State().popup);
    EXPECT_TRUE(window->State().shown);

    // Switching rebuilds the GL context, so textures and lists have to be checked again and not
    // taken over from the first Init.
    EXPECT_TRUE(engine->ToggleFullScreen(window.get()));
    EXPECT_EQ(engine->fullscreen, 1);
    EXPECT_TRUE(window->State().fullScreen);
    EXPECT_TRUE(window->State().popup);
    EXPECT_FALSE(window->State().cursorShown);
    // The new context has its own pictures and glyphs.
    EXPECT_TRUE(glIsTexture(engine->sunTexture));
    EXPECT_TRUE(glIsTexture(engine->bubbleTexture));
    EXPECT_TRUE(glIsList(engine->fontListBase));

    // The way back must undo each display change: mode, popup style and hidden cursor.
    EXPECT_TRUE(engine->ToggleFullScreen(window.get()));
    EXPECT_EQ(engine->fullscreen, 0);
    EXPECT_FALSE(window->State().fullScreen);
    EXPECT_FALSE(window->State().popup);
    EXPECT_TRUE(window->State().cursorShown);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(GLEngineTest, ShutdownInFullScreenRestoresTheDisplay)
{
    engine->fullscreen = 1;
    ASSERT_TRUE(engine->Init(window.get()));
    EXPECT_TRUE(window->State().fullScreen);
    // Shutdown alone has to give the display back, without a toggle before it.
    engine->Shutdown();
    EXPECT_FALSE(window->State().fullScreen);
    EXPECT_TRUE(window->State().cursorShown);
    // The flag stays for the next Init; a second Shutdown changes nothing.
    EXPECT_EQ(engine->fullscreen, 1);
    engine->Shutdown();
    EXPECT_FALSE(window->State().fullScreen);
}

// The headless window with a context creation that fails at a chosen step
// (a real context cannot be made to fail on demand).
class FailingContextWindow final : public platform::Window {
public:
    // Keeps a reference to the real headless window, which must outlive this wrapper.
    FailingContextWindow(platform::HeadlessWindow& inner, platform::GlContextError failure)
        : inner(inner), failure(failure)
    {}
    // This and the other forwarding calls act on the wrapped window, so a test can read the
    // display changes from that window's State().
    void SetPopupStyle(bool popup) override { inner.SetPopupStyle(popup); }
    void MoveToOrigin() override { inner.MoveToOrigin(); }
    bool EnterFullScreenMode() override { return inner.EnterFullScreenMode(); }
    void LeaveFullScreenMode() override { inner.LeaveFullScreenMode(); }
    void ShowCursor(bool show) override { inner.ShowCursor(show); }
    void ShowAndFocus() override { inner.ShowAndFocus(); }
    // Reports the chosen failure through the out parameter and returns null without asking the
    // wrapped window, so no real context comes into being.
    std::unique_ptr<platform::GlContext> CreateGlContext(platform::GlContextError* error) override
    {
        *error = failure;
        return nullptr;
    }
    void PresentSoftware(const uint32_t* pixels, int width, int height, int pitch) override
    {
        inner.PresentSoftware(pixels, width, height, pitch);
    }
    void ShowNotice(std::string_view text) override { inner.ShowNotice(text); }
    platform::Picture Capture() override { return inner.Capture(); }
    bool PumpEvents(const std::function<void()>& repaint) override
    {
        return inner.PumpEvents(repaint);
    }
    bool WaitEvents(const std::function<void()>& repaint, int timeoutMs) override
    {
        return inner.WaitEvents(repaint, timeoutMs);
    }
    void RequestQuit() override { inner.RequestQuit(); }

private:
    platform::HeadlessWindow& inner;
    platform::GlContextError failure;
};

// Remembers whether the display was still in full screen when a box appeared.
class DisplayWatchingDialogs final : public platform::Dialogs {
public:
    explicit DisplayWatchingDialogs(const platform::HeadlessWindow& window) : window(window) {}
    // Copies the texts, since a string_view may not stay valid after the call, and samples the
    // display state at the very moment the box appears.
    void ShowMessage(std::string_view text, std::string_view caption) override
    {
        texts.emplace_back(text);
        captions.emplace_back(caption);
        fullScreenAtMessage = window.State().fullScreen;
    }
    // Answers no and records nothing, so the size of texts counts plain messages only.
    bool AskYesNo(std::string_view, std::string_view, bool) override { return false; }

    const platform::HeadlessWindow& window;
    std::vector<std::string> texts;
    std::vector<std::string> captions;
    // Starts as true so that a box that never appeared cannot pass for one shown after the display
    // was restored.
    bool fullScreenAtMessage = true;
};

TEST_F(GLEngineTest, EachFailedContextStepHasItsMessageAfterTheDisplayIsRestored)
{
    // Pairs each step of context creation with the exact message that a failure there must show.
    const struct {
        platform::GlContextError step;
        const char* message;
    } cases[] = {
        {platform::GlContextError::DeviceContext, "Can't Create A GL Device Context."},
        {platform::GlContextError::ChoosePixelFormat, "Can't Find A Suitable PixelFormat."},
        {platform::GlContextError::SetPixelFormat, "Can't Set The PixelFormat."},
        {platform::GlContextError::CreateContext, "Can't Create A GL Rendering Context."},
        {platform::GlContextError::MakeCurrent, "Can't Activate The GL Rendering Context."},
    };
    for (const auto& c : cases) {
        // Each case gets its own recorder, window wrapper and engine, so the counts start from
        // zero. The recorder lives for one round only, which is why the fixture's own one is put
        // back after the loop.
        DisplayWatchingDialogs watching(*window);
        platform::SetMessageBoxes(&watching);
        FailingContextWindow failing(*window, c.step);
        TestEngine failed;
        // Full screen is requested so that there is a changed display to restore when the context
        // fails.
        failed.fullscreen = 1;
        EXPECT_FALSE(failed.Init(&failing));
        ASSERT_EQ(watching.texts.size(), 1u);
        EXPECT_EQ(watching.texts[0], c.message);
        EXPECT_EQ(watching.captions[0], "Error");
        EXPECT_FALSE(watching.fullScreenAtMessage) << c.message;
        EXPECT_TRUE(window->State().cursorShown);
        EXPECT_EQ(failed.renderContext, nullptr);
        // Init has already cleaned up after its failure, so this Shutdown must not raise a second
        // message.
        failed.Shutdown();
        EXPECT_EQ(watching.texts.size(), 1u);
    }
    platform::SetMessageBoxes(&dialogs);
}

TEST_F(GLEngineTest, ShutdownReleasesTheTerrainAndInitRebuildsEverything)
{
    // Clouds are on here so that the terrain and the cloud texture both exist before Shutdown.
    StartScene(FlatHeights(kLevel, 0.5f), {20, 5, 2.7f}, 0, -0.3f, false, true, false);
    ASSERT_NE(engine->patches, nullptr);
    ASSERT_NE(engine->cloudTexture, 0u);
    engine->Shutdown();
    EXPECT_EQ(engine->patches, nullptr);
    EXPECT_EQ(engine->cloudTexture, 0u);
    engine->Shutdown();

    // Again on the same window, as the full-screen switch does.
    ASSERT_TRUE(engine->Init(window.get()));
    EXPECT_TRUE(glIsTexture(engine->sunTexture));
    EXPECT_TRUE(glIsList(engine->fontListBase));
    // The new context holds no terrain yet; the dirty mark asks for the layout to be made again.
    EXPECT_EQ(engine->layoutDirty, 1);
    EXPECT_TRUE(dialogs.shown.empty());
}

// Every operation makes its own context current: two engines on two windows
// draw into their own windows, however their calls interleave.
TEST_F(GLEngineTest, EachEngineDrawsInItsOwnContext)
{
    auto otherWindow = platform::CreateHeadlessWindow();
    TestEngine other;
    other.frameCounter = &counter;
    other.cloudsOn = 0;
    engine->cloudsOn = 0;
    ASSERT_TRUE(engine->Init(window.get()));
    // Both engines are initialised before either builds its terrain, so each BuildTerrainMesh has
    // to switch to its own context first.
    ASSERT_TRUE(other.Init(otherWindow.get()));
    const auto heights = FlatHeights(kLevel, 0.5f);
    engine->BuildTerrainMesh(kLevel, heights.data());
    other.BuildTerrainMesh(kLevel, heights.data());
    const Vec3 camera{20, 5, 2.7f};
    engine->SetLightAngle(0, camera);
    other.SetLightAngle(0, camera);
    MoveCamera(camera, 0, -0.3f);
    other.SetCamera({20, 5, -2.0f}, CameraView({20, 5, -2.0f}, 0, 0)); // under water

    // The last call before this one went to the other engine. Without a switch of context this
    // frame would be drawn into the other window.
    engine->RenderFrame();
    other.RenderFrame();
    const platform::Picture mine = window->Capture();
    const platform::Picture theirs = otherWindow->Capture();
    EXPECT_TRUE(Near(PixelAt(mine, 400, 100), kWhite)) << "sky above water";
    // Same pixel, other window: the clear colour under water is blue and the tint has no red, so
    // any red here would come from the first scene.
    const Rgb below = PixelAt(theirs, 400, 100);
    EXPECT_EQ(below.r, 0);
    EXPECT_GT(below.b, 150) << "blue under water";
    other.Shutdown();
}

// ---------------------------------------------------------------- frame

TEST_F(GLEngineTest, PlainFrameIsWhiteSkyUnlitTerrainAndRedRateText)
{
    // The slight downward view puts sky in the upper rows and nearby ground in the lower ones, so
    // a single picture shows both.
    StartScene(FlatHeights(kLevel, 0.5f), {20, 5, 2.7f}, 0, -0.3f, false, false, false);
    const platform::Picture picture = Frame();
    ASSERT_EQ(picture.width, 800);
    ASSERT_EQ(picture.height, 600);

    EXPECT_TRUE(Near(PixelAt(picture, 400, 40), kWhite));
    EXPECT_TRUE(Near(PixelAt(picture, 790, 5), kWhite));
    // Unlit and unfogged: exactly the vertex colour of the height.
    const Rgb ground = Unpack(Engine::HeightColour(0.5f));
    // Light and fog are off, so nothing changes the vertex colour on its way to the screen; the
    // tolerance of 1 allows for rounding.
    EXPECT_TRUE(Near(PixelAt(picture, 400, 560), ground, 1));
    EXPECT_TRUE(Near(PixelAt(picture, 100, 500), ground, 1));

    // "0 fps" in red at the top left, nowhere else.
    EXPECT_GT(CountPixels(picture, 0, 0, 60, 16, [](Rgb p) { return Near(p, kRed, 1); }), 10);
    EXPECT_EQ(CountPixels(picture, 60, 0, 800, 300, IsRedText), 0);
    EXPECT_EQ(CountPixels(picture, 0, 16, 60, 300, IsRedText), 0);
}

TEST_F(GLEngineTest, LightShadesTheTerrain)
{
    StartScene(FlatHeights(kLevel, 0.5f), {20, 5, 2.7f}, 0, -0.3f, true, false, false);
    const platform::Picture picture = Frame();
    const Rgb lit = PixelAt(picture, 400, 560);
    const Rgb unlit = Unpack(Engine::HeightColour(0.5f));
    EXPECT_FALSE(Near(lit, unlit, 4));
    // The light also shades the raster colour of the rate text: still red, not 255.
    EXPECT_GT(CountPixels(picture, 0, 0, 60, 16, IsRedText), 10);
    // Turning the light off must bring back the plain vertex colour, which shows that the shading
    // came from GL lighting and not from the mesh.
    engine->ToggleLight();
    EXPECT_EQ(engine->lightOn, 0);
    EXPECT_TRUE(Near(PixelAt(Frame(), 400, 560), unlit, 1));
}

TEST_F(GLEngineTest, FogWhitensDistantTerrain)
{
    // A low, almost level view, so a row just below the middle of the picture falls on distant
    // ground, where fog has an effect.
    StartScene(FlatHeights(kLevel, 0.5f), {20, 1, 2.7f}, 0, -0.05f, false, false, true);
    const Rgb fogged = PixelAt(Frame(), 400, 330);
    engine->ToggleFog();
    const Rgb clear = PixelAt(Frame(), 400, 330);
    // White fog raises all three channels. Blue is compared, with a margin of 40 so that rounding
    // cannot satisfy the test.
    EXPECT_GT(fogged.b, clear.b + 40);
    EXPECT_TRUE(Near(clear, Unpack(Engine::HeightColour(0.5f)), 1));
}

TEST_F(GLEngineTest, UnderWaterTheSkyIsBlueAndTinted)
{
    // Camera 0.8 below the surface over deep ground, looking level.
    StartScene(FlatHeights(kLevel, -3.0f), {20, 5, -2.0f}, 0, 0.0f, false, false, false);
    ASSERT_EQ(engine->underwater, 1);
    const uint32_t tint = engine->underwaterTint;
    // The tint is packed as alpha, red, green, blue. Shifting out the blue byte leaves alpha 0x99
    // with red and green at 0.
    ASSERT_EQ(tint >> 8, 0x990000u);
    ASSERT_GT(tint & 255, 190u); // about (-2 + 1.2) * -90 + 128
    const platform::Picture picture = Frame();

    // The surface seen from below: the tint blended over the blue clear colour.
    const double alpha = 153.0 / 255.0;
    // Ordinary alpha blending of the tint over a clear colour with blue 255. For a tint byte of
    // 200 this gives 0.6 * 200 + 0.4 * 255 = 222. The added 0.5 rounds, because the conversion to
    // int cuts off.
    const Rgb expected{0, 0, int(alpha * (tint & 255) + (1 - alpha) * 255 + 0.5)};
    EXPECT_TRUE(Near(PixelAt(picture, 400, 20), expected, 2));
    EXPECT_TRUE(Near(PixelAt(picture, 790, 60), expected, 2));
}

TEST_F(GLEngineTest, EveryFrameEndsInTheStateTheNextOneReliesOn)
{
    // Starts with every switch on, so that each pass leaves state behind which the end of the
    // frame has to put back.
    StartScene(FlatHeights(kLevel, -3.0f), {20, 5, 0.5f}, 0, 0.0f, true, true, true);
    struct Case {
        bool underwater;
        bool light;
        bool fonts;
    };
    // The font-less case comes last: it takes the lists away for good.
    const Case cases[] = {{false, true, true},
                          {true, true, true},
                          {true, false, true},
                          {false, false, true},
                          {true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "underwater " << c.underwater << ", light " << c.light
                                        << ", fonts " << c.fonts);
        // The engine offers a toggle and no setter, so it is called only when the present state
        // differs from the wanted one.
        if (bool(engine->lightOn) != c.light)
            engine->ToggleLight();
        MoveCamera({20, 5, c.underwater ? -2.0f : 0.5f}, 0, 0.0f);
        ASSERT_EQ(engine->underwater, c.underwater ? 1 : 0);
        // The lists are deleted directly in the engine's context. Clearing the base as well tells
        // the engine that there are no glyphs and keeps it from using the deleted names.
        if (!c.fonts && engine->fontListBase) {
            glDeleteLists(engine->fontListBase, 96);
            engine->fontListBase = 0;
        }
        // Cleared so that the text of an earlier frame cannot satisfy the check below.
        counter.text.clear();
        engine->RenderFrame();

        // Init leaves blending off and a frame leaves it on, so the first frame after Init starts
        // from a different state than the later ones.
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_FOG));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_EQ(glIsEnabled(GL_LIGHTING) == GL_TRUE, c.light);
        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW);
        Matrix4 modelView;
        glGetFloatv(GL_MODELVIEW_MATRIX, modelView.data());
        // The frame must reset the model-view matrix exactly; drawing that follows would otherwise
        // inherit the last transform.
        EXPECT_EQ(modelView, Matrix4::Identity());
        // The rate text is made every frame, with or without glyphs to show it.
        EXPECT_EQ(counter.text, "0 fps");
    }
}

TEST_F(GLEngineTest, BubblesRiseOnlyUnderWater)
{
    StartScene(FlatHeights(kLevel, -3.0f), {20, 5, 0.5f}, 0, 0.0f, false, false, false);
    ASSERT_EQ(engine->underwater, 0);
    // Copied by value, because the loop below works on the live bubbles.
    Bubble before[kBubbleCount];
    std::copy(std::begin(engine->bubbles), std::end(engine->bubbles), before);
    // Thirty frames give any bubble that did count above water ample time to show it.
    for (int i = 0; i < 30; ++i)
        engine->RenderFrame();
    for (int k = 0; k < kBubbleCount; ++k) {
        EXPECT_EQ(engine->bubbles[k].y, before[k].y);
        EXPECT_EQ(engine->bubbles[k].counter, before[k].counter);
    }

    MoveCamera({20, 5, -2.0f}, 0, 0.0f);
    ASSERT_EQ(engine->underwater, 1);
    // Bubble 0: counter = period, so it moves in the second frame under water.
    Bubble& bubble = engine->bubbles[0];
    // The values are x, y, sway width, rise per move, waiting period and counter. A bubble moves
    // once its counter exceeds the period: 1 is not above 1, so the first frame only counts up to
    // 2; in the second, 2 is above 1, so y falls by 4 and the counter returns to 0.
    bubble = {392.0f, 292.0f, 30.0f, 4, 1, 1};
    engine->RenderFrame();
    EXPECT_EQ(bubble.y, 292.0f);
    EXPECT_EQ(bubble.counter, 2);
    engine->RenderFrame();
    EXPECT_EQ(bubble.y, 288.0f);
    EXPECT_EQ(bubble.counter, 0);
    // k = (292 - 288) / 4 mod 20 = 1
    EXPECT_FLOAT_EQ(bubble.x, float(30.0 * engine->sinTable[1] + 392.0));

    // Leaving the top: back to the centre after being drawn.
    bubble = {100.0f, -4.0f, 30.0f, 4, 0, 1};
    // The counter 1 is above the period 0, so the bubble moves in this very frame. Being above the
    // top edge already, it restarts from the centre.
    engine->RenderFrame();
    EXPECT_EQ(bubble.x, 392.0f);
    EXPECT_EQ(bubble.y, 292.0f);
    EXPECT_EQ(bubble.counter, 0);
}

TEST_F(GLEngineTest, BubblesAreDrawnAtTheirScreenPosition)
{
    // The camera is under water because bubbles are not drawn above it.
    StartScene(FlatHeights(kLevel, -3.0f), {20, 5, -2.0f}, 0, 0.0f, false, false, false);
    // All bubbles in one place, standing still for this frame.
    for (Bubble& bubble : engine->bubbles)
        bubble = {100.0f, 200.0f, 0.0f, 4, 1000, 0};
    const platform::Picture picture = Frame();
    // Taken from the same row, 40 pixels left of the bubbles, so that it shows what would be there
    // without them.
    const Rgb background = PixelAt(picture, 60, 208);
    int changed = 0;
    // A bubble covers 16 x 16 pixels with its position as the top left corner. Only some of these
    // 256 pixels have to differ from the background.
    for (int y = 200; y < 216; ++y) {
        for (int x = 100; x < 116; ++x)
            changed += Near(PixelAt(picture, x, y), background, 3) ? 0 : 1;
    }
    EXPECT_GT(changed, 20);
    // x 130 lies 14 pixels past the last bubble column, so a bubble drawn too large or too far
    // right shows here.
    EXPECT_TRUE(Near(PixelAt(picture, 130, 208), background, 3));
}

// The sun picture is swapped for a 2 x 2 texture of known colours, so that
// place, size and orientation of the billboard show in the frame.
TEST_F(GLEngineTest, SunStandsWhereTheLightAnglePutsIt)
{
    const Vec3 camera{20, 0, 2.2f};
    // 90 degrees: sunOffset = (5, 5, 61.57), so the sun is ahead along +z.
    StartScene(FlatHeights(kLevel, 0.0f), camera, 0, 0.1f, true, false, true, 90);
    EXPECT_NEAR(engine->sunOffset.x, 5.0f, 1e-4);
    EXPECT_NEAR(engine->sunOffset.z, 61.5685425f, 1e-4);
    // The offset is added to the camera, whose second component is world z. With camera {20, 0,
    // 2.2} the sun comes to x 25 and z 61.57.
    EXPECT_FLOAT_EQ(engine->sunPosition.x, engine->sunOffset.x + camera.x);
    EXPECT_FLOAT_EQ(engine->sunPosition.z, engine->sunOffset.z + camera.y);

    GLuint texture = engine->sunTexture;
    // The engine's own texture is released first, since its name is about to be overwritten and
    // nothing else would delete it.
    if (texture)
        glDeleteTextures(1, &texture);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Row 0 is the bottom: green, blue; then black, yellow.
    const uint32_t texels[4] = {0xFF00FF00u, 0xFFFF0000u, 0xFF000000u, 0xFF00FFFFu};
    // On a little-endian machine the lowest byte is red, so 0xFF00FF00 is opaque green and
    // 0xFFFF0000 is opaque blue.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    // The default minifying filter expects mipmaps, and this texture has only level 0, so it would
    // count as incomplete. Nearest filtering also keeps the four colours from blending into each
    // other.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    engine->sunTexture = texture;

    const platform::Picture picture = Frame();
    // The matrix is stored by columns, so elements 0, 4, 8 form its first row, the camera's right
    // axis in world space, and 1, 5, 9 its up axis. The factor 3 is half the side of the
    // billboard.
    const float* v = engine->viewMatrix.data();
    const Vec3 right = Vec3{v[0], v[4], v[8]} * 3.0;
    const Vec3 up = Vec3{v[1], v[5], v[9]} * 3.0;
    const Vec3 sun = engine->sunPosition;
    // Reads the pixel at a place on the billboard given in half sides from its centre: 0.5 is the
    // middle of a quadrant, 1 the edge, and 1.3 lies outside.
    auto at = [&](double r, double u) {
        int x = 0;
        int y = 0;
        EXPECT_TRUE(gltest::ProjectToPicture(*engine, sun + right * r + up * u, &x, &y));
        return PixelAt(picture, x, y);
    };
    // Unlit and never fogged.
    EXPECT_TRUE(Near(at(-0.5, -0.5), {0, 255, 0}));
    EXPECT_TRUE(Near(at(0.5, -0.5), {0, 0, 255}));
    EXPECT_TRUE(Near(at(-0.5, 0.5), {0, 0, 0}));
    EXPECT_TRUE(Near(at(0.5, 0.5), {255, 255, 0}));
    // 1.3 half sides is 3.9 units from the centre, past the edge at 3, so the white sky must show
    // there.
    EXPECT_TRUE(Near(at(1.3, 0.0), kWhite));
    EXPECT_TRUE(Near(at(0.0, 1.3), kWhite));

    int x = 0;
    int y = 0;
    // Keeps the screen position of the green quadrant before the sun moves. White at this spot
    // later means that the sun has left it.
    ASSERT_TRUE(gltest::ProjectToPicture(*engine, sun + right * -0.5 + up * -0.5, &x, &y));
    // Turned to 0 degrees the sun is off to the right of this view.
    engine->SetLightAngle(0, camera);
    EXPECT_TRUE(Near(PixelAt(Frame(), x, y), kWhite));

    // With the light off there is no sun at all.
    engine->SetLightAngle(90, camera);
    engine->ToggleLight();
    EXPECT_TRUE(Near(PixelAt(Frame(), x, y), kWhite));
}

TEST_F(GLEngineTest, CloudsMoveBetweenFramesOnlyWhileOn)
{
    const auto heights = HillHeights(kLevel, 0.0f, 1.1f, 8.0f);
    // The steep upward view fills the upper rows with sky, where the cloud layers are seen.
    StartScene(heights, {20, 20, 1.3f}, 0, 0.7f, false, true, false);
    ASSERT_NE(engine->cloudTexture, 0u);
    engine->RenderFrame(); // unblended first frame
    // The offsets are static and may hold values from earlier tests, so the expected result is
    // worked out from a copy.
    float before[5];
    std::copy(std::begin(GLEngine::cloudLayerOffsets), std::end(GLEngine::cloudLayerOffsets),
              before);
    const platform::Picture first = Frame();
    const platform::Picture second = Frame();
    const float increments[5] = {0.01f, 0.005f, 0.00375f, 0.003f, 0.004f};
    for (int i = 0; i < 5; ++i) {
        float expected = before[i];
        // The limit is tested before the step is added: an offset above 12 drops to 0 and then
        // moves on by one increment.
        for (int frame = 0; frame < 2; ++frame)
            expected = (expected > 12.0f ? 0.0f : expected) + increments[i];
        EXPECT_FLOAT_EQ(GLEngine::cloudLayerOffsets[i], expected);
    }
    // Starts at row 20 to leave out the rate text in the top 16 rows.
    EXPECT_FALSE(SamePixels(first, second, 20, 250));

    engine->ToggleClouds(kLevel, heights.data());
    EXPECT_EQ(engine->cloudsOn, 0);
    EXPECT_EQ(engine->cloudTexture, 0u);
    // Copied again because the two frames above have moved the layers on; from here they must
    // stand still.
    std::copy(std::begin(GLEngine::cloudLayerOffsets), std::end(GLEngine::cloudLayerOffsets),
              before);
    const platform::Picture third = Frame();
    const platform::Picture fourth = Frame();
    EXPECT_TRUE(SamePixels(third, fourth, 20, 600));
    EXPECT_TRUE(
        std::equal(std::begin(before), std::end(before), std::begin(GLEngine::cloudLayerOffsets)));
    EXPECT_TRUE(Near(PixelAt(fourth, 400, 100), kWhite));
}

TEST_F(GLEngineTest, CloudOffsetPastTwelveRestartsAtZero)
{
    StartScene(FlatHeights(kLevel, 0.5f), {20, 5, 2.7f}, 0, 0.5f, false, true, false);
    // Set by hand to lie on and just past the limit, which ordinary drifting would take over a
    // thousand frames to reach.
    GLEngine::cloudLayerOffsets[0] = 12.0f;
    GLEngine::cloudLayerOffsets[1] = 12.01f;
    engine->RenderFrame();
    // 12.0 is not above 12, so the layer still moves to 12.01, whereas 12.01 drops to 0 and ends
    // at 0.005. The frame after that wraps the first layer to 0.01.
    EXPECT_FLOAT_EQ(GLEngine::cloudLayerOffsets[0], 12.01f);
    EXPECT_FLOAT_EQ(GLEngine::cloudLayerOffsets[1], 0.005f);
    engine->RenderFrame();
    EXPECT_FLOAT_EQ(GLEngine::cloudLayerOffsets[0], 0.01f);
}

TEST_F(GLEngineTest, WireframeShowsTheSkyThroughTheTerrain)
{
    StartScene(FlatHeights(kLevel, 0.5f), {20, 5, 2.7f}, 0, -0.3f, false, false, false);
    auto white = [](Rgb p) { return Near(p, kWhite, 2); };
    // Filled ground covers the bottom 150 rows completely, so any white counted later must come
    // through the gaps between the lines.
    EXPECT_EQ(CountPixels(Frame(), 0, 450, 800, 600, white), 0);

    engine->ToggleWireframe();
    EngineSettings settings;
    // The call fills settings and returns its address, so the checks below read the same fresh
    // values.
    EXPECT_EQ(engine->GetSettings(&settings)->wireframe, 1);
    EXPECT_EQ(settings.patchesPerSide, 2); // level 3
    EXPECT_EQ(settings.light, 0);
    EXPECT_EQ(settings.api, kOpenGL);
    EXPECT_GT(CountPixels(Frame(), 0, 450, 800, 600, white), 1000);

    engine->ToggleWireframe();
    EXPECT_EQ(engine->GetSettings(&settings)->wireframe, 0);
    EXPECT_EQ(CountPixels(Frame(), 0, 450, 800, 600, white), 0);
}

TEST_F(GLEngineTest, FogSwitchedOnWaitsForTheFrameAndSwitchedOffStopsAtOnce)
{
    engine->fogOn = 0;
    ASSERT_TRUE(engine->Init(window.get()));
    ASSERT_FALSE(glIsEnabled(GL_FOG));
    // On: only the flag; the frame enables fog for the passes that use it.
    engine->ToggleFog();
    EXPECT_EQ(engine->fogOn, 1);
    EXPECT_FALSE(glIsEnabled(GL_FOG));
    // Off: fog that is on now goes at once.
    glEnable(GL_FOG);
    // No frame has run, so fog was enabled by hand just above. The toggle must clear the flag and
    // also disable fog in GL.
    engine->ToggleFog();
    EXPECT_EQ(engine->fogOn, 0);
    EXPECT_FALSE(glIsEnabled(GL_FOG));
}

TEST_F(GLEngineTest, ProcessingNoticeShowsAtOnceAndGoesWithTheNextFrame)
{
    StartScene(FlatHeights(kLevel, 0.5f), {20, 5, 2.7f}, 0, 0.3f, false, false, false);
    // Wider limits than IsRedText, so that notice pixels mixed with the sky still count.
    auto red = [](Rgb p) { return p.r > 150 && p.g < 80 && p.b < 80; };
    EXPECT_EQ(CountPixels(Frame(), 300, 285, 500, 315, red), 0);
    engine->ShowProcessing();
    // Captures without rendering a frame, so the notice has to reach the window through
    // ShowProcessing itself.
    EXPECT_GT(CountPixels(window->Capture(), 300, 285, 500, 315, red), 20);
    EXPECT_EQ(CountPixels(Frame(), 300, 285, 500, 315, red), 0);
}

// ---------------------------------------------------------------- cloud texture

TEST_F(GLEngineTest, CloudTextureHoldsTheHeightPatternAndWrapsMirrored)
{
    engine->cloudsOn = 0;
    ASSERT_TRUE(engine->Init(window.get()));
    // Level 1: 5 x 5 samples, a 4 x 4 texture without the last row and column.
    std::vector<float> heights(25, 3.0f);
    // The source has 5 samples a row and the texture only 4. Row 2, column 1 sits at index 11 and
    // becomes texel 9 with height 0.63. The last row and column keep 3.0, a value that would show
    // up if they were read.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            heights[size_t(r * 5 + c)] = float(r * 4 + c) * 0.07f;
    }
    engine->BuildCloudTexture(1, heights.data());
    ASSERT_NE(engine->cloudTexture, 0u);
    EXPECT_TRUE(dialogs.shown.empty());

    // Bound by hand because the checks below query whichever texture is bound.
    glBindTexture(GL_TEXTURE_2D, engine->cloudTexture);
    GLint width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    ASSERT_EQ(width, 4);
    uint32_t texels[16] = {};
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(texels[i], CloudTexel(float(i) * 0.07f)) << i;
    GLint wrapS = 0;
    GLint wrapT = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    EXPECT_EQ(wrapS, GL_MIRRORED_REPEAT);
    EXPECT_EQ(wrapT, GL_MIRRORED_REPEAT);

    // Level 0: one texel from the first sample; the old texture is replaced.
    const GLuint old = engine->cloudTexture;
    const float single[4] = {1.12f, 3.0f, 3.0f, 3.0f};
    engine->BuildCloudTexture(0, single);
    // GL may give the freed name to the new texture. The old name still being a texture is wrong
    // only when it differs from the new one.
    EXPECT_FALSE(glIsTexture(old) && old != engine->cloudTexture);
    glBindTexture(GL_TEXTURE_2D, engine->cloudTexture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 1);
    uint32_t texel = 0;
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
    // Read as RGBA bytes this is a grey of 0xC7 with alpha 0xCC, from the first sample, 1.12,
    // alone; the other three samples are 3.0.
    EXPECT_EQ(texel, 0xCCC7C7C7u);
}

TEST_F(GLEngineTest, ToggleCloudsBuildsAndDeletesTheTexture)
{
    engine->cloudsOn = 0;
    ASSERT_TRUE(engine->Init(window.get()));
    const auto heights = FlatHeights(kLevel, 0.0f);
    engine->ToggleClouds(kLevel, heights.data());
    EXPECT_EQ(engine->cloudsOn, 1);
    ASSERT_NE(engine->cloudTexture, 0u);
    // The name is kept because the engine zeroes its own field, and only the name can show that GL
    // really deleted the texture.
    const GLuint texture = engine->cloudTexture;
    engine->ToggleClouds(kLevel, heights.data());
    EXPECT_EQ(engine->cloudsOn, 0);
    EXPECT_EQ(engine->cloudTexture, 0u);
    EXPECT_FALSE(glIsTexture(texture));
}

// ---------------------------------------------------------------- bitmaps

TEST(GLEngineBitmap, KeyColourBecomesTransparentBlack)
{
    // Four pixels, blue-green-red, bottom row first, after a 40-byte header.
    std::vector<uint8_t> bytes(40 + 12, 0xEE);
    // The first pixel is pure red, the second differs from it by 1 in red and the third by 1 in
    // blue, so only an exact match with the key may become transparent.
    const uint8_t pixels[12] = {0, 0, 255, 0, 0, 254, 1, 0, 255, 10, 20, 30};
    std::memcpy(bytes.data() + 40, pixels, sizeof pixels);

    // The key has red in its lowest byte, so 0x0000FF stands for pure red. Pixels come out as red,
    // green, blue, alpha in the order they went in. Rows are packed without padding: 2 x 2 pixels
    // take exactly 12 bytes.
    auto rgba = GLEngine::BitmapToRgba(bytes.data(), bytes.size(), 2, 2, 0x0000FF);
    ASSERT_TRUE(rgba);
    const uint8_t expected[16] = {0, 0, 0, 0, 254, 0, 0, 255, 255, 0, 1, 255, 30, 20, 10, 255};
    EXPECT_EQ(std::memcmp(rgba.get(), expected, 16), 0);

    // Black key: only the exact black pixel goes.
    const uint8_t dark[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
    std::memcpy(bytes.data() + 40, dark, sizeof dark);
    rgba = GLEngine::BitmapToRgba(bytes.data(), bytes.size(), 2, 2, 0x000000);
    ASSERT_TRUE(rgba);
    const uint8_t expectedDark[16] = {0, 0, 0, 0, 0, 0, 1, 255, 0, 1, 0, 255, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(rgba.get(), expectedDark, 16), 0);
}

TEST(GLEngineBitmap, ShortOrEmptyInputGivesNothing)
{
    // One byte short: 2 x 2 pixels need 40 + 12 = 52 bytes and there are 51.
    std::vector<uint8_t> bytes(40 + 11);
    EXPECT_FALSE(GLEngine::BitmapToRgba(bytes.data(), bytes.size(), 2, 2, 0));
    EXPECT_FALSE(GLEngine::BitmapToRgba(nullptr, 0, 2, 2, 0));
    EXPECT_FALSE(GLEngine::BitmapToRgba(bytes.data(), bytes.size(), 0, 2, 0));
    // One column of three pixels needs 40 + 9 = 49 bytes. The two left over do no harm; only too
    // few are refused.
    EXPECT_TRUE(GLEngine::BitmapToRgba(bytes.data(), bytes.size() + 0, 1, 3, 0));
}

// ---------------------------------------------------------------- terrain services

TEST_F(GLEngineTest, EmitVertexWidensTheHeightRange)
{
    float low = 0.0f;
    float high = 0.0f;
    // Both bounds start at 0. The height -0.5 lowers only the low bound, and 2.5 later raises only
    // the high one, so each vertex widens the range and never narrows it.
    TerrainVertex vertex{{1, -0.5f, 2}, {0, 1, 0}, 0x123456};
    engine->EmitVertex(vertex, &low, &high);
    EXPECT_EQ(low, -0.5f);
    EXPECT_EQ(high, 0.0f);
    vertex.position.y = 2.5f;
    engine->EmitVertex(vertex, &low, &high);
    EXPECT_EQ(low, -0.5f);
    EXPECT_EQ(high, 2.5f);
}

TEST_F(GLEngineTest, MeshServices)
{
    ASSERT_TRUE(engine->Init(window.get()));
    // With a context CreateMesh returns its last argument unchanged, negative values included; a
    // command it does not know gives 0.
    EXPECT_EQ(engine->MeshOp(CreateMesh, 0, 2081, 1234), 1234);
    EXPECT_EQ(engine->MeshOp(CreateMesh, 5, 0, -7), -7);
    EXPECT_EQ(engine->MeshOp(99, 1, 1, 1), 0);
    EXPECT_EQ(engine->ShaderOp(CreateShader, 0, 0, 0), 1);
    EXPECT_EQ(engine->ShaderOp(42, 1, 2, 3), 1);
    EXPECT_TRUE(engine->OcclusionQuery(ReleaseQueries)); // no patches yet
    EXPECT_TRUE(engine->OcclusionQuery(17));

    // Returns the first of three consecutive list names, so the others are first + 1 and first +
    // 2. A result of 0 means that nothing was reserved.
    const int first = engine->MeshOp(ReserveMeshes, 0, 3, 0);
    ASSERT_NE(first, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(engine->MeshOp(BeginMesh, MeshHandle(first + i), 4, kTriangleStrip), 0);
        EXPECT_EQ(engine->MeshOp(EndMesh, 0, 0, 0), 0);
        EXPECT_TRUE(glIsList(GLuint(first + i)));
    }
    // Releases a run of names from the given handle on: a count of 2 takes the first two and must
    // leave the third.
    EXPECT_EQ(engine->MeshOp(ReleaseMesh, MeshHandle(first), 2, 0), 0);
    EXPECT_FALSE(glIsList(GLuint(first)));
    EXPECT_FALSE(glIsList(GLuint(first + 1)));
    EXPECT_TRUE(glIsList(GLuint(first + 2)));
}

// A list compiled as a strip draws as a strip whatever kind the draw names.
TEST_F(GLEngineTest, DrawMeshReplaysTheRecordedStrip)
{
    // Lighting would alter the vertex colour, and the test expects pure green.
    engine->lightOn = 0;
    ASSERT_TRUE(engine->Init(window.get()));
    const MeshHandle mesh = MeshHandle(engine->MeshOp(ReserveMeshes, 0, 1, 0));
    engine->MeshOp(BeginMesh, mesh, 4, kTriangleStrip);
    float low = 0.0f;
    float high = 0.0f;
    // A screen-filling square in front of the camera, wound clockwise.
    const Vec3 corners[4] = {{-1, -1, 0.5f}, {-1, 1, 0.5f}, {1, -1, 0.5f}, {1, 1, 0.5f}};
    for (const Vec3& corner : corners)
        engine->EmitVertex({corner, {0, 0, -1}, 0x00FF00}, &low, &high);
    engine->MeshOp(EndMesh, 0, 0, 0);

    engine->SetTransform(kViewTransform, Matrix4::Identity());
    // With view and projection both at identity, the corners at -1 and 1 are clip coordinates and
    // fill the viewport. The mode goes back to model-view, which the engine expects to be current.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Names a triangle list on purpose. Four vertices taken as a list would give only the lower
    // left triangle; taken as a strip they give both.
    engine->MeshOp(DrawMesh, mesh, 2, kTriangleList);
    uint8_t pixels[2][4] = {};
    // glReadPixels counts rows from the bottom. The two points lie on either side of the diagonal
    // where the strip's triangles meet.
    glReadPixels(100, 100, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels[0]); // lower left
    glReadPixels(700, 500, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels[1]); // upper right
    for (const auto& p : pixels) {
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[1], 255);
        EXPECT_EQ(p[2], 0);
    }
}

TEST_F(GLEngineTest, SetWriteMasksStopsColourAndDepthWrites)
{
    ASSERT_TRUE(engine->Init(window.get()));
    engine->SetWriteMasks(false);
    // Preset to the opposite of what is expected, so that a query that wrote nothing cannot pass.
    GLboolean colour[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    GLboolean depth = GL_TRUE;
    glGetBooleanv(GL_COLOR_WRITEMASK, colour);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth);
    EXPECT_FALSE(colour[0] || colour[1] || colour[2] || colour[3] || depth);
    engine->SetWriteMasks(true);
    glGetBooleanv(GL_COLOR_WRITEMASK, colour);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth);
    EXPECT_TRUE(colour[0] && colour[1] && colour[2] && colour[3] && depth);
}

TEST_F(GLEngineTest, SetTransformLeavesTheModelViewStackCurrent)
{
    ASSERT_TRUE(engine->Init(window.get()));
    const Matrix4 view = Matrix4::Translation(1, 2, 3);
    engine->SetTransform(kViewTransform, view);
    Matrix4 loaded;
    glGetFloatv(GL_MODELVIEW_MATRIX, loaded.data());
    EXPECT_EQ(loaded, view);
    // Loading the projection has to change the matrix mode for a moment; code that runs afterwards
    // relies on model-view being current again.
    engine->SetTransform(kProjectionTransform, engine->projectionMatrix);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
}

// ---------------------------------------------------------------- occlusion test

// The 12 triangles of an axis-aligned box, each clockwise seen from outside.
void EmitBox(Engine& engine, Vec3 low, Vec3 high)
{
    // The index is a set of bits: 1 for high x, 2 for high y, 4 for high z. Corner 5 is therefore
    // high x, low y, high z.
    const Vec3 c[8] = {{low.x, low.y, low.z},   {high.x, low.y, low.z},  {low.x, high.y, low.z},
                       {high.x, high.y, low.z}, {low.x, low.y, high.z},  {high.x, low.y, high.z},
                       {low.x, high.y, high.z}, {high.x, high.y, high.z}};
    const Vec3 centre = (low + high) * 0.5;
    // Each face lists its corners in order around the edge, so splitting at the diagonal from the
    // first to the third gives two triangles that cover it. Six faces make 36 vertices.
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 4, 6, 2},
                             {1, 3, 7, 5}, {2, 6, 7, 3}, {0, 1, 5, 4}};
    // EmitVertex requires a height range to widen; the result is not used here.
    float lowY = 0.0f;
    float highY = 0.0f;
    for (const auto& face : faces) {
        const Vec3 q[4] = {c[face[0]], c[face[1]], c[face[2]], c[face[3]]};
        // The middle of two opposite corners is the centre of the face, and its direction from the
        // centre of the box points outward.
        const Vec3 outward = (q[0] + q[2]) * 0.5 - centre;
        const int triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto& t : triangles) {
            Vec3 a = q[t[0]], b = q[t[1]], d = q[t[2]];
            // Clockwise from outside in left-handed space: (b - a) x (d - a) points outward.
            if (Dot(Cross(b - a, d - a), outward) < 0)
                std::swap(b, d);
            for (const Vec3& p : {a, b, d})
                engine.EmitVertex({p, {0, 1, 0}, 0xFFFFFF}, &lowY, &highY);
        }
    }
}

// Adds a hill scene, a query object and a single box mesh to the engine fixture, for testing boxes
// against the depth of the terrain.
class GLOcclusionTest : public GLEngineTest {
protected:
    void SetUp() override
    {
        // Has to come first: it makes the window and the engine that StartScene uses.
        GLEngineTest::SetUp();
        // A hill 4 high in the middle; the camera stands before it looking along +z.
        StartScene(HillHeights(kLevel, 0.0f, 4.0f, 10.0f), camera, 0, 0.0f, false, false, false);
        ASSERT_TRUE(engine->OcclusionQuery(CreateQuery));
        // One list is enough, because BoxVisible records it anew for each box.
        box = MeshHandle(engine->MeshOp(ReserveMeshes, 0, 1, 0));
    }

    // Draws the terrain into a cleared depth buffer, then tests the box.
    bool BoxVisible(Vec3 low, Vec3 high)
    {
        engine->MeshOp(BeginMesh, box, kBoxMeshVertices, kTriangleList);
        EmitBox(*engine, low, high);
        engine->MeshOp(EndMesh, 0, 0, 0);
        // Set explicitly because no frame has been rendered and the box must share the view of the
        // terrain it is tested against.
        engine->SetTransform(kViewTransform, engine->viewMatrix);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const int count = engine->patchesPerSide * engine->patchesPerSide;
        for (int i = 0; i < count; ++i)
            engine->MeshOp(DrawMesh, engine->patches[size_t(i)].patchMesh, kPatchStripTriangles,
                           kTriangleStrip);
        // The box must only be measured. If it wrote colour or depth, it would change the picture
        // and hide later geometry.
        engine->SetWriteMasks(false);
        // The query counts what is drawn between begin and end, so the terrain must already be in
        // the depth buffer and only the box may be drawn in between.
        EXPECT_TRUE(engine->OcclusionQuery(BeginQuery));
        engine->MeshOp(DrawMesh, box, kBoxMeshTriangles, kTriangleList);
        EXPECT_TRUE(engine->OcclusionQuery(EndQuery));
        const bool visible = engine->OcclusionQuery(QueryResult);
        // glClear obeys the write masks too, so leaving them off would keep the next test from
        // clearing its depth buffer.
        engine->SetWriteMasks(true);
        return visible;
    }

    // In x, z, height order: the eye is at world x 20, z 2, and 1 high.
    const Vec3 camera{20, 2, 1.0f};
    MeshHandle box = 0;
};

TEST_F(GLOcclusionTest, BoxBehindTheHillIsHiddenAndInFrontVisible)
{
    // The eye is 1 high and the hill 4. The first box reaches up to 1 at z 30, beyond the hill;
    // the second is at z 8, on the near side.
    EXPECT_FALSE(BoxVisible({19.5f, 0.2f, 30}, {20.5f, 1.0f, 31}));
    EXPECT_TRUE(BoxVisible({19.5f, 0.5f, 8}, {20.5f, 1.5f, 9}));
    // The answer has been read: a second read without a new test is false.
    EXPECT_FALSE(engine->OcclusionQuery(QueryResult));
    EXPECT_TRUE(dialogs.shown.empty());
}

// A camera inside a box sees only its back faces; they take part in the test.
TEST_F(GLOcclusionTest, BoxAroundTheCameraIsVisible)
{
    // The box spans x 19 to 21, height 0.5 to 1.5 and z 1 to 3, and so encloses the eye at 20, 1,
    // 2.
    EXPECT_TRUE(BoxVisible({19, 0.5f, 1}, {21, 1.5f, 3}));
    // Back faces can count only if they are not culled while the box is drawn, so culling has to
    // be on again once the query is over.
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
}

TEST_F(GLOcclusionTest, ReleaseQueriesDeletesTheBoxLists)
{
    const int count = engine->patchesPerSide * engine->patchesPerSide;
    const int first = engine->MeshOp(ReserveMeshes, 0, count, 0);
    for (int i = 0; i < count; ++i) {
        // Gives each patch a box list, which nothing has built in this scene, so that there is
        // something to release.
        engine->patches[size_t(i)].boxMesh = MeshHandle(first + i);
        engine->MeshOp(BeginMesh, MeshHandle(first + i), kBoxMeshVertices, kTriangleList);
        engine->MeshOp(EndMesh, 0, 0, 0);
    }
    EXPECT_TRUE(engine->OcclusionQuery(ReleaseQueries));
    for (int i = 0; i < count; ++i) {
        EXPECT_FALSE(glIsList(GLuint(first + i)));
        // The handles must be zeroed along with the lists, or a patch would go on naming a list
        // that no longer exists.
        EXPECT_EQ(engine->patches[size_t(i)].boxMesh, 0u);
    }
}

// Counts the patch meshes drawn.
class CountingGLEngine : public GLEngine {
public:
    // Counts and then passes every command on, so the picture is the same as without counting.
    int MeshOp(int command, MeshHandle handle, int count, int extra) override
    {
        // The triangle count tells patch draws from box draws, which also use DrawMesh but with
        // the count of a box mesh.
        if (command == DrawMesh && count == kPatchStripTriangles)
            ++patchesDrawn;
        return GLEngine::MeshOp(command, handle, count, extra);
    }
    int patchesDrawn = 0;
};

// The occlusion method, which leaves out patches whose boxes are hidden,
// draws the picture the quad-tree method draws.
TEST_F(GLEngineTest, OcclusionMethodDrawsWhatTheQuadTreeDraws)
{
    constexpr int kLevel4 = 4; // 8 x 8 patches
    const auto heights = HillHeights(kLevel4, 0.0f, 2.5f, 9.0f);
    const Vec3 camera{20, 3, 0.9f};
    // Runs one engine from Init to Shutdown on the shared window, so the two methods draw one
    // after the other under equal conditions.
    auto draw = [&](CountingGLEngine& e) {
        e.frameCounter = &counter;
        e.cloudsOn = 0;
        e.fogOn = 0;
        EXPECT_TRUE(e.Init(window.get()));
        e.BuildTerrainMesh(kLevel4, heights.data());
        e.SetLightAngle(45, camera);
        e.SetCamera(camera, CameraView(camera, 0, 0.05f));
        // A first frame brings the engine into the state that later frames start from. The count
        // is then reset, so it covers the second frame alone, the one that is captured.
        e.RenderFrame();
        e.patchesDrawn = 0;
        e.RenderFrame();
        // Captured before Shutdown, while the context that drew it still exists.
        platform::Picture picture = window->Capture();
        e.Shutdown();
        return picture;
    };
    ComposedEngine<CountingGLEngine, OcclusionMethod> occlusion;
    occlusion.methodId = kOcclusion;
    const platform::Picture withQueries = draw(occlusion);
    ComposedEngine<CountingGLEngine, QuadTreeMethod> quadTree;
    const platform::Picture withoutQueries = draw(quadTree);
    EXPECT_TRUE(dialogs.shown.empty());
    // The hill hides part of what lies in the frustum.
    EXPECT_LT(occlusion.patchesDrawn, quadTree.patchesDrawn);
    // Rules out an engine that stays below the other's count by drawing no patches at all.
    EXPECT_GT(occlusion.patchesDrawn, 0);
    // Must hold before the loop, which uses one index for both pictures.
    ASSERT_EQ(withQueries.pixels.size(), withoutQueries.pixels.size());
    size_t differing = 0;
    for (size_t i = 0; i < withQueries.pixels.size(); ++i)
        differing += withQueries.pixels[i] != withoutQueries.pixels[i] ? 1 : 0;
    // No tolerance: a patch left out wrongly would change pixels, while leaving out a hidden one
    // changes none.
    EXPECT_EQ(differing, 0u);
}

} // namespace
