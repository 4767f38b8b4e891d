// Every fast path of the device against the general paths, from one table of
// {path, scene}: the scene drawn with the path (and those it works inside)
// allowed must leave the bytes and query counts of the scene drawn with no
// fast path at all, and the path's counter must rise, so that no comparison
// passes by comparing the general path with itself. The scenes are frames of
// the Direct3D back end over the example terrain (sky, clouds, fog, light,
// water, sun, rate text; under water the tint and the bubbles; the occlusion
// method's queries; the three vertex-shader modes) and, for what those frames
// never show, a small scene of the device's own. The frames are also drawn
// with every path allowed, with each one left out in turn, with those that
// need no AVX2 (as any processor draws them) and with none; and a few
// general-path pictures kept as PNG files pin what the general path itself
// draws.

#include "backends/d3d9/D3DEngine.h"
#include "device9/DevicePathTest.h"
#include "engine/ComposedEngine.h"
#include "engine/FrameCounter.h"
#include "engine/Scene.h"
#include "engine/Seed.h"
#include "engine/methods/OcclusionMethod.h"
#include "engine/methods/QuadTreeMethod.h"
#include "engine/methods/ShaderMethod.h"
#include "landscape/Landscape.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Headless.h"
#include "platform/ScriptedDialogs.h"
#include "support/ProcessState.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <png.h>
#include <string>
#include <vector>

