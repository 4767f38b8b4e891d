// Frames per second of the Direct3D back end on the software device with
// each render method, on the level-5 example terrain, from the cameras the
// OpenGL benchmark uses, and the OpenGL back end on Mesa from the same
// cameras in the same run. Counters: fps, patches drawn per frame (DrawMesh
// calls on patch meshes) and the worker threads (QUILLMOOR_THREADS for the
// device, LP_NUM_THREADS for llvmpipe; set both alike, e.g.
//   QUILLMOOR_THREADS=1 LP_NUM_THREADS=1 ./quillmoor_d3d9_bench
// ; unset means one per core).

#include "ExampleScene.h"
#include "backends/d3d9/D3DEngine.h"
#include "backends/opengl/GLEngine.h"
#include "engine/ComposedEngine.h"
#include "engine/FrameCounter.h"
#include "engine/Scene.h"
#include "engine/methods/OcclusionMethod.h"
#include "engine/methods/QuadTreeMethod.h"
#include "engine/methods/ShaderMethod.h"
#include "landscape/Landscape.h"
#include "platform/Headless.h"
#include "platform/Window.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <iterator>
#include <memory>

namespace {

// Counts the patch meshes a back end draws.
template <class Backend>
class Counting : public Backend {
public:
    int MeshOp(int command, MeshHandle handle, int count, int extra) override
    {
        if (command == DrawMesh && count == kPatchStripTriangles)
            ++patchesDrawn;
        return Backend::MeshOp(command, handle, count, extra);
    }
    long patchesDrawn = 0;
};

// Ground position and angles; the eye stands 0.2 above the ground.
constexpr CameraPose kCameras[] = {
    {"corner_looking_in", 1.0f, 1.0f, -2.356f, -0.15f},
    {"centre_level", 20.0f, 20.0f, 3.1415927f, 0.0f},
    {"centre_looking_down", 20.0f, 20.0f, 0.5f, -1.2f},
    {"edge_looking_out", 20.0f, 39.0f, 0.0f, 0.05f},
    {"corner_looking_across", 1.0f, 1.0f, -0.785f, -0.1f}, // sees most of the terrain
    // The starting views of bench/demos/low-flight.demo (much sky: the cloud
    // layers and the sun cover half the screen) and underwater.demo (the
    // tint over everything, the bubbles).
    {"low_flight", 10.0f, 30.0f, 3.66519141f, 0.0f},
    {"underwater", 13.0f, 9.0f, 3.14159274f, 0.0f},
};
constexpr int kLastCamera = int(std::size(kCameras)) - 1;

template <class Kind>
void RunFrames(benchmark::State& state, Kind& engine, int methodId)
{
    const CameraPose& pose = kCameras[state.range(0)];
    auto window = platform::CreateHeadlessWindow();
    Landscape landscape;
    if (!StartOnExampleTerrain(state, engine, methodId, window.get(), landscape))
        return;
    PlaceCamera(landscape, pose);
    engine.RenderFrame();

    engine.patchesDrawn = 0;
    for (auto _ : state)
        engine.RenderFrame();
    const double frames = double(state.iterations());
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["patches"] = double(engine.patchesDrawn) / frames;
    const char* device = std::getenv("QUILLMOOR_THREADS");
    const char* llvmpipe = std::getenv("LP_NUM_THREADS");
    state.counters["threads"] = device ? std::atof(device) : llvmpipe ? std::atof(llvmpipe) : 0;
    state.SetLabel(pose.name);
    engine.Shutdown();
}

template <class Method>
void BM_Direct3D(benchmark::State& state)
{
    ComposedEngine<Counting<D3DEngine>, Method> engine;
    RunFrames(state, engine, std::is_same_v<Method, OcclusionMethod> ? kOcclusion : kQuadTree);
}
BENCHMARK_TEMPLATE(BM_Direct3D, QuadTreeMethod)
    ->DenseRange(0, kLastCamera)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_Direct3D, OcclusionMethod)
    ->DenseRange(0, kLastCamera)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The three vertex-shader modes: method number, stride and shader resource.
void BM_Direct3DShader(benchmark::State& state)
{
    const ShaderMode& mode = kShaderModes[state.range(1)];
    ComposedEngine<Counting<D3DEngine>, ShaderMethod> engine(mode.stride, mode.resource);
    RunFrames(state, engine, mode.method);
}
BENCHMARK(BM_Direct3DShader)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kLastCamera, 1), {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

template <class Method>
void BM_OpenGL(benchmark::State& state)
{
    ComposedEngine<Counting<GLEngine>, Method> engine;
    RunFrames(state, engine, std::is_same_v<Method, OcclusionMethod> ? kOcclusion : kQuadTree);
}
BENCHMARK_TEMPLATE(BM_OpenGL, QuadTreeMethod)
    ->DenseRange(0, kLastCamera)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_OpenGL, OcclusionMethod)
    ->DenseRange(0, kLastCamera)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
