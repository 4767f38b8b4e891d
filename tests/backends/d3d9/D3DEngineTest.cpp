// The Direct3D back end on the real software device, combined with the real
// render methods, drawing into a headless window; message boxes scripted.

#include "backends/d3d9/D3DEngine.h"

#include "backends/d3d9/D3DTestScene.h"
#include "backends/opengl/GLEngine.h"
#include "engine/ComposedEngine.h"
#include "engine/FrameCounter.h"
#include "engine/methods/OcclusionMethod.h"
#include "engine/methods/QuadTreeMethod.h"
#include "engine/methods/ShaderMethod.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Headless.h"
#include "platform/Resources.h"
#include "platform/ScriptedDialogs.h"
#include "platform/Window.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using d3dtest::Near;
using d3dtest::PixelAt;
using d3dtest::Rgb;

using QuadTreeD3D = ComposedEngine<D3DEngine, QuadTreeMethod>;
using OcclusionD3D = ComposedEngine<D3DEngine, OcclusionMethod>;

constexpr Rgb kWhite = {255, 255, 255};
constexpr Rgb kBlue = {0, 0, 255};

class D3DEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetMessageBoxes(&dialogs);
        device9::testing::SetFailures(0);
        // Every test starts as a fresh process would.
        D3DEngine::presentParams = {};
        window = platform::MakeHeadlessWindow();
        ASSERT_NE(window, nullptr);
    }

    void TearDown() override
    {
        for (auto& engine : engines)
            engine->Shutdown();
        engines.clear();
        device9::testing::SetFailures(0);
        platform::SetMessageBoxes(nullptr);
    }

    template <class Kind = QuadTreeD3D>
    Kind* Make()
    {
        auto engine = std::make_unique<Kind>();
        engine->frameCounter = &frames;
        Kind* raw = engine.get();
        engines.push_back(std::move(engine));
        return raw;
    }

    // A running engine over a level-3 hill with the camera at `camera`
    // looking along +z, and the given switches.
    template <class Kind = QuadTreeD3D>
    Kind* Running(Vec3 camera, float yaw = 0.0f, float pitch = -0.2f, bool light = false,
                  bool clouds = false, bool fog = false)
    {
        Kind* engine = Make<Kind>();
        engine->lightOn = light;
        engine->cloudsOn = clouds;
        engine->fogOn = fog;
        if (!engine->Init(window.get()))
            return nullptr;
        heights = d3dtest::HillHeights(3, -0.5f, 2.5f, 12.0f);
        engine->BuildTerrainMesh(3, heights.data());
        engine->SetLightAngle(0, camera);
        engine->SetCamera(camera, d3dtest::CameraView(camera, yaw, pitch));
        return engine;
    }

    platform::Picture Frame(Engine* engine)
    {
        engine->RenderFrame();
        return window->Capture();
    }

    // The sun and bubble pictures are embedded resources; without them the
    // textures stay null and the pictures that show them cannot be checked.
    // Replaces `texture` by a side x side texture of `colour` (0xAARRGGBB)
    // with a transparent border one texel wide, so that pictures show a
    // known colour wherever it is drawn.
    static void Paint(IDirect3DDevice9* device, IDirect3DTexture9*& texture, UINT side,
                      uint32_t colour)
    {
        if (texture)
            texture->Release();
        texture = nullptr;
        ASSERT_TRUE(SUCCEEDED(device->CreateTexture(side, side, 1, 0, D3DFMT_A8R8G8B8,
                                                    D3DPOOL_MANAGED, &texture, nullptr)));
        D3DLOCKED_RECT locked = {};
        ASSERT_TRUE(SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0)));
        for (UINT y = 0; y < side; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) +
                                                    size_t(locked.Pitch) * y);
            for (UINT x = 0; x < side; ++x)
                row[x] = (x == 0 || y == 0 || x == side - 1 || y == side - 1) ? 0u : colour;
        }
        texture->UnlockRect(0);
    }

    std::vector<std::string> Messages() const
    {
        std::vector<std::string> texts;
        for (const auto& box : dialogs.shown) {
            EXPECT_EQ(box.caption, "Error");
            texts.push_back(box.text);
        }
        return texts;
    }

    platform::ScriptedDialogs dialogs;
    platform::SimulatedClock clock;
    FrameCounter frames{&clock};
    std::unique_ptr<platform::HeadlessWindow> window;
    std::vector<std::unique_ptr<Engine>> engines;
    std::vector<float> heights;
};

DWORD RenderState(IDirect3DDevice9* device, D3DRENDERSTATETYPE state)
{
    DWORD value = 0xDEADBEEF;
    device->GetRenderState(state, &value);
    return value;
}

// ---------------------------------------------------------------- Init and Shutdown

TEST_F(D3DEngineTest, FvfFollowsTheVertexStride)
{
    const struct {
        int stride;
        DWORD fvf;
    } cases[] = {{12, 0x002}, {24, 0x012}, {28, 0x052}};
    for (const auto& c : cases) {
        EXPECT_EQ(D3DEngine::FvfForStride(c.stride), c.fvf);
        QuadTreeD3D* engine = Make();
        engine->vertexStride = c.stride;
        ASSERT_TRUE(engine->Init(window.get()));
        EXPECT_EQ(engine->fvf, c.fvf);
        DWORD fvf = 0;
        engine->device->GetFVF(&fvf);
        EXPECT_EQ(fvf, c.fvf);
        engine->Shutdown();
    }
}

