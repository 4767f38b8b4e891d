#pragma once

// The process-wide objects that stay process-wide on purpose, and the one
// guard that gives a test them fresh and puts them back:
//
// - the frame counter (FrameCounter::Instance): every engine points at it, so
//   that the count and the rate survive engine switches;
// - the device's worker pool (device9::SetWorkerThreads): its threads are
//   started once and serve every device, since an engine switch or a
//   full-screen toggle makes a new device each time;
// - the seed override (ScopedSeedOverride, for a test that needs only that).
//
// The Landscape has a process-wide instance too, but only the viewer uses it:
// tests make their own.
//
// Header-only; a test that holds the guard links the engine and the device.

#include "device9/Direct3D9.h"
#include "engine/FrameCounter.h"
#include "engine/Seed.h"

#include <cstdint>
#include <optional>

class ProcessStateGuard {
public:
    // A fresh frame counter; the worker threads and the seed override as they
    // are, to be put back.
    ProcessStateGuard() : threads(device9::WorkerThreads()), seed(CurrentSeedOverride())
    {
        FrameCounter::Instance() = FrameCounter();
    }
    ~ProcessStateGuard()
    {
        FrameCounter::Instance() = FrameCounter();
        device9::SetWorkerThreads(threads);
        SetSeedOverride(seed);
    }
    ProcessStateGuard(const ProcessStateGuard&) = delete;
    ProcessStateGuard& operator=(const ProcessStateGuard&) = delete;

private:
    int threads;
    std::optional<uint32_t> seed;
};
