#pragma once

// What the Direct3D benchmarks share: an engine started in a headless window
// over the level-5 example terrain, and a camera placed on it.

#include "engine/Engine.h"
#include "engine/FrameCounter.h"
#include "landscape/Landscape.h"
#include "platform/Window.h"

#include <benchmark/benchmark.h>

struct CameraPose {
    const char* name;
    float x, y, yaw, pitch;
};

inline void PlaceCamera(Landscape& landscape, const CameraPose& pose)
{
    landscape.camera.position.x = pose.x;
    landscape.camera.position.y = pose.y;
    landscape.camera.yaw = pose.yaw;
    landscape.camera.pitch = pose.pitch;
    landscape.UpdateCamera();
}

// Starts `engine` with the render method `methodId` in `window` and makes the
// example terrain on it through `landscape`; false, with the benchmark
// skipped, when the engine cannot start.
inline bool StartOnExampleTerrain(benchmark::State& state, Engine& engine, int methodId,
                                  platform::Window* window, Landscape& landscape)
{
    engine.frameCounter = &FrameCounter::Instance();
    engine.methodId = methodId;
    if (!engine.Init(window)) {
        state.SkipWithError("Init failed");
        return false;
    }
    landscape.engine = &engine;
    landscape.ExampleTerrain();
    return true;
}
