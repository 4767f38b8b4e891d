// Two costs of the Direct3D back end on the software device that a frame
// time hides, measured through the engine's public operations on the
// level-5 example terrain:
//
//   query/CAMERA   the occlusion method's frames from a demo's starting view;
//                  every synchronous query is timed from its BeginQuery to the
//                  return of its QueryResult (the box drawn with writes off in
//                  between, as the method does it). Counters: the median and
//                  the mean query in microseconds, queries and patches drawn
//                  per frame.
//   upload/level5  the mesh of the level-5 terrain handed to the engine again
//                  (as a level change, a new terrain or an engine switch does),
//                  then frames of the view across the square, which draws
//                  nearly every patch. upload_ms = the quad tree's
//                  BuildPatches on the device (cutting the grid into patch
//                  buffers and filling them) + the first frame's excess over
//                  the frames after it (work left for the first draw of each
//                  buffer). null_patches_ms is the same BuildPatches on the
//                  null back end, which makes no buffers: what cutting alone
//                  costs on one thread. Medians of the iterations, each part a
//                  counter of its own (the time of an iteration is all of that
//                  work, frames included).
//
// Threads: QUILLMOOR_THREADS (unset: one per core). bench/device-report runs
// both at 1, 2 and 8 threads.

#include "ExampleScene.h"
#include "backends/d3d9/D3DEngine.h"
#include "backends/null/NullEngine.h"
#include "engine/FrameCounter.h"
#include "engine/methods/OcclusionMethod.h"
#include "engine/methods/QuadTreeMethod.h"
#include "landscape/Landscape.h"
#include "platform/Headless.h"
#include "platform/Window.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double Threads()
{
    const char* text = std::getenv("QUILLMOOR_THREADS");
    return text ? std::atof(text) : 0.0;
}

// The starting views of bench/demos (ground position and angles).
constexpr CameraPose kCameras[] = {
    {"across", 0.0f, 0.0f, -0.785398185f, -0.1f},
    {"low_flight", 10.0f, 30.0f, 3.66519141f, 0.0f},
    {"flight", 6.0f, 24.0f, -0.785398185f, -0.1f},
};

// The occlusion method on the device, with every query timed from its
// BeginQuery to the return of its QueryResult (first begun, first answered),
// and the time while any query was open summed: a method that opens several
// before it reads them is not counted twice over.
class TimedQueries final : public D3DEngine, public OcclusionMethod {
public:
    bool OcclusionQuery(int command) override
    {
        if (command == BeginQuery && timing) {
            const Clock::time_point now = Clock::now();
            if (open.empty())
                openSince = now;
            open.push_back(now);
        }
        const bool visible = D3DEngine::OcclusionQuery(command);
        if (command == QueryResult && timing && !open.empty()) {
            const Clock::time_point now = Clock::now();
            took.push_back(now - open.front());
            open.erase(open.begin());
            if (open.empty())
                busy += now - openSince;
        }
        return visible;
    }

    bool timing = false;
    std::vector<Clock::time_point> open; // the begun queries not yet answered
    Clock::time_point openSince;
    Clock::duration busy{};
    std::vector<Clock::duration> took;
};

void BM_Query(benchmark::State& state, const CameraPose& pose)
{
    auto window = platform::CreateHeadlessWindow();
    TimedQueries engine;
    Landscape landscape;
    if (!StartOnExampleTerrain(state, engine, kOcclusion, window.get(), landscape))
        return;
    PlaceCamera(landscape, pose);
    engine.RenderFrame(); // the first draw of each buffer is not a query's cost
    engine.RenderFrame();

    engine.took.reserve(1 << 20);
    engine.timing = true;
    int64_t drawn = 0;
    for (auto _ : state) {
        engine.RenderFrame();
        drawn += engine.patchesDrawn;
    }
    engine.timing = false;

    std::vector<double> us;
    us.reserve(engine.took.size());
    for (const Clock::duration d : engine.took)
        us.push_back(Milliseconds(d) * 1000.0);
    const double frames = double(state.iterations());
    state.counters["query_us"] = Median(us);
    state.counters["query_mean_us"] =
        us.empty() ? 0.0 : Milliseconds(engine.busy) * 1000.0 / double(us.size());
    state.counters["queries"] = double(us.size()) / frames;
    state.counters["patches"] = double(drawn) / frames;
    state.counters["threads"] = Threads();
    engine.Shutdown();
}

// The quad tree on a back end, with its BuildPatches timed.
template <class Backend>
class TimedBuild final : public Backend, public QuadTreeMethod {
public:
    void BuildPatches(int level) override
    {
        const Clock::time_point begin = Clock::now();
        QuadTreeMethod::BuildPatches(level);
        took = Clock::now() - begin;
    }

    Clock::duration took{};
};

void BM_Upload(benchmark::State& state)
{
    auto window = platform::CreateHeadlessWindow();
    TimedBuild<D3DEngine> device;
    TimedBuild<NullBackend> null;
    for (Engine* engine : {static_cast<Engine*>(&device), static_cast<Engine*>(&null)}) {
        engine->frameCounter = &FrameCounter::Instance();
        engine->methodId = kQuadTree;
    }
    if (!device.Init(window.get()) || !null.Init(nullptr)) {
        state.SkipWithError("Init failed");
        return;
    }
    Landscape landscape;
    landscape.engine = &device;
    landscape.ExampleTerrain();
    PlaceCamera(landscape, kCameras[0]);
    if (landscape.GetLevel() != 5) {
        state.SkipWithError("the example terrain is not at level 5");
        return;
    }
    device.RenderFrame();

    std::vector<double> upload, patches, nullPatches, excess;
    for (auto _ : state) {
        landscape.RebuildMesh();
        landscape.UpdateCamera(); // as a level change ends
        Clock::time_point t = Clock::now();
        device.RenderFrame();
        const double first = Milliseconds(Clock::now() - t);
        std::vector<double> later;
        for (int i = 0; i < 3; ++i) {
            t = Clock::now();
            device.RenderFrame();
            later.push_back(Milliseconds(Clock::now() - t));
        }
        null.BuildTerrainMesh(landscape.GetLevel(), landscape.heights.get());

        patches.push_back(Milliseconds(device.took));
        nullPatches.push_back(Milliseconds(null.took));
        excess.push_back(std::max(0.0, first - Median(later)));
        upload.push_back(patches.back() + excess.back());
    }
    state.counters["upload_ms"] = Median(upload);
    state.counters["patches_ms"] = Median(patches);
    state.counters["null_patches_ms"] = Median(nullPatches);
    state.counters["first_frame_excess_ms"] = Median(excess);
    state.counters["threads"] = Threads();
    device.Shutdown();
    null.Shutdown();
}

} // namespace

int main(int argc, char** argv)
{
    for (const CameraPose& pose : kCameras)
        benchmark::RegisterBenchmark((std::string("query/") + pose.name).c_str(),
                                     [&pose](benchmark::State& s) { BM_Query(s, pose); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::RegisterBenchmark("upload/level5", BM_Upload)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