TEST_F(D3DEngineTest, InitSetsTheDeviceUpForEveryFrame)
{
    QuadTreeD3D* engine = Make();
    engine->underwater = 1;
    ASSERT_TRUE(engine->Init(window.get()));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(engine->layoutDirty, 1);
    EXPECT_EQ(engine->underwater, 0);
    EXPECT_EQ(engine->window, window.get());
    EXPECT_NE(engine->sunTexture, nullptr);
    EXPECT_NE(engine->bubbleTexture, nullptr);
    EXPECT_NE(engine->sprite, nullptr);
    EXPECT_NE(engine->font, nullptr);
    EXPECT_EQ(engine->cloudTexture, nullptr);

    const D3DPRESENT_PARAMETERS& p = D3DEngine::presentParams;
    EXPECT_EQ(p.BackBufferWidth, 800u);
    EXPECT_EQ(p.BackBufferHeight, 600u);
    EXPECT_EQ(p.BackBufferCount, 1u);
    EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_FLIP);
    EXPECT_EQ(p.hDeviceWindow, window.get());
    EXPECT_EQ(p.Windowed, TRUE);
    EXPECT_EQ(p.EnableAutoDepthStencil, TRUE);
    EXPECT_EQ(p.AutoDepthStencilFormat, D3DFMT_D16);
    EXPECT_EQ(p.Flags, D3DPRESENTFLAG_VIDEO);
    EXPECT_EQ(p.PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);

    IDirect3DDevice9* device = engine->device;
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } states[] = {
        {D3DRS_ZENABLE, D3DZB_TRUE},
        {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
        {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
        {D3DRS_FOGENABLE, TRUE},
        {D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR},
        {D3DRS_RANGEFOGENABLE, TRUE},
        {D3DRS_FOGSTART, 0x3F800000},
        {D3DRS_FOGEND, 0x41F00000},
        {D3DRS_FOGCOLOR, 0x00FFFFFF},
        {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1},
        {D3DRS_AMBIENT, 0x00555555},
        {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRS_LIGHTING, TRUE},
        {D3DRS_CULLMODE, D3DCULL_CCW},
        {D3DRS_FILLMODE, D3DFILL_SOLID},
    };
    for (const auto& s : states)
        EXPECT_EQ(RenderState(device, s.state), s.value) << "state " << s.state;
    DWORD address = 0;
    device->GetSamplerState(0, D3DSAMP_ADDRESSU, &address);
    EXPECT_EQ(address, DWORD(D3DTADDRESS_MIRROR));
    device->GetSamplerState(0, D3DSAMP_ADDRESSV, &address);
    EXPECT_EQ(address, DWORD(D3DTADDRESS_MIRROR));
    BOOL enabled = FALSE;
    device->GetLightEnable(0, &enabled);
    EXPECT_TRUE(enabled);

    // The projection is the engine's record, on the device too.
    EXPECT_EQ(engine->projectionMatrix,
              Matrix4::PerspectiveFovLH(0.7853982f, 1.3333334f, 0.001f, 200.0f));
    D3DMATRIX projection = {};
    device->GetTransform(D3DTS_PROJECTION, &projection);
    EXPECT_EQ(std::memcmp(&projection, engine->projectionMatrix.data(), sizeof(projection)), 0);
}

// An engine made with the light off must not start lit.
// Init on a running engine lets go of the old device and all it made.
TEST_F(D3DEngineTest, InitAgainReleasesTheOldDevice)
{
    QuadTreeD3D* engine = Running({20, 2, 1.0f}, 0.0f, -0.2f, true, true, true);
    ASSERT_NE(engine, nullptr);
    IDirect3DDevice9* first = engine->device;
    first->AddRef();
    ASSERT_TRUE(engine->Init(window.get()));
    EXPECT_NE(engine->device, nullptr);
    EXPECT_EQ(device9::testing::RefCount(first), 1u); // only the test's own reference
    first->Release();
}

TEST_F(D3DEngineTest, InitAppliesTheLightSwitch)
{
    QuadTreeD3D* engine = Make();
    engine->lightOn = 0;
    ASSERT_TRUE(engine->Init(window.get()));
    EXPECT_EQ(RenderState(engine->device, D3DRS_LIGHTING), DWORD(FALSE));
}

TEST_F(D3DEngineTest, InitFailuresShowTheirMessage)
{
    using namespace device9::testing;
    const struct {
        uint32_t failures;
        const char* message; // null: Init succeeds silently
    } cases[] = {
        {kFailDirect3DCreate, "Cannot Init DX Instance"},
        {kFailDisplayMode, "Cannot Get Display Adapter"},
        {kFailCreateDevice, "Cannot Create DX Device"},
        {kFailHalHardware, nullptr},
        {kFailHalHardware | kFailHalSoftware, nullptr},
    };
    for (const auto& c : cases) {
        dialogs.shown.clear();
        D3DEngine::presentParams = {};
        SetFailures(c.failures);
        QuadTreeD3D* engine = Make();
        const bool ok = engine->Init(window.get());
        SetFailures(0);
        if (!c.message) {
            EXPECT_TRUE(ok) << c.failures;
            EXPECT_TRUE(dialogs.shown.empty());
            EXPECT_NE(engine->device, nullptr);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
            EXPECT_EQ(engine->device, nullptr);
        }
        engine->Shutdown();
    }
}

// After a failed Init every operation is safe and does nothing; Shutdown
// may run any number of times.
TEST_F(D3DEngineTest, AnEngineWithoutDeviceIsSafe)
{
    device9::testing::SetFailures(device9::testing::kFailCreateDevice);
    QuadTreeD3D* engine = Make();
    EXPECT_FALSE(engine->Init(window.get()));
    device9::testing::SetFailures(0);
    dialogs.shown.clear();

    engine->Shutdown();
    engine->Shutdown();
    engine->RenderFrame();
    engine->ShowProcessing();
    engine->ToggleLight();
    engine->ToggleWireframe();
    engine->ToggleFog();
    const std::vector<float> flat = d3dtest::FlatHeights(1, 0.0f);
    engine->ToggleClouds(1, flat.data());
    engine->BuildCloudTexture(1, flat.data());
    engine->SetLightAngle(45, {1, 2, 3});
    engine->SetTransform(kViewTransform, Matrix4::Identity());
    EXPECT_EQ(engine->MeshOp(CreateMesh, 0, 36, 0), 0);
    EXPECT_EQ(engine->MeshOp(BeginMesh, 1, 0, 0), 0);
    float low = 10.0f, high = -10.0f;
    engine->EmitVertex(TerrainVertex{{1, 2, 3}, {0, 1, 0}, 0}, &low, &high);
    EXPECT_FALSE(engine->OcclusionQuery(CreateQuery));
    EXPECT_FALSE(engine->OcclusionQuery(QueryResult));
    EXPECT_EQ(engine->ShaderOp(UnbindShader, 0, 0, 0), 0);
    EngineSettings settings;
    EXPECT_EQ(engine->GetSettings(&settings), &settings);
    EXPECT_EQ(settings.wireframe, 0);
    EXPECT_EQ(settings.light, 1);
    EXPECT_EQ(settings.clouds, 1);
    EXPECT_EQ(settings.fog, 1);
    EXPECT_EQ(settings.api, kDirect3D);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(D3DEngineTest, ShutdownReleasesEverythingOnceAndKeepsDirect3D)
{
    QuadTreeD3D* engine = Running({20, 20, 1.0f});
    ASSERT_NE(engine, nullptr);
    const std::vector<float> flat = d3dtest::FlatHeights(3, 0.0f);
    engine->ToggleClouds(3, flat.data()); // on: builds a cloud texture
    ASSERT_NE(engine->cloudTexture, nullptr);
    ASSERT_NE(engine->patches, nullptr);
    IDirect3D9* direct3d = engine->direct3d;

    engine->Shutdown();
    EXPECT_EQ(engine->device, nullptr);
    EXPECT_EQ(engine->sunTexture, nullptr);
    EXPECT_EQ(engine->bubbleTexture, nullptr);
    EXPECT_EQ(engine->cloudTexture, nullptr);
    EXPECT_EQ(engine->sprite, nullptr);
    EXPECT_EQ(engine->font, nullptr);
    EXPECT_EQ(engine->patches, nullptr);
    EXPECT_EQ(engine->patchesPerSide, 2); // kept
    EXPECT_EQ(engine->direct3d, direct3d);
    EXPECT_EQ(engine->MeshBuffer(1), nullptr);
    engine->Shutdown();
    EXPECT_EQ(engine->direct3d, direct3d);
}

// The second Init of an object keeps the filled parameters: it does not ask
// for the display mode again, so its back-buffer format stays.
TEST_F(D3DEngineTest, ToggleFullScreenTwiceKeepsTheFirstBackBufferFormat)
{
    QuadTreeD3D* engine = Make();
    ASSERT_TRUE(engine->Init(window.get()));
    const D3DFORMAT format = D3DEngine::presentParams.BackBufferFormat;
    device9::testing::SetFailures(device9::testing::kFailDisplayMode);

    // Whether the headless display takes the full-screen mode or not, the
    // display mode is never read again.
    const bool fullscreen = engine->ToggleFullScreen(window.get());
    EXPECT_EQ(engine->fullscreen, 1);
    EXPECT_EQ(D3DEngine::presentParams.Windowed, FALSE);
    if (!fullscreen) {
        EXPECT_EQ(Messages(), std::vector<std::string>{"Cannot Create DX Device"});
    }
    dialogs.shown.clear();
    EXPECT_TRUE(engine->ToggleFullScreen(window.get()));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(engine->fullscreen, 0);
    EXPECT_EQ(D3DEngine::presentParams.Windowed, TRUE);
    EXPECT_EQ(D3DEngine::presentParams.BackBufferFormat, format);
    EXPECT_EQ(D3DEngine::presentParams.hDeviceWindow, window.get());

    // A second object has no Direct3D object of its own and reads the mode again.
    QuadTreeD3D* second = Make();
    EXPECT_FALSE(second->Init(window.get()));
    EXPECT_EQ(Messages(), std::vector<std::string>{"Cannot Get Display Adapter"});
}

// Full screen takes the display mode; where the display refuses it the device
// cannot be made, and the way back to a window still works.
TEST_F(D3DEngineTest, FullScreenWhereTheDisplayAllowsIt)
{
    QuadTreeD3D* engine = Make();
    ASSERT_TRUE(engine->Init(window.get()));
    ASSERT_TRUE(engine->ToggleFullScreen(window.get()));
    EXPECT_TRUE(window->State().fullScreen);
    EXPECT_TRUE(engine->ToggleFullScreen(window.get()));
    EXPECT_FALSE(window->State().fullScreen);
    EXPECT_TRUE(dialogs.shown.empty());

    window->SetFullScreenAvailable(false);
    EXPECT_FALSE(engine->ToggleFullScreen(window.get()));
    EXPECT_EQ(Messages(), std::vector<std::string>{"Cannot Create DX Device"});
    EXPECT_EQ(engine->device, nullptr);
    EXPECT_EQ(engine->fullscreen, 1);
    engine->RenderFrame(); // nothing to draw with: does nothing
    EXPECT_TRUE(engine->ToggleFullScreen(window.get()));
    EXPECT_EQ(engine->fullscreen, 0);
    EXPECT_NE(engine->device, nullptr);
}

// ---------------------------------------------------------------- light, settings, clouds

TEST_F(D3DEngineTest, LightAnglePlacesSunAndLight)
{
    QuadTreeD3D* engine = Make();
    ASSERT_TRUE(engine->Init(window.get()));
    const struct {
        int degrees;
        Vec3 offset;
        Vec3 direction;
    } cases[] = {
        {0, {61.568542f, 5, 5}, {-41.568542f, -5, 15}},
        {90, {5, 5, 61.568542f}, {15, -5, -41.568542f}},
        {180, {-51.568542f, 5, 5}, {71.568542f, -5, 15}},
    };
    const Vec3 camera = {20.75f, 20.75f, 0.2f};
    for (const auto& c : cases) {
        engine->SetLightAngle(c.degrees, camera);
        EXPECT_NEAR(engine->sunOffset.x, c.offset.x, 1e-5) << c.degrees;
        EXPECT_EQ(engine->sunOffset.y, 5.0f);
        EXPECT_NEAR(engine->sunOffset.z, c.offset.z, 1e-5);
        EXPECT_NEAR(engine->sunPosition.x, c.offset.x + 20.75f, 1e-5);
        EXPECT_EQ(engine->sunPosition.y, 5.0f);
        EXPECT_NEAR(engine->sunPosition.z, c.offset.z + 20.75f, 1e-5);
        D3DLIGHT9 light = {};
        ASSERT_TRUE(SUCCEEDED(engine->device->GetLight(0, &light)));
        EXPECT_EQ(light.Type, D3DLIGHT_DIRECTIONAL);
        EXPECT_EQ(light.Diffuse.r, 1.0f);
        EXPECT_EQ(light.Diffuse.a, 1.0f);
        EXPECT_EQ(light.Ambient.r, 0.0f);
        EXPECT_NEAR(light.Direction.x, c.direction.x, 1e-5);
        EXPECT_EQ(light.Direction.y, -5.0f);
        EXPECT_NEAR(light.Direction.z, c.direction.z, 1e-5);
    }
    // The exact figures of angle 0.
    engine->SetLightAngle(0, camera);
    EXPECT_FLOAT_EQ(engine->sunOffset.x, 61.568542f);
    EXPECT_FLOAT_EQ(engine->sunPosition.x, 82.318542f);
    EXPECT_FLOAT_EQ(engine->sunPosition.z, 25.75f);
}

TEST_F(D3DEngineTest, SetTransformPicksTheDeviceMatrix)
{
    QuadTreeD3D* engine = Make();
    ASSERT_TRUE(engine->Init(window.get()));
    const struct {
        int kind;
        D3DTRANSFORMSTATETYPE type;
    } cases[] = {{kViewTransform, D3DTS_VIEW},
                 {kWorldTransform, D3DTS_WORLD},
                 {kProjectionTransform, D3DTS_PROJECTION}};
    for (const auto& c : cases) {
        const Matrix4 m = Matrix4::Translation(float(c.kind + 1), 2.0f, 3.0f);
        engine->SetTransform(c.kind, m);
        D3DMATRIX d = {};
        engine->device->GetTransform(c.type, &d);
        EXPECT_EQ(std::memcmp(&d, m.data(), sizeof(d)), 0) << c.kind;
    }
    // Another kind changes nothing.
    D3DMATRIX before = {}, after = {};
    engine->device->GetTransform(D3DTS_WORLD, &before);
    engine->SetTransform(3, Matrix4::Identity());
    engine->device->GetTransform(D3DTS_WORLD, &after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
}

TEST_F(D3DEngineTest, SettingsFollowTheToggles)
{
    QuadTreeD3D* engine = Running({20, 20, 1.0f}, 0.0f, -0.2f, true, true, true);
    ASSERT_NE(engine, nullptr);
    EngineSettings s;
    engine->GetSettings(&s);
    EXPECT_EQ(s.patchesPerSide, 2);
    EXPECT_EQ(s.fullscreen, 0);
    EXPECT_EQ(s.light, 1);
    EXPECT_EQ(s.clouds, 1);
    EXPECT_EQ(s.fog, 1);
    EXPECT_EQ(s.wireframe, 0);
    EXPECT_EQ(s.api, kDirect3D);

    engine->ToggleWireframe();
    EXPECT_EQ(RenderState(engine->device, D3DRS_FILLMODE), DWORD(D3DFILL_WIREFRAME));
    EXPECT_EQ(engine->GetSettings(&s)->wireframe, 1);
    engine->ToggleWireframe();
    EXPECT_EQ(RenderState(engine->device, D3DRS_FILLMODE), DWORD(D3DFILL_SOLID));
    EXPECT_EQ(engine->GetSettings(&s)->wireframe, 0);

    engine->ToggleFog();
    EXPECT_EQ(engine->GetSettings(&s)->fog, 0);
    engine->ToggleLight();
    EXPECT_EQ(engine->GetSettings(&s)->light, 0);
    EXPECT_EQ(RenderState(engine->device, D3DRS_LIGHTING), DWORD(FALSE));
    engine->ToggleLight();
    EXPECT_EQ(RenderState(engine->device, D3DRS_LIGHTING), DWORD(TRUE));
    engine->ToggleClouds(3, heights.data());
    EXPECT_EQ(engine->GetSettings(&s)->clouds, 0);
    EXPECT_EQ(engine->cloudTexture, nullptr);
}

std::vector<uint32_t> Texels(IDirect3DTexture9* texture, UINT* side)
{
    D3DSURFACE_DESC desc = {};
    texture->GetLevelDesc(0, &desc);
    *side = desc.Width;
    D3DLOCKED_RECT locked = {};
    texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY);
    std::vector<uint32_t> texels(size_t(desc.Width) * desc.Height);
    for (UINT r = 0; r < desc.Height; ++r)
        std::memcpy(&texels[size_t(r) * desc.Width],
                    static_cast<uint8_t*>(locked.pBits) + size_t(locked.Pitch) * r, desc.Width * 4);
    texture->UnlockRect(0);
    return texels;
}

TEST_F(D3DEngineTest, CloudTextureComesFromTheHeightmap)
{
    QuadTreeD3D* engine = Make();
    ASSERT_TRUE(engine->Init(window.get()));

    // Level 0: one texel from the first sample.
    const std::vector<float> level0 = {0.5f, 9.0f, 9.0f, 9.0f};
    engine->ToggleClouds(0, level0.data()); // off
    engine->ToggleClouds(0, level0.data()); // on
    ASSERT_NE(engine->cloudTexture, nullptr);
    UINT side = 0;
    EXPECT_EQ(Texels(engine->cloudTexture, &side), std::vector<uint32_t>{0xCCA0A0A0});
    EXPECT_EQ(side, 1u);

    // Level 1: 4 x 4 texels from a 5 x 5 heightmap, last row and column unused.
    std::vector<float> level1(25);
    for (int i = 0; i < 25; ++i)
        level1[i] = float(i) / 64.0f;
    engine->BuildCloudTexture(1, level1.data());
    const std::vector<uint32_t> texels = Texels(engine->cloudTexture, &side);
    ASSERT_EQ(side, 4u);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(texels[r * 4 + c], CloudTexel(level1[r * 5 + c]));
}

// The sun is drawn on pure red and the bubble on black: both backgrounds
// become transparent black, the pictures themselves stay opaque.
TEST_F(D3DEngineTest, EmbeddedPicturesLoseTheirBackground)
{
    QuadTreeD3D* engine = Make();
    ASSERT_TRUE(engine->Init(window.get()));
    const struct {
        IDirect3DTexture9* texture;
        UINT side;
    } pictures[] = {{engine->sunTexture, 128}, {engine->bubbleTexture, 16}};
    for (const auto& picture : pictures) {
        ASSERT_NE(picture.texture, nullptr);
        UINT side = 0;
        const std::vector<uint32_t> texels = Texels(picture.texture, &side);
        EXPECT_EQ(side, picture.side);
        EXPECT_EQ(texels.front(), 0u); // a corner is background
        int opaque = 0;
        for (uint32_t texel : texels) {
            EXPECT_TRUE(texel == 0 || texel >> 24 == 0xFF) << std::hex << texel;
            opaque += texel >> 24 == 0xFF;
        }
        EXPECT_GT(opaque, int(side));
    }
}

// ---------------------------------------------------------------- meshes, queries, shaders

TEST_F(D3DEngineTest, MeshHandlesAreOneBasedAndReused)
{
    QuadTreeD3D* engine = Make();
    engine->vertexStride = 12;
    ASSERT_TRUE(engine->Init(window.get()));
    EXPECT_EQ(engine->MeshOp(ReserveMeshes, 0, 100, 0), 0);
    const int a = engine->MeshOp(CreateMesh, 0, 3, 77);
    const int b = engine->MeshOp(CreateMesh, 0, 3, 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    D3DVERTEXBUFFER_DESC desc = {};
    engine->MeshBuffer(MeshHandle(a))->GetDesc(&desc);
    EXPECT_EQ(desc.Size, 36u);
    EXPECT_EQ(desc.FVF, 0x002u);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(desc.Usage, D3DUSAGE_WRITEONLY);

    // Stride 12 copies only the positions; the height bounds still follow y.
    EXPECT_NE(engine->MeshOp(BeginMesh, MeshHandle(a), 0, kTriangleList), 0);
    float low = 1.0f, high = 1.0f;
    engine->EmitVertex({{1, 2, 3}, {7, 7, 7}, 0x123456}, &low, &high);
    engine->EmitVertex({{4, -5, 6}, {7, 7, 7}, 0x123456}, &low, &high);
    engine->EmitVertex({{7, 8, 9}, {7, 7, 7}, 0x123456}, &low, &high);
    engine->EmitVertex({{9, 9, 9}, {9, 9, 9}, 0}, &low, &high); // past the end: not written
    EXPECT_EQ(engine->MeshOp(EndMesh, MeshHandle(a), 0, 0), 0);
    EXPECT_EQ(low, -5.0f);
    EXPECT_EQ(high, 9.0f);
    void* data = nullptr;
    ASSERT_TRUE(SUCCEEDED(engine->MeshBuffer(MeshHandle(a))->Lock(0, 0, &data, 0)));
    const float expected[9] = {1, 2, 3, 4, -5, 6, 7, 8, 9};
    EXPECT_EQ(std::memcmp(data, expected, sizeof(expected)), 0);
    engine->MeshBuffer(MeshHandle(a))->Unlock();

    EXPECT_EQ(engine->MeshOp(ReleaseMesh, MeshHandle(a), 0, 0), 0);
    EXPECT_EQ(engine->MeshBuffer(MeshHandle(a)), nullptr);
    EXPECT_EQ(engine->MeshOp(ReleaseMesh, MeshHandle(a), 0, 0), 0); // twice: nothing
    EXPECT_EQ(engine->MeshOp(BeginMesh, MeshHandle(a), 0, 0), 0);   // gone: null
    EXPECT_EQ(engine->MeshOp(DrawMesh, 999, 1, 0), 0);              // unknown: nothing
    EXPECT_EQ(engine->MeshOp(42, MeshHandle(b), 1, 0), 0);
    EXPECT_EQ(engine->MeshOp(CreateMesh, 0, 3, 0), a);          // the free slot again
    EXPECT_EQ(engine->MeshOp(CreateMesh, 0, 0, 0), 0);          // nothing to hold
    EXPECT_EQ(engine->MeshOp(CreateMesh, 0, 0x7FFFFFFF, 0), 0); // more than 4 GiB

    // A buffer whose lock cannot have the memory of its copy is not opened:
    // nothing is written and it keeps what it held.
    device9::testing::SetFailures(device9::testing::kFailVertexCopy);
    EXPECT_EQ(engine->MeshOp(BeginMesh, MeshHandle(b), 0, kTriangleList), 0);
    EXPECT_EQ(engine->writeCursor, nullptr);
    engine->EmitVertex({{5, 5, 5}, {}, 0}, &low, &high);
    EXPECT_EQ(engine->MeshOp(EndMesh, MeshHandle(b), 0, 0), 0);
    device9::testing::SetFailures(0);
    ASSERT_TRUE(SUCCEEDED(engine->MeshBuffer(MeshHandle(b))->Lock(0, 0, &data, 0)));
    EXPECT_EQ(std::memcmp(data, std::vector<uint8_t>(36, 0).data(), 36), 0);
    engine->MeshBuffer(MeshHandle(b))->Unlock();

    device9::testing::SetFailures(device9::testing::kFailVertexBuffer);
    EXPECT_EQ(engine->MeshOp(CreateMesh, 0, 3, 0), 0);
}

// A Direct3D engine whose meshes are filled one after another.
class SerialFills : public D3DEngine {
public:
    int MeshOp(int command, MeshHandle handle, int count, int extra) override
    {
        return command == ConcurrentFills ? 0 : D3DEngine::MeshOp(command, handle, count, extra);
    }
};

TEST_F(D3DEngineTest, ConcurrentFillsMakeTheSameMeshesAndBoxes)
{
    QuadTreeD3D* concurrent = Make();
    auto* serial = Make<ComposedEngine<SerialFills, QuadTreeMethod>>();
    ASSERT_TRUE(concurrent->Init(window.get()));
    ASSERT_TRUE(serial->Init(window.get()));
    EXPECT_EQ(concurrent->MeshOp(ConcurrentFills, 0, 0, 0), 1);
    const std::vector<float> hill = d3dtest::HillHeights(4, -2.0f, 2.5f, 9.0f);
    for (int build = 0; build < 2; ++build) { // a new grid, then the same refilled
        concurrent->BuildTerrainMesh(4, hill.data());
        serial->BuildTerrainMesh(4, hill.data());
        ASSERT_EQ(concurrent->patchesPerSide, 8);
        for (int k = 0; k < 64; ++k) {
            const TerrainPatch& a = concurrent->patches[k];
            const TerrainPatch& b = serial->patches[k];
            EXPECT_EQ(std::memcmp(&a.box, &b.box, sizeof(Hull)), 0) << k;
            IDirect3DVertexBuffer9* x = concurrent->MeshBuffer(a.patchMesh);
            IDirect3DVertexBuffer9* y = serial->MeshBuffer(b.patchMesh);
            ASSERT_NE(x, nullptr);
            ASSERT_NE(y, nullptr);
            void* p = nullptr;
            void* q = nullptr;
            ASSERT_EQ(x->Lock(0, 0, &p, D3DLOCK_READONLY), S_OK);
            ASSERT_EQ(y->Lock(0, 0, &q, D3DLOCK_READONLY), S_OK);
            EXPECT_EQ(std::memcmp(p, q, size_t(kPatchStripVertices) * 28), 0) << k;
            x->Unlock();
            y->Unlock();
        }
    }
}

TEST_F(D3DEngineTest, QueryIsCreatedOnceAndFailsWithItsMessage)
{
    QuadTreeD3D* engine = Make();
    ASSERT_TRUE(engine->Init(window.get()));
    EXPECT_TRUE(engine->OcclusionQuery(CreateQuery));
    IDirect3DQuery9* query = engine->occlusionQuery;
    ASSERT_NE(query, nullptr);
    EXPECT_TRUE(engine->OcclusionQuery(CreateQuery));
    EXPECT_EQ(engine->occlusionQuery, query);

    EXPECT_TRUE(engine->OcclusionQuery(BeginQuery));
    EXPECT_EQ(RenderState(engine->device, D3DRS_CULLMODE), DWORD(D3DCULL_NONE));
    EXPECT_TRUE(engine->OcclusionQuery(EndQuery));
    EXPECT_EQ(RenderState(engine->device, D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
    EXPECT_FALSE(engine->OcclusionQuery(QueryResult)); // nothing drawn
    EXPECT_TRUE(engine->OcclusionQuery(99));
    EXPECT_TRUE(engine->OcclusionQuery(ReleaseQueries));
    EXPECT_EQ(engine->occlusionQuery, nullptr);
    EXPECT_TRUE(engine->OcclusionQuery(ReleaseQueries));

    device9::testing::SetFailures(device9::testing::kFailOcclusionQuery);
    EXPECT_FALSE(engine->OcclusionQuery(CreateQuery));
    EXPECT_EQ(Messages(), std::vector<std::string>{
                              "Cannot Create Query Device, Not Supported By Graphics Card"});

    // The occlusion method's Init fails the same way.
    dialogs.shown.clear();
    OcclusionD3D* occlusion = Make<OcclusionD3D>();
    EXPECT_FALSE(occlusion->Init(window.get()));
    EXPECT_EQ(Messages(), std::vector<std::string>{
                              "Cannot Create Query Device, Not Supported By Graphics Card"});
}

TEST_F(D3DEngineTest, UnbindShaderReturnsToTheFullVertexFormat)
{
    QuadTreeD3D* engine = Make();
    engine->vertexStride = 12;
    ASSERT_TRUE(engine->Init(window.get()));
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    EXPECT_EQ(engine->ShaderOp(CreateDeclaration, intptr_t(elements), intptr_t(&declaration), 0),
              1);
    ASSERT_NE(declaration, nullptr);
    EXPECT_EQ(engine->ShaderOp(BindShader, intptr_t(declaration), 0, 0), 1);
    DWORD fvf = 1;
    engine->device->GetFVF(&fvf);
    EXPECT_EQ(fvf, 0u); // a declaration is bound
    EXPECT_EQ(engine->ShaderOp(UnbindShader, 0, 0, 0), 1);
    engine->device->GetFVF(&fvf);
    EXPECT_EQ(fvf, 0x052u);
    const DWORD garbage[] = {0x12345678, 0x0000FFFF};
    IDirect3DVertexShader9* shader = nullptr;
    EXPECT_EQ(engine->ShaderOp(CreateShader, intptr_t(garbage), intptr_t(&shader), 8), 0);
    EXPECT_EQ(engine->ShaderOp(ReleaseShader, intptr_t(declaration), 0, 0), 1);
    EXPECT_EQ(engine->ShaderOp(77, 0, 0, 0), 1);
}

// ---------------------------------------------------------------- frames

// Light, clouds and fog off: the white sky, the unlit terrain, the water and
// the red rate text in the top-left corner.
TEST_F(D3DEngineTest, FrameWithoutCloudsLightAndFog)
{
    QuadTreeD3D* engine = Running({20, 2, 1.0f}, 0.0f, -0.2f);
    ASSERT_NE(engine, nullptr);
    const platform::Picture picture = Frame(engine);
    ASSERT_EQ(picture.width, 800);
    ASSERT_EQ(picture.height, 600);
    EXPECT_EQ(RenderState(engine->device, D3DRS_ZENABLE), DWORD(D3DZB_TRUE)); // no sun drawn
    EXPECT_TRUE(Near(PixelAt(picture, 400, 5), kWhite));
    // The hill straight ahead, unlit: its vertex colour, not the sky.
    const Rgb ground = PixelAt(picture, 400, 500);
    EXPECT_FALSE(Near(ground, kWhite, 30));
    // Red text in the corner, nothing red beyond its rectangle.
    int red = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const Rgb p = PixelAt(picture, x, y);
            red += p.r > 200 && p.g < 80 && p.b < 80;
        }
    EXPECT_GT(red, 10);
    EXPECT_EQ(frames.frames, 1u);
}

// What a frame leaves behind for the next: blending on and fog off (the
// water's states), range fog and lighting as the terrain had them, the
// w-buffer after the sun, no texture, the terrain's vertex format; the
// sprite and the font put back everything they changed.
TEST_F(D3DEngineTest, FrameEndsInTheWaterState)
{
    QuadTreeD3D* engine = Running({20, 2, -2.0f}, 0.0f, 0.0f, true, true, true);
    ASSERT_NE(engine, nullptr);
    engine->RenderFrame();
    IDirect3DDevice9* device = engine->device;
    EXPECT_EQ(RenderState(device, D3DRS_ALPHABLENDENABLE), DWORD(TRUE));
    EXPECT_EQ(RenderState(device, D3DRS_FOGENABLE), DWORD(FALSE));
    EXPECT_EQ(RenderState(device, D3DRS_RANGEFOGENABLE), DWORD(TRUE));
    EXPECT_EQ(RenderState(device, D3DRS_LIGHTING), DWORD(TRUE));
    EXPECT_EQ(RenderState(device, D3DRS_ZENABLE), DWORD(D3DZB_USEW));
    EXPECT_EQ(RenderState(device, D3DRS_ALPHATESTENABLE), DWORD(FALSE));
    EXPECT_EQ(RenderState(device, D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
    DWORD fvf = 0;
    device->GetFVF(&fvf);
    EXPECT_EQ(fvf, 0x052u);
    IDirect3DBaseTexture9* texture = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    device->GetTexture(0, &texture);
    EXPECT_EQ(texture, nullptr);
    D3DMATRIX projection = {};
    device->GetTransform(D3DTS_PROJECTION, &projection);
    EXPECT_EQ(std::memcmp(&projection, engine->projectionMatrix.data(), sizeof(projection)), 0);
}

// Range fog whitens the hill about 18 units away while fog is on; the frame
// after ToggleFog shows its own colour.
TEST_F(D3DEngineTest, FogWhitensDistantTerrainOnlyWhileOn)
{
    QuadTreeD3D* engine = Running({20, 2, 1.0f}, 0.0f, -0.2f, false, false, true);
    ASSERT_NE(engine, nullptr);
    const Rgb fogged = PixelAt(Frame(engine), 400, 150);
    engine->ToggleFog();
    const Rgb clear = PixelAt(Frame(engine), 400, 150);
    EXPECT_GT(fogged.b, clear.b + 60);
    EXPECT_GT(fogged.g, clear.g + 30);
    EXPECT_GE(fogged.r, clear.r);
    EXPECT_FALSE(Near(fogged, kWhite, 20)); // fogged, not lost in the sky
    engine->ToggleFog();
    EXPECT_TRUE(Near(PixelAt(Frame(engine), 400, 150), fogged));
}

// With the sun at angle 0 the light runs towards -x: the hill's flank facing
// +x is lit, the other gets the ambient term only. Unlit, both flanks match.
TEST_F(D3DEngineTest, LightShadesTheFlankFacingTheSun)
{
    QuadTreeD3D* engine = Running({20, 2, 1.0f}, 0.0f, -0.2f, true, false, false);
    ASSERT_NE(engine, nullptr);
    auto brightness = [](Rgb p) { return p.r + p.g + p.b; };
    Frame(engine);
    const platform::Picture lit = Frame(engine);
    const int litRight = brightness(PixelAt(lit, 600, 190));
    const int litLeft = brightness(PixelAt(lit, 200, 190));
    EXPECT_GT(litRight, litLeft * 13 / 10) << litRight << " " << litLeft;
    engine->ToggleLight();
    const platform::Picture unlit = Frame(engine);
    const int unlitRight = brightness(PixelAt(unlit, 600, 190));
    const int unlitLeft = brightness(PixelAt(unlit, 200, 190));
    EXPECT_NEAR(unlitRight, unlitLeft, 30);
    EXPECT_GT(unlitLeft, litLeft); // unlit is the full vertex colour
}

TEST_F(D3DEngineTest, UnderWaterTintAndBubbles)
{
    QuadTreeD3D* engine = Running({20, 2, -2.0f}, 0.0f, 0.0f);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->underwater, 1);
    // Yellow bubbles with a transparent rim; all at the start point but one.
    Paint(engine->device, engine->bubbleTexture, 16, 0xFFFFFF00);
    for (Bubble& bubble : engine->bubbles) {
        bubble.x = 392.0f;
        bubble.y = 292.0f;
        bubble.counter = -100; // none moves in this frame
    }
    engine->bubbles[7].x = 100.0f;
    engine->bubbles[7].y = 50.0f;
    const platform::Picture picture = Frame(engine);
    // The sky is cleared blue and seen once through the tinted water surface.
    const uint32_t tint = engine->underwaterTint;
    const double alpha = (tint >> 24) / 255.0;
    const Rgb tinted = {0, 0, int(std::lround(alpha * (tint & 0xFF) + (1.0 - alpha) * 255.0))};
    EXPECT_TRUE(Near(PixelAt(picture, 400, 5), tinted)) << std::hex << tint;
    // Each bubble's texel (s, t) lands on pixel (x + s, y + t): yellow inside,
    // the transparent rim shows the tinted scene.
    const Rgb yellow = {255, 255, 0};
    for (const auto& [x, y] : {std::pair{392, 292}, std::pair{100, 50}}) {
        EXPECT_TRUE(Near(PixelAt(picture, x + 1, y + 1), yellow)) << x;
        EXPECT_TRUE(Near(PixelAt(picture, x + 14, y + 14), yellow)) << x;
        EXPECT_FALSE(Near(PixelAt(picture, x, y), yellow, 60)) << x;
        EXPECT_FALSE(Near(PixelAt(picture, x + 15, y + 8), yellow, 60)) << x;
        EXPECT_FALSE(Near(PixelAt(picture, x + 8, y + 16), yellow, 60)) << x;
    }
    EXPECT_FALSE(Near(PixelAt(picture, 200, 150), yellow, 60));
}

TEST_F(D3DEngineTest, BubblesRiseAndRestart)
{
    QuadTreeD3D* engine = Running({20, 2, -2.0f}, 0.0f, 0.0f);
    ASSERT_NE(engine, nullptr);
    Bubble& first = engine->bubbles[0];
    first = {392.0f, 292.0f, 10.0f, 4, 0, 1};
    Bubble& last = engine->bubbles[19];
    last = {100.0f, -5.0f, 10.0f, 4, 3, 4};
    engine->RenderFrame(); // counter 1 > period 0: moves
    EXPECT_EQ(first.counter, 0);
    EXPECT_EQ(first.y, 288.0f);
    EXPECT_FLOAT_EQ(first.x, float(10.0 * engine->sinTable[1] + 392.0));
    EXPECT_EQ(last.counter, 0); // counter 4 > period 3: moves and leaves the top
    EXPECT_EQ(last.x, 392.0f);
    EXPECT_EQ(last.y, 292.0f);
    engine->RenderFrame(); // counter 0, not above the period: stays
    EXPECT_EQ(first.y, 288.0f);
    EXPECT_EQ(first.counter, 1);

    // After a reset a bubble moves every (period + 2)-th frame.
    for (int period = 0; period < 4; ++period) {
        for (Bubble& bubble : engine->bubbles)
            bubble = {392.0f, 292.0f, 0.0f, 3, period, 0};
        int moves = 0;
        for (int frame = 0; frame < 24; ++frame) {
            const float y = engine->bubbles[5].y;
            engine->RenderFrame();
            moves += engine->bubbles[5].y != y;
        }
        EXPECT_EQ(moves, 24 / (period + 2)) << "period " << period;
    }
}

// The sun billboard lies where the light angle puts it.
TEST_F(D3DEngineTest, SunFollowsTheLightAngle)
{
    // Camera at the west edge looking across the terrain towards +x.
    const Vec3 camera = {2, 20, 3.0f};
    const float yaw = float(-M_PI / 2);
    QuadTreeD3D* engine = Running(camera, yaw, 0.05f, true);
    ASSERT_NE(engine, nullptr);
    engine->SetLightAngle(0, camera);
    engine->SetCamera(camera, d3dtest::CameraView(camera, yaw, 0.05f));
    Paint(engine->device, engine->sunTexture, 8, 0xFF00FF00); // a green sun
    int x = 0, y = 0;
    ASSERT_TRUE(d3dtest::ProjectToPicture(*engine, engine->sunPosition, &x, &y));
    const platform::Picture picture = Frame(engine);
    EXPECT_EQ(RenderState(engine->device, D3DRS_ZENABLE), DWORD(D3DZB_USEW));
    const Rgb green = {0, 255, 0};
    EXPECT_TRUE(Near(PixelAt(picture, x, y), green, 4));
    // A 6 x 6 billboard about 62 units away spans about 70 pixels.
    EXPECT_TRUE(Near(PixelAt(picture, x + 25, y - 25), green, 4));
    EXPECT_TRUE(Near(PixelAt(picture, x + 60, y), kWhite, 4));
    EXPECT_TRUE(Near(PixelAt(picture, x, y - 60), kWhite, 4));

    // Turned by 90 degrees the sun leaves the view.
    engine->SetLightAngle(90, camera);
    const platform::Picture turned = Frame(engine);
    EXPECT_TRUE(Near(PixelAt(turned, x, y), kWhite, 4));
}

// Wireframe shows the sky between the terrain's edges.
TEST_F(D3DEngineTest, WireframeShowsTheSkyThroughTheTerrain)
{
    QuadTreeD3D* engine = Running({20, 2, 1.0f}, 0.0f, -0.3f);
    ASSERT_NE(engine, nullptr);
    auto skyBelowHorizon = [](const platform::Picture& p) {
        int count = 0;
        for (int y = 450; y < 600; ++y)
            for (int x = 200; x < 600; ++x)
                count += Near(PixelAt(p, x, y), kWhite);
        return count;
    };
    const int solid = skyBelowHorizon(Frame(engine));
    engine->ToggleWireframe();
    const int wire = skyBelowHorizon(Frame(engine));
    EXPECT_LT(solid, 100);
    EXPECT_GT(wire, 10000);
}

TEST_F(D3DEngineTest, CloudsMoveOnlyWhileOn)
{
    QuadTreeD3D* engine = Running({20, 20, 1.0f}, 0.0f, 0.0f, false, true, false);
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(engine->cloudTexture, nullptr);
    const float before = D3DEngine::cloudLayerOffsets[0];
    engine->RenderFrame();
    float after = D3DEngine::cloudLayerOffsets[0];
    if (before <= 12.0f) {
        EXPECT_FLOAT_EQ(after, float(double(before) + 0.01f));
    }
    engine->ToggleClouds(3, heights.data());
    engine->RenderFrame();
    EXPECT_EQ(D3DEngine::cloudLayerOffsets[0], after);

    // An offset past 12 is drawn at 0 and continues from 0.
    D3DEngine::cloudLayerOffsets[1] = 12.5f;
    engine->ToggleClouds(3, heights.data());
    engine->RenderFrame();
    EXPECT_FLOAT_EQ(D3DEngine::cloudLayerOffsets[1], 0.005f);
}

TEST_F(D3DEngineTest, ShowProcessingWritesTheNotice)
{
    QuadTreeD3D* engine = Running({20, 2, 1.0f});
    ASSERT_NE(engine, nullptr);
    const platform::Picture before = Frame(engine);
    engine->ShowProcessing();
    const platform::Picture after = window->Capture();
    int changed = 0;
    for (int y = 285; y < 315; ++y)
        for (int x = 300; x < 500; ++x)
            changed += PixelAt(before, x, y).r != PixelAt(after, x, y).r ||
                       PixelAt(before, x, y).g != PixelAt(after, x, y).g;
    EXPECT_GT(changed, 20);
}

// The occlusion method on this back end draws the same visible terrain.
TEST_F(D3DEngineTest, OcclusionMethodDrawsWhatTheQuadTreeDraws)
{
    QuadTreeD3D* quad = Running({20, 2, 1.0f}, 0.0f, -0.2f);
    ASSERT_NE(quad, nullptr);
    const platform::Picture a = Frame(quad);
    quad->Shutdown();
    OcclusionD3D* occlusion = Running<OcclusionD3D>({20, 2, 1.0f}, 0.0f, -0.2f);
    ASSERT_NE(occlusion, nullptr);
    ASSERT_NE(occlusion->occlusionQuery, nullptr);
    const platform::Picture b = Frame(occlusion);
    int differ = 0;
    for (int y = 100; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            differ += !Near(PixelAt(a, x, y), PixelAt(b, x, y), 4);
    EXPECT_LT(differ, 50);
    occlusion->Shutdown();
    EXPECT_EQ(occlusion->occlusionQuery, nullptr);
}

// The vertex-shader methods colour the hill by height (green lowland, grey
// top) and by distance from the eye (red near), and release their objects
// when the engine shuts down.
TEST_F(D3DEngineTest, ShaderMethodsDrawThroughTheBackEnd)
{
    using ShaderD3D = ComposedEngine<D3DEngine, ShaderMethod>;
    const Vec3 camera = {20, 2, 1.0f};
    std::vector<platform::Picture> pictures;
    for (const ShaderMode& mode : kShaderModes) {
        auto engine = std::make_unique<ShaderD3D>(mode.stride, mode.resource);
        engine->frameCounter = &frames;
        engine->cloudsOn = 0;
        ASSERT_TRUE(engine->Init(window.get())) << mode.resource;
        EXPECT_EQ(engine->fvf, D3DEngine::FvfForStride(mode.stride));
        ASSERT_NE(engine->declaration, nullptr);
        ASSERT_NE(engine->shader, nullptr);
        heights = d3dtest::HillHeights(3, -0.5f, 2.5f, 12.0f);
        engine->BuildTerrainMesh(3, heights.data());
        engine->SetLightAngle(0, camera);
        engine->SetCamera(camera, d3dtest::CameraView(camera, 0.0f, -0.2f));
        pictures.push_back(Frame(engine.get()));
        // Outside DrawTerrain the fixed-function format is back.
        DWORD fvf = 0;
        engine->device->GetFVF(&fvf);
        EXPECT_EQ(fvf, 0x052u);
        engine->Shutdown();
        EXPECT_EQ(engine->device, nullptr);
    }
    EXPECT_TRUE(dialogs.shown.empty());
    // Height: the lowland near the camera is green, the top of the hill grey.
    const Rgb low = PixelAt(pictures[0], 400, 560);
    EXPECT_GT(low.g, 3 * low.r + 20);
    EXPECT_GT(low.g, 3 * low.b + 20);
    // Distance: within 18.85 units of the eye the terrain is red.
    const Rgb near = PixelAt(pictures[1], 400, 560);
    EXPECT_GT(near.r, 3 * near.g + 20);
    EXPECT_GT(near.r, 3 * near.b + 20);
    // Waving: the terrain in its own colours, moved by at most a wave.
    const Rgb waved = PixelAt(pictures[2], 400, 560);
    EXPECT_FALSE(Near(waved, kWhite, 30));
}

// With light, fog and clouds off both back ends draw the same picture: the
// sky, the terrain in its vertex colours and the blended water. Allowed
// differences: the rate text's rectangle, and edge pixels, since OpenGL
// samples pixels at their centres and Direct3D at integer points.
TEST_F(D3DEngineTest, PictureMatchesTheOpenGLBackEnd)
{
    const Vec3 camera = {20, 2, 1.0f};
    QuadTreeD3D* direct3d = Running(camera, 0.0f, -0.2f);
    ASSERT_NE(direct3d, nullptr);
    Frame(direct3d); // the first frame after Init is still fogged
    const platform::Picture a = Frame(direct3d);
    direct3d->Shutdown();

    ComposedEngine<GLEngine, QuadTreeMethod> opengl;
    opengl.frameCounter = &frames;
    opengl.lightOn = 0;
    opengl.cloudsOn = 0;
    opengl.fogOn = 0;
    ASSERT_TRUE(opengl.Init(window.get()));
    opengl.BuildTerrainMesh(3, heights.data());
    opengl.SetLightAngle(0, camera);
    opengl.SetCamera(camera, d3dtest::CameraView(camera, 0.0f, -0.2f));
    Frame(&opengl);
    const platform::Picture b = Frame(&opengl);
    opengl.Shutdown();

    int compared = 0, differ = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) {
            if (x < 100 && y < 100)
                continue;
            ++compared;
            differ += !Near(PixelAt(a, x, y), PixelAt(b, x, y), 6);
        }
    EXPECT_LT(differ, compared / 100) << differ << " of " << compared << " pixels differ";
}

} // namespace
