// The engine core's kernels: the level-5 terrain mesh and the per-frame box test.

#include "backends/null/NullEngine.h"
#include "engine/ComposedEngine.h"
#include "engine/Engine.h"
#include "math/Random.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace {

// A method whose BuildPatches only frees the vertex array, so that the mesh
// build is measured alone.
class FreeingMethod : public virtual Engine {
public:
    bool InitMethod() override { return true; }
    void DrawTerrain() override {}
    void BuildPatches(int) override
    {
        benchmark::DoNotOptimize(vertices[0]);
        vertices.reset();
    }
    void UpdateView(const Vec3&) override {}
    void ReleaseMethod() override {}
};

using BenchEngine = ComposedEngine<NullBackend, FreeingMethod>;

constexpr int kLevel = 5;
constexpr int kSide = (1 << (2 * kLevel)) + 1;

// Rolling hills with noise, spanning water, ground and rock like a generated
// terrain (about -3.6 to 2.4), so every colour band and the submerged cells occur.
std::vector<float> Hills()
{
    std::vector<float> heights(size_t(kSide) * kSide);
    Random::Seed(12345);
    for (int i = 0; i < kSide; ++i)
        for (int j = 0; j < kSide; ++j)
            heights[size_t(i) * kSide + j] =
                float(-0.6 + 2.4 * std::sin(i * 0.011) * std::cos(j * 0.017) +
                      0.6 * std::sin((i + 2 * j) * 0.05) + Random::Next() / 32767.0 * 0.2);
    return heights;
}

void BM_BuildTerrainMeshLevel5(benchmark::State& state)
{
    const std::vector<float> heights = Hills();
    BenchEngine engine;
    engine.cloudsOn = 0;
    for (auto _ : state)
        engine.BuildTerrainMesh(kLevel, heights.data());
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
// Wall time: the build spreads its rows over worker threads.
BENCHMARK(BM_BuildTerrainMeshLevel5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 32 x 32 patch boxes of the level-5 grid, each spanning its samples'
// heights, in the hull corner order.
std::vector<Hull> PatchBoxes(const std::vector<float>& heights)
{
    const int quads = 32;
    const int patches = (kSide - 1) / quads;
    const double spacing = float(40.0 / (kSide - 2));
    std::vector<Hull> boxes;
    for (int pi = 0; pi < patches; ++pi) {
        for (int pj = 0; pj < patches; ++pj) {
            float low = heights[size_t(pi * quads) * kSide + pj * quads], high = low;
            for (int i = pi * quads; i <= (pi + 1) * quads; ++i)
                for (int j = pj * quads; j <= (pj + 1) * quads; ++j) {
                    low = std::min(low, heights[size_t(i) * kSide + j]);
                    high = std::max(high, heights[size_t(i) * kSide + j]);
                }
            Hull box;
            for (int c = 0; c < 8; ++c)
                box.corners[c] = {float(((c & 1) ? pj + 1 : pj) * quads * spacing),
                                  (c & 2) ? high : low,
                                  float(((c & 4) ? pi + 1 : pi) * quads * spacing)};
            BuildHullPlanes(box);
            boxes.push_back(box);
        }
    }
    return boxes;
}

// Camera views: 0 from the centre at ground level looking along -z (the start
// view), 1 from a corner across the square, 2 from high above looking down.
void SetView(BenchEngine& engine, int view)
{
    engine.projectionMatrix = Matrix4::PerspectiveFovLH(0.7853982f, 1.3333334f, 0.001f, 200.0f);
    struct Camera {
        float x, y, eye, yaw, pitch;
    };
    const Camera cameras[] = {
        {20.75f, 20.75f, 0.4f, 3.1415927f, 0.0f},
        {1.0f, 1.0f, 1.5f, -0.7853982f, 0.0f},
        {20.0f, 20.0f, 12.0f, 3.1415927f, -1.2f},
    };
    const Camera& c = cameras[view];
    const Matrix4 rotation = Matrix4::RotationYawPitchRoll(
        c.yaw, float(c.pitch * std::cos(double(c.yaw))), float(c.pitch * std::sin(double(c.yaw))));
    engine.SetCamera({c.x, c.y, c.eye},
                     Multiply(Matrix4::Translation(-c.x, -c.eye, -c.y), rotation));
}

void BM_IsBoxVisibleLevel5Grid(benchmark::State& state)
{
    const std::vector<Hull> boxes = PatchBoxes(Hills());
    BenchEngine engine;
    SetView(engine, int(state.range(0)));
    int visible = 0;
    for (auto _ : state) {
        visible = 0;
        for (const Hull& box : boxes)
            visible += engine.IsBoxVisible(box);
        benchmark::DoNotOptimize(visible);
    }
    state.counters["visible"] = visible;
    state.SetItemsProcessed(state.iterations() * int64_t(boxes.size()));
}
BENCHMARK(BM_IsBoxVisibleLevel5Grid)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
