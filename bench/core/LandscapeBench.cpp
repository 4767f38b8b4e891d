// The landscape's slow operations at the top level: the level-5 fill, a whole
// new terrain, a level change down from 5 and the level-5 mesh build, each on
// the tool's null engine, which stores nothing.

#include "backends/null/NullEngine.h"
#include "engine/Seed.h"
#include "landscape/Landscape.h"

#include <benchmark/benchmark.h>
#include <cstring>

namespace {

// The example terrain on a running null engine; seeds that would come from
// the clock are fixed, so every run does the same work.
struct ExampleSetup {
    ExampleSetup()
    {
        (void)engine.Init(nullptr);
        landscape.engine = &engine;
        landscape.ExampleTerrain();
    }
    const ScopedSeedOverride seed{20261222u};
    NullEngine engine;
    Landscape landscape;
};

// Fill and spike pass alone: without an engine no mesh is built.
void BM_RemakeLevel5(benchmark::State& state)
{
    ExampleSetup setup;
    setup.landscape.engine = nullptr;
    for (auto _ : state) {
        setup.landscape.RemakeLevel();
        benchmark::DoNotOptimize(setup.landscape.heights[0]);
    }
}
BENCHMARK(BM_RemakeLevel5)->Unit(benchmark::kMillisecond);

// Five level changes and fills, then one level-5 mesh build, as at program start.
void BM_NewTerrain(benchmark::State& state)
{
    ExampleSetup setup;
    for (auto _ : state) {
        setup.landscape.NewTerrain();
        benchmark::DoNotOptimize(setup.landscape.heights[0]);
    }
}
BENCHMARK(BM_NewTerrain)->Unit(benchmark::kMillisecond);

// Level 5 to 4: the copy of every fourth sample and the level-4 mesh build.
void BM_LevelDownFrom5(benchmark::State& state)
{
    ExampleSetup setup;
    const size_t count = setup.landscape.SampleCount();
    const auto top = std::make_unique<float[]>(count);
    std::memcpy(top.get(), setup.landscape.heights.get(), count * sizeof(float));
    const float roughness = setup.landscape.roughness;
    for (auto _ : state) {
        setup.landscape.LevelDown();
        state.PauseTiming();
        setup.landscape.level = 5;
        setup.landscape.roughness = roughness;
        setup.landscape.heights = std::make_unique<float[]>(count);
        std::memcpy(setup.landscape.heights.get(), top.get(), count * sizeof(float));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LevelDownFrom5)->Unit(benchmark::kMillisecond);

// The level-5 terrain mesh of the example terrain, handed to a method that
// only frees it.
void BM_BuildTerrainMeshLevel5(benchmark::State& state)
{
    ExampleSetup setup;
    for (auto _ : state)
        setup.landscape.RebuildMesh();
}
BENCHMARK(BM_BuildTerrainMeshLevel5)->Unit(benchmark::kMillisecond);

} // namespace
