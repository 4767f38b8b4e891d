// The render methods' work on the CPU side at level 5: cutting the terrain into
// the patch grid, and one DrawTerrain of each method over the 32 x 32 grid.

#include "backends/null/NullEngine.h"
#include "engine/ComposedEngine.h"
#include "engine/Engine.h"
#include "engine/methods/OcclusionMethod.h"
#include "engine/methods/QuadTreeMethod.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Times the patch build, terrain drawing and view updates on one fixed set of hills. The vertices
// are produced once, on first use, by an engine whose method merely keeps what the mesh build
// hands it, and GiveVertices copies them into each engine under test. The benchmarks keep one
// order: Init, GiveVertices, BuildPatches, then the measured calls. The drawing runs also place a
// camera, which reads the shared vertices for its height, and turn the engine's draw counts into
// per-frame averages.
constexpr int kLevel = 5;
// At level 5 this is 2^10 + 1 = 1025 vertices a side, so 1024 cells between them and 1,050,625
// vertices in all.
constexpr int kSide = (1 << (2 * kLevel)) + 1;

// Rolling hills from about -3 to 2.4, like a generated terrain.
std::vector<float> Hills()
{
    std::vector<float> heights(size_t(kSide) * kSide);
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c) {
            // Dividing by kSide - 2 = 1023 puts column 1023 at exactly 40; the last column, 1024,
            // lies one step further at about 40.04. PlaceTypicalCamera inverts this same scale, so
            // the two must change together.
            const double x = c * 40.0 / (kSide - 2);
            const double z = r * 40.0 / (kSide - 2);
            heights[size_t(r) * kSide + c] = float(1.6 * std::sin(x * 0.31) * std::cos(z * 0.27) +
                                                   0.8 * std::sin(x * 1.3 + z * 0.7) - 0.6);
        }
    return heights;
}

// The terrain vertices of the hills, made once by the real mesh build.
class CapturingMethod : public virtual Engine {
public:
    bool InitMethod() override { return true; }
    void DrawTerrain() override {}
    // Takes ownership of the finished array and leaves the engine's own pointer null, so nothing
    // may read the engine's vertices afterwards.
    void BuildPatches(int) override { captured = std::move(vertices); }
    void UpdateView(const Vec3&) override {}
    void ReleaseMethod() override {}
    std::unique_ptr<TerrainVertex[]> captured;
};

const TerrainVertex* HillVertices()
{
    // The lambda runs once, on the first call. Its engine dies on return, so the array is moved
    // out of it and then lives until the program ends.
    static const std::unique_ptr<TerrainVertex[]> vertices = [] {
        ComposedEngine<NullBackend, CapturingMethod> engine;
        engine.cloudsOn = 0;
        const std::vector<float> heights = Hills();
        engine.BuildTerrainMesh(kLevel, heights.data());
        return std::move(engine.captured);
    }();
    return vertices.get();
}

void GiveVertices(Engine& engine)
{
    const size_t count = size_t(kSide) * kSide;
    // Replacing the pointer frees any earlier array. The new elements need no initial values
    // because the copy below fills every one, which requires TerrainVertex to stay trivially
    // copyable.
    engine.vertices = std::make_unique_for_overwrite<TerrainVertex[]>(count);
    std::memcpy(engine.vertices.get(), HillVertices(), count * sizeof(TerrainVertex));
}

// A camera 0.2 above the hills near one corner, looking over the terrain
// towards its middle and slightly down.
template <class Method>
void PlaceTypicalCamera(ComposedEngine<NullBackend, Method>& engine)
{
    const float x = 6.0f, y = 6.0f;
    // Truncates to a grid vertex: 6 * 1023 / 40 = 153.45 gives column 153, and row 153 likewise,
    // hence index 153 * 1025 + 153 = 156978.
    const int c = int(x * (kSide - 2) / 40.0);
    const int r = int(y * (kSide - 2) / 40.0);
    const float eye = HillVertices()[size_t(r) * kSide + c].position.y + 0.2f;
    const Matrix4 world = Multiply(Matrix4::RotationYawPitchRoll(0.785f, 0.1f, 0.0f),
                                   Matrix4::Translation(x, eye, y));
    // SetCamera takes the ground coordinates first and the height last, while the translation
    // above has the height in the middle. The view matrix is the inverse of the camera's placement
    // in the world.
    engine.SetCamera({x, y, eye}, Inverse(world));
}

void BM_BuildPatchesLevel5(benchmark::State& state)
{
    ComposedEngine<NullBackend, QuadTreeMethod> engine;
    (void)engine.Init(nullptr);
    GiveVertices(engine);
    engine.BuildPatches(kLevel); // the grid exists; every run below refills it
    for (auto _ : state) {
        state.PauseTiming();
        // Every run starts from a full, unmodified array, and the copy of over a million vertices
        // stays outside the measured time.
        GiveVertices(engine);
        state.ResumeTiming();
        engine.BuildPatches(kLevel);
    }
    // Counts the 32 x 32 patches, so the reported rate is patches per second.
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_BuildPatchesLevel5)->Unit(benchmark::kMillisecond);

template <class Method>
void DrawTerrainLevel5(benchmark::State& state)
{
    ComposedEngine<NullBackend, Method> engine;
    (void)engine.Init(nullptr);
    GiveVertices(engine);
    engine.BuildPatches(kLevel);
    PlaceTypicalCamera(engine);
    // Cleared after the setup, so that dividing by the iterations below gives the draws of a
    // single frame.
    engine.patchDraws = 0;
    engine.boxDraws = 0;
    for (auto _ : state)
        engine.DrawTerrain();
    const double frames = double(state.iterations());
    state.counters["patches"] = double(engine.patchDraws) / frames;
    state.counters["queries"] = double(engine.boxDraws) / frames;
}

void BM_QuadTreeDrawTerrainLevel5(benchmark::State& state)
{
    DrawTerrainLevel5<QuadTreeMethod>(state);
}
BENCHMARK(BM_QuadTreeDrawTerrainLevel5)->Unit(benchmark::kMicrosecond);

void BM_OcclusionDrawTerrainLevel5(benchmark::State& state)
{
    DrawTerrainLevel5<OcclusionMethod>(state);
}
BENCHMARK(BM_OcclusionDrawTerrainLevel5)->Unit(benchmark::kMicrosecond);

void BM_OcclusionUpdateViewLevel5(benchmark::State& state)
{
    ComposedEngine<NullBackend, OcclusionMethod> engine;
    (void)engine.Init(nullptr);
    GiveVertices(engine);
    engine.BuildPatches(kLevel);
    float x = 0.0f;
    for (auto _ : state) {
        engine.UpdateView({x, 20.0f, 0.5f});
        // Moves the viewpoint on every call, so no two successive updates see the same position.
        // The last step goes from about 38.85 to 39.22, still inside the terrain, and then x
        // returns to 0.
        x = x < 39.0f ? x + 0.37f : 0.0f;
    }
}
BENCHMARK(BM_OcclusionUpdateViewLevel5)->Unit(benchmark::kMicrosecond);

} // namespace