namespace {

using device9::Path;
using device9test::Picture;
using device9test::SamePicture;

// ---------------------------------------------------------------- engine frames

// Keeps the count of every occlusion query the method reads.
class QueryCounts : public D3DEngine {
public:
    bool OcclusionQuery(int command) override
    {
        if (command == QueryResult && occlusionQuery) {
            DWORD samples = 0;
            HRESULT result;
            do
                result = occlusionQuery->GetData(&samples, sizeof samples, D3DGETDATA_FLUSH);
            while (result == S_FALSE);
            counts.push_back(SUCCEEDED(result) ? samples : 0xFFFFFFFFu);
        }
        return D3DEngine::OcclusionQuery(command);
    }
    std::vector<DWORD> counts;
};

struct EngineScene {
    const char* name;
    int method;             // kQuadTree, kOcclusion or a vertex-shader mode
    float x, y, yaw, pitch; // the camera's ground position and angles
    int frames;             // drawn after the camera is set; the last is read
    bool bubbles;           // bubbles placed at fractional positions first
    bool fog = true;
};

// The example terrain one level down (every fourth sample of level 5; a
// quarter of the triangles keeps the runs short), made once.
Landscape& Terrain()
{
    static Landscape* landscape = [] {
        auto* l = new Landscape; // lives as long as the test program
        l->ExampleTerrain();
        l->LevelDown();
        return l;
    }();
    return *landscape;
}

// The last of a few frames of a fresh engine with light, clouds and fog on,
// so that every variant starts from the same state: clouds and bubbles move
// from frame to frame.
Picture DrawFrame(const EngineScene& s)
{
    // The cloud layers' offsets are the process's, as the device's present
    // parameters: each frame starts from the first ones.
    static const auto kFirstOffsets = std::to_array(D3DEngine::cloudLayerOffsets);
    std::copy(kFirstOffsets.begin(), kFirstOffsets.end(), D3DEngine::cloudLayerOffsets);
    D3DEngine::presentParams = {};
    platform::ScriptedDialogs dialogs;
    platform::SetMessageBoxes(&dialogs);
    const ScopedSeedOverride seed(12345u);
    // The waving shader reads the tick clock: the simulated one here.
    platform::SimulatedClock clock;
    platform::SetTickClock(&clock);
    FrameCounter frames{&clock};
    auto window = platform::MakeHeadlessWindow();
    std::unique_ptr<Engine> owner;
    QueryCounts* engine = nullptr;
    const auto make = [&](auto e) {
        engine = e.get();
        owner = std::move(e);
    };
    if (s.method == kOcclusion)
        make(std::make_unique<ComposedEngine<QueryCounts, OcclusionMethod>>());
    else if (const ShaderMode* mode = FindShaderMode(s.method))
        make(std::make_unique<ComposedEngine<QueryCounts, ShaderMethod>>(mode->stride,
                                                                         mode->resource));
    else
        make(std::make_unique<ComposedEngine<QueryCounts, QuadTreeMethod>>());
    engine->methodId = s.method;
    engine->frameCounter = &frames;
    engine->lightOn = 1;
    engine->cloudsOn = 1;
    engine->fogOn = s.fog ? 1 : 0;
    Picture out;
    EXPECT_TRUE(engine->Init(window.get()));
    if (engine->device) {
        Landscape& terrain = Terrain();
        terrain.engine = engine;
        terrain.RebuildMesh();
        terrain.ChangeLightAngle(0);
        terrain.camera.position.x = s.x;
        terrain.camera.position.y = s.y;
        terrain.camera.yaw = s.yaw;
        terrain.camera.pitch = s.pitch;
        terrain.UpdateCamera();
        if (s.bubbles)
            for (int k = 0; k < kBubbleCount; ++k) {
                engine->bubbles[k].x = 40.0f + 37.25f * float(k);
                engine->bubbles[k].y = 80.5f + 21.75f * float(k % 7);
            }
        for (int f = 0; f < s.frames; ++f) {
            clock.Advance(16);
            engine->RenderFrame();
        }
        out = device9test::ReadPicture(engine->device, 800, 600);
        out.samples = engine->counts;
        terrain.engine = nullptr;
    }
    engine->Shutdown();
    for (const auto& box : dialogs.shown)
        ADD_FAILURE() << "message box: " << box.text;
    platform::SetMessageBoxes(nullptr);
    platform::SetTickClock(nullptr);
    return out;
}

// Above the water, low, towards the sun: sky, five cloud layers, the sun,
// terrain near and far into the fog, the water and the rate text.
constexpr EngineScene kAboveWater{"AboveWater", kQuadTree, 10.0f, 30.0f,
                                  3.66519141f,  0.0f,      2,     false};
// The same without fog.
constexpr EngineScene kFogOffView{"FogOff", kQuadTree, 10.0f, 30.0f, 3.66519141f,
                                  0.0f,     2,         false, false};
// From the middle of the terrain up into the clouds: the layers over the
// whole frame, near ones through the near plane, every vertex past the fog's
// end; and without fog, textured.
constexpr EngineScene kLookingUpView{"LookingUp", kQuadTree, 20.0f, 20.0f, 0.5f, 0.7f, 2, false};
constexpr EngineScene kLookingUpFogOffView{
    "LookingUpFogOff", kQuadTree, 20.0f, 20.0f, 0.5f, 0.7f, 2, false, false};
// Under the water: the tint over everything and the bubbles.
constexpr EngineScene kUnderWater{"UnderWater", kQuadTree, 13.0f, 9.0f, 3.14159274f, 0.0f, 2, true};
// The occlusion method across the terrain from a corner: a query per patch,
// much terrain behind terrain.
constexpr EngineScene kOcclusionFrame{"Occlusion", kOcclusion, 1.0f, 1.0f,
                                      -0.785f,     -0.1f,      2,    false};
// The vertex-shader modes over the terrain from the same corner.
constexpr EngineScene kHeightColourFrame{"HeightColour", kHeightColour, 1.0f, 1.0f,
                                         -0.785f,        -0.1f,         2,    false};
constexpr EngineScene kDistanceColourFrame{"DistanceColour", kDistanceColour, 1.0f, 1.0f,
                                           -0.785f,          -0.1f,           2,    false};
constexpr EngineScene kWavingFrame{"Waving", kWaving, 1.0f, 1.0f, -0.785f, -0.1f, 2, false};

// ---------------------------------------------------------------- a scene of the device's own

struct TexturedVertex {
    float x, y, z;
    D3DCOLOR colour;
    float u, v;
};

// Opaque textured triangles, fogged, on the w-buffer, large and small, some
// through the near plane. No engine frame shows any: only the first frame
// after Init draws its clouds so (blending is not on yet), and the next
// frame clears them.
void DrawOpaqueTextured(IDirect3DDevice9* device)
{
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        device->CreateTexture(64, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        S_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), S_OK);
    uint32_t state = 99u;
    for (int y = 0; y < 32; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<char*>(locked.pBits) +
                                                size_t(y) * size_t(locked.Pitch));
        for (int x = 0; x < 64; ++x)
            row[x] = state = state * 1664525u + 1013904223u;
    }
    texture->UnlockRect(0);

    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060u, 1.0f, 0);
    const D3DMATRIX identity = device9test::Identity();
    const D3DMATRIX projection =
        device9test::Perspective(0.7853982f, 800.0f / 600.0f, 0.5f, 200.0f);
    device->SetTransform(D3DTS_WORLD, &identity);
    device->SetTransform(D3DTS_VIEW, &identity);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    device->SetRenderState(D3DRS_FOGSTART, device9test::FloatBits(2.0f));
    device->SetRenderState(D3DRS_FOGEND, device9test::FloatBits(40.0f));
    device->SetRenderState(D3DRS_FOGCOLOR, 0x00C0B0A0u);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    device->SetTexture(0, texture);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    const auto unit = [&state] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1 << 24);
    };
    std::vector<TexturedVertex> v;
    for (int i = 0; i < 3 * 40; ++i) {
        const bool near = i >= 3 * 20; // across the near plane and the guard band
        const float spread = near ? 12.0f : 0.8f, z = (near ? 0.1f : 3.0f) + 40.0f * unit();
        v.push_back({(unit() * 2 - 1) * spread * z, (unit() * 2 - 1) * spread * z * 0.75f, z,
                     D3DCOLOR(state | 0xFF000000u), -4 + 12 * unit(), -4 + 12 * unit()});
    }
    for (int i = 0; i < 60; ++i) { // a pixel or a few each
        const TexturedVertex a = v[size_t(i)];
        v.push_back(a);
        v.push_back({a.x + 0.02f, a.y, a.z, a.colour, a.u + 0.1f, a.v});
        v.push_back({a.x, a.y + 0.03f, a.z, a.colour, a.u, a.v + 0.2f});
    }
    EXPECT_EQ(
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(v.size() / 3), v.data(), sizeof v[0]),
        S_OK);
    device->SetTexture(0, nullptr);
    texture->Release();
}

