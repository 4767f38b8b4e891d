// The level-5 patch upload of the Direct3D back end on the software device:
// BuildPatches of the quad-tree method cutting the example terrain into
// 1024 vertex buffers, timed until the device has every buffer ready to be
// drawn. Arg 1: a fresh grid (the new buffers of a level change or an engine
// switch); arg 0: the grid refilled in place (a new terrain at the same
// level). Threads as in D3DFrameBench (QUILLMOOR_THREADS).

#include "ExampleScene.h"
#include "backends/d3d9/D3DEngine.h"
#include "device9/Direct3D9.h"
#include "engine/ComposedEngine.h"
#include "engine/FrameCounter.h"
#include "engine/methods/QuadTreeMethod.h"
#include "landscape/Landscape.h"
#include "platform/Headless.h"
#include "platform/Window.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>

namespace {

constexpr int kLevel = 5;
constexpr size_t kVertices = size_t((1 << (2 * kLevel)) + 1) * ((1 << (2 * kLevel)) + 1);

// The quad-tree method keeping a copy of the vertex array it is handed, so
// that the benchmark can hand the same vertices over again.
class KeepingQuadTree : public QuadTreeMethod {
public:
    void BuildPatches(int level) override
    {
        if (!kept) {
            kept = std::make_unique_for_overwrite<TerrainVertex[]>(kVertices);
            std::memcpy(kept.get(), vertices.get(), kVertices * sizeof(TerrainVertex));
        }
        QuadTreeMethod::BuildPatches(level);
    }
    void GiveVertices()
    {
        vertices = std::make_unique_for_overwrite<TerrainVertex[]>(kVertices);
        std::memcpy(vertices.get(), kept.get(), kVertices * sizeof(TerrainVertex));
    }
    std::unique_ptr<TerrainVertex[]> kept;
};

void BM_Direct3DUploadLevel5(benchmark::State& state)
{
    const bool fresh = state.range(0) != 0;
    auto window = platform::CreateHeadlessWindow();
    ComposedEngine<D3DEngine, KeepingQuadTree> engine;
    Landscape landscape;
    if (!StartOnExampleTerrain(state, engine, kQuadTree, window.get(), landscape))
        return;
    engine.RenderFrame();
    for (auto _ : state) {
        state.PauseTiming();
        engine.GiveVertices();
        engine.layoutDirty = fresh ? 1 : 0;
        state.ResumeTiming();
        engine.BuildPatches(kLevel);
        device9::WaitForUploads(engine.device);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(engine.patchesPerSide) *
                            engine.patchesPerSide);
    engine.Shutdown();
}
BENCHMARK(BM_Direct3DUploadLevel5)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
