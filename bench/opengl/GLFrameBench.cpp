// Frames per second of the OpenGL back end on Mesa with the quad-tree and the
// occlusion methods, on the level-5 example terrain, from a few cameras.
// Counters: patches drawn per frame (DrawMesh calls on patch meshes) and
// llvmpipe's thread count (LP_NUM_THREADS; set it in the environment, e.g.
//   LP_NUM_THREADS=1 ./quillmoor_opengl_bench
// ; unset means llvmpipe's default, one per core).

#include "backends/opengl/GLEngine.h"
#include "engine/ComposedEngine.h"
#include "engine/FrameCounter.h"
#include "engine/methods/OcclusionMethod.h"
#include "engine/methods/QuadTreeMethod.h"
#include "landscape/Landscape.h"
#include "platform/Dialogs.h"
#include "platform/Headless.h"
#include "platform/Window.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace {

// Counts the patch meshes drawn.
class CountingGLEngine : public GLEngine {
public:
    int MeshOp(int command, MeshHandle handle, int count, int extra) override
    {
        if (command == DrawMesh && count == kPatchStripTriangles)
            ++patchesDrawn;
        return GLEngine::MeshOp(command, handle, count, extra);
    }
    long patchesDrawn = 0;
};

struct CameraPose {
    const char* name;
    float x, y, yaw, pitch;
};

// Ground position and angles; the eye stands 0.2 above the ground. Yaw 0
// looks along +z, -pi/4 from the low corner towards the centre.
constexpr CameraPose kCameras[] = {
    {"corner_across", 1.0f, 1.0f, -0.7853982f, -0.1f},
    {"centre_level", 20.0f, 20.0f, 3.1415927f, 0.0f},
    {"centre_looking_down", 20.0f, 20.0f, 0.5f, -1.2f},
    {"edge_looking_out", 20.0f, 39.0f, 0.0f, 0.05f},
};

template <class Method>
void BM_Frame(benchmark::State& state)
{
    const CameraPose& pose = kCameras[state.range(0)];
    auto window = platform::CreateHeadlessWindow();
    ComposedEngine<CountingGLEngine, Method> engine;
    engine.frameCounter = &FrameCounter::Instance();
    engine.methodId = std::is_same_v<Method, OcclusionMethod> ? kOcclusion : kQuadTree;
    if (!engine.Init(window.get())) {
        state.SkipWithError("Init failed");
        return;
    }
    Landscape landscape;
    landscape.engine = &engine;
    landscape.ExampleTerrain();
    landscape.camera.position.x = pose.x;
    landscape.camera.position.y = pose.y;
    landscape.camera.yaw = pose.yaw;
    landscape.camera.pitch = pose.pitch;
    landscape.UpdateCamera();
    engine.RenderFrame();

    engine.patchesDrawn = 0;
    for (auto _ : state)
        engine.RenderFrame();
    const double frames = double(state.iterations());
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["patches"] = double(engine.patchesDrawn) / frames;
    const char* threads = std::getenv("LP_NUM_THREADS");
    state.counters["lp_threads"] = threads ? std::atof(threads) : 0.0;
    state.SetLabel(pose.name);
    engine.Shutdown();
}

// Rebuilding the level-5 mesh: vertices, normals and 1024 patch display lists
// compiled in immediate mode (plus the box lists for the occlusion method).
template <class Method>
void BM_BuildTerrainMesh(benchmark::State& state)
{
    auto window = platform::CreateHeadlessWindow();
    ComposedEngine<CountingGLEngine, Method> engine;
    engine.frameCounter = &FrameCounter::Instance();
    engine.cloudsOn = 0;
    if (!engine.Init(window.get())) {
        state.SkipWithError("Init failed");
        return;
    }
    Landscape landscape;
    landscape.engine = &engine;
    landscape.ExampleTerrain();
    for (auto _ : state)
        landscape.RebuildMesh();
    engine.Shutdown();
}

BENCHMARK_TEMPLATE(BM_BuildTerrainMesh, QuadTreeMethod)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_TEMPLATE(BM_BuildTerrainMesh, OcclusionMethod)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_TEMPLATE(BM_Frame, QuadTreeMethod)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_Frame, OcclusionMethod)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