Picture DrawDeviceScene(void (*draw)(IDirect3DDevice9*))
{
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    EXPECT_NE(d3d, nullptr);
    if (!d3d)
        return {};
    D3DPRESENT_PARAMETERS pp = device9test::WindowedParameters(800, 600);
    IDirect3DDevice9* device = nullptr;
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                &pp, &device),
              S_OK);
    Picture out;
    if (device) {
        draw(device);
        out = device9test::ReadPicture(device, 800, 600);
        device->Release();
    }
    d3d->Release();
    return out;
}

// ---------------------------------------------------------------- the table

struct Scene {
    const char* name;
    Picture (*draw)();
};

const Scene kAboveWaterScene{"AboveWater", [] { return DrawFrame(kAboveWater); }};
const Scene kUnderWaterScene{"UnderWater", [] { return DrawFrame(kUnderWater); }};
const Scene kFogOffScene{"FogOff", [] { return DrawFrame(kFogOffView); }};
const Scene kLookingUpScene{"LookingUp", [] { return DrawFrame(kLookingUpView); }};
const Scene kLookingUpFogOffScene{"LookingUpFogOff",
                                  [] { return DrawFrame(kLookingUpFogOffView); }};
const Scene kOcclusionScene{"Occlusion", [] { return DrawFrame(kOcclusionFrame); }};
const Scene kHeightColourScene{"HeightColour", [] { return DrawFrame(kHeightColourFrame); }};
const Scene kDistanceColourScene{"DistanceColour", [] { return DrawFrame(kDistanceColourFrame); }};
const Scene kWavingScene{"Waving", [] { return DrawFrame(kWavingFrame); }};
const Scene kOpaqueTexturedScene{"OpaqueTextured",
                                 [] { return DrawDeviceScene(DrawOpaqueTextured); }};

// Each path with a scene that takes it; the counter that must rise is the
// path's own.
struct PathCase {
    Path path;
    const Scene* scene;
};

const PathCase kPathCases[] = {
    {Path::FusedVertexPass, &kAboveWaterScene},
    {Path::ShaderAvx2, &kHeightColourScene},
    {Path::ShaderAvx2, &kDistanceColourScene},
    {Path::ShaderAvx2, &kWavingScene},
    {Path::ShaderCode, &kHeightColourScene},
    {Path::ShaderCode, &kDistanceColourScene},
    {Path::ShaderCode, &kWavingScene},
    {Path::PackedRecords, &kAboveWaterScene},
    {Path::StripLanes, &kAboveWaterScene},
    {Path::OnePixelRecords, &kAboveWaterScene},
    {Path::DepthRejection, &kOcclusionScene},
    {Path::UntexturedRows, &kAboveWaterScene},
    {Path::UntexturedRowsAvx2, &kAboveWaterScene},
    {Path::BlendedRows, &kAboveWaterScene},
    {Path::BlendedRowsAvx2, &kAboveWaterScene},
    {Path::FogZeroRows, &kAboveWaterScene},
    {Path::BlendedRows, &kUnderWaterScene},
    {Path::BlendedRowsAvx2, &kUnderWaterScene},
    {Path::UntexturedRows, &kUnderWaterScene},
    {Path::OpaqueTexturedRows, &kOpaqueTexturedScene},
    {Path::OpaqueTexturedRowsAvx2, &kOpaqueTexturedScene},
    {Path::QueriesOnCaller, &kOcclusionScene},
    {Path::QueryRows, &kOcclusionScene},
    {Path::LayeredRows, &kAboveWaterScene}, // level, some clouds past the fog's end
    {Path::LayeredRows, &kLookingUpScene},  // past the fog's end everywhere
    {Path::LayeredRows, &kLookingUpFogOffScene},
    {Path::LayeredRows, &kUnderWaterScene},
    {Path::LayeredRows, &kFogOffScene},
    {Path::LayeredRowsAvx512, &kAboveWaterScene},
    {Path::LayeredRowsAvx512, &kLookingUpScene},
    {Path::LayeredRowsAvx512, &kUnderWaterScene},
    {Path::LayeredRowsAvx512, &kFogOffScene},
};

class PathEquivalenceTest : public ::testing::TestWithParam<PathCase> {
protected:
    const ProcessStateGuard process; // the worker threads put back
};

TEST_P(PathEquivalenceTest, DrawsTheGeneralPathsBytesAndIsTaken)
{
    const PathCase& c = GetParam();
    SKIP_UNLESS_RUNNABLE(c.path);
    // The general picture on one thread, the fast one on three.
    device9::SetWorkerThreads(1);
    device9::PathGuard paths(device9::kNoPaths);
    const device9test::PathTally generalTally;
    const Picture general = c.scene->draw();
    for (int i = 0; i < device9::kPathCount; ++i)
        EXPECT_EQ(generalTally.Rose(Path(1u << i)), 0u)
            << device9::PathName(Path(1u << i)) << " ran with no path allowed";
    ASSERT_FALSE(general.colour.empty());

    device9::SetWorkerThreads(3);
    paths.Set(device9::Needs(c.path));
    const device9test::PathTally tally;
    const Picture fast = c.scene->draw();
    EXPECT_GT(tally.Rose(c.path), 0u) << device9::PathName(c.path) << " was not taken";
    EXPECT_TRUE(SamePicture(general, fast));
}

INSTANTIATE_TEST_SUITE_P(Table, PathEquivalenceTest, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return std::string(device9::PathName(info.param.path)) + "In" +
                                    info.param.scene->name;
                         });

// ---------------------------------------------------------------- whole frames

// The paths the scene takes, from the table.
uint32_t PathsOf(const Scene& scene)
{
    uint32_t bits = 0;
    for (const PathCase& c : kPathCases)
        if (c.scene == &scene && device9::Runnable(c.path))
            bits |= device9::Bit(c.path);
    return bits;
}

class EngineFrameTest : public ::testing::TestWithParam<const Scene*> {
protected:
    const ProcessStateGuard process; // the worker threads put back
};

TEST_P(EngineFrameTest, EveryPathEachLeftOutThoseOfAnyProcessorAndNoneDrawTheSameBytes)
{
    const Scene& scene = *GetParam();
    device9::SetWorkerThreads(3);
    device9::PathGuard paths(device9::kNoPaths);
    const Picture general = scene.draw();
    ASSERT_FALSE(general.colour.empty());

    paths.Set(device9::kAllPaths);
    const device9test::PathTally all;
    EXPECT_TRUE(SamePicture(general, scene.draw())) << "every path";
    for (int i = 0; i < device9::kPathCount; ++i) {
        const Path p = Path(1u << i);
        EXPECT_TRUE(!(PathsOf(scene) & device9::Bit(p)) || all.Rose(p) > 0)
            << device9::PathName(p) << " was not taken";
    }

    // What a processor without AVX2 runs.
    paths.Set(device9::kAllPaths & ~device9::kAvx2Paths);
    const device9test::PathTally portable;
    EXPECT_TRUE(SamePicture(general, scene.draw())) << "every path that needs no AVX2";
    for (int i = 0; i < device9::kPathCount; ++i) {
        const Path p = Path(1u << i);
        EXPECT_TRUE(!(device9::kAvx2Paths & device9::Bit(p)) || portable.Rose(p) == 0)
            << device9::PathName(p) << " ran without AVX2";
    }

    for (int i = 0; i < device9::kPathCount; ++i) {
        const Path p = Path(1u << i);
        paths.Set(device9::kAllPaths & ~device9::Bit(p));
        const device9test::PathTally tally;
        EXPECT_TRUE(SamePicture(general, scene.draw()))
            << "every path but " << device9::PathName(p);
        EXPECT_EQ(tally.Rose(p), 0u) << device9::PathName(p) << " ran while left out";
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, EngineFrameTest,
                         ::testing::Values(&kAboveWaterScene, &kUnderWaterScene, &kOcclusionScene,
                                           &kHeightColourScene),
                         [](const ::testing::TestParamInfo<const Scene*>& info) {
                             return std::string(info.param->name);
                         });

// ---------------------------------------------------------------- stored pictures

// Every fourth pixel of each fourth row of a picture, as 8-bit RGB rows,
// with the corner of the frames' rate text (whose glyphs come from the
// system's fonts) black in every picture.
std::vector<uint8_t> Reduced(const Picture& picture, int* width, int* height)
{
    *width = picture.width / 4;
    *height = picture.height / 4;
    std::vector<uint8_t> rgb;
    for (int y = 0; y < *height; ++y)
        for (int x = 0; x < *width; ++x) {
            const uint32_t p = picture.colour[size_t(4 * y + 1) * picture.width + 4 * x + 1];
            const bool text = 4 * x < 100 && 4 * y < 20; // the text's clip rectangle is 100 x 100
            rgb.push_back(text ? 0 : uint8_t(p >> 16));
            rgb.push_back(text ? 0 : uint8_t(p >> 8));
            rgb.push_back(text ? 0 : uint8_t(p));
        }
    return rgb;
}

// The 8-bit RGB pixels of a PNG file, or false.
bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb)
{
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool read = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, in);
        png_read_png(png, info, PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_STRIP_ALPHA, nullptr);
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB &&
            png_get_bit_depth(png, info) == 8) {
            *width = int(png_get_image_width(png, info));
            *height = int(png_get_image_height(png, info));
            png_bytepp rows = png_get_rows(png, info);
            rgb->clear();
            for (int y = 0; y < *height; ++y)
                rgb->insert(rgb->end(), rows[y], rows[y] + 3 * *width);
            read = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    return read;
}

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool written = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, out);
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, rgb.data() + size_t(3 * width) * y);
        png_write_end(png, info);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(out) == 0 && written;
}

class StoredPictureTest : public ::testing::TestWithParam<const Scene*> {
protected:
    const ProcessStateGuard process; // the worker threads put back
};

// The general path's picture of the scene against the one stored with the
// tests. Where they differ, the picture drawn is written beside the test
// program: copy it over the stored one once the change is known to be right.
TEST_P(StoredPictureTest, GeneralPathDrawsTheStoredPicture)
{
    const Scene& scene = *GetParam();
    const char* source = std::getenv("QUILLMOOR_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "QUILLMOOR_SOURCE_DIR names the source tree";
    const std::string name = std::string(scene.name) + ".png";
    const std::string stored = std::string(source) + "/tests/device9/paths/pictures/" + name;

    device9::SetWorkerThreads(1);
    device9::PathGuard paths(device9::kNoPaths);
    int width = 0, height = 0;
    const std::vector<uint8_t> drawn = Reduced(scene.draw(), &width, &height);
    int storedWidth = 0, storedHeight = 0;
    std::vector<uint8_t> expected;
    const bool read = ReadPng(stored, &storedWidth, &storedHeight, &expected);
    size_t differs = 0, first = 0;
    if (read && storedWidth == width && storedHeight == height)
        for (size_t i = 0; i < drawn.size(); ++i)
            if (drawn[i] != expected[i] && differs++ == 0)
                first = i / 3;
    if (read && storedWidth == width && storedHeight == height && differs == 0)
        return;
    const std::string actual = std::filesystem::absolute("drawn-" + name).string();
    const bool written = WritePng(actual, width, height, drawn);
    if (!read)
        ADD_FAILURE() << stored << " cannot be read as an 8-bit RGB PNG";
    else if (storedWidth != width || storedHeight != height)
        ADD_FAILURE() << stored << " is " << storedWidth << " x " << storedHeight << ", not "
                      << width << " x " << height;
    else
        ADD_FAILURE() << differs << " channels differ from " << stored << ", the first at x "
                      << first % size_t(width) << ", y " << first / size_t(width);
    if (written)
        ADD_FAILURE() << "the picture drawn is " << actual;
}

INSTANTIATE_TEST_SUITE_P(Pictures, StoredPictureTest,
                         ::testing::Values(&kAboveWaterScene, &kOcclusionScene, &kHeightColourScene,
                                           &kOpaqueTexturedScene),
                         [](const ::testing::TestParamInfo<const Scene*>& info) {
                             return std::string(info.param->name);
                         });

} // namespace
