#pragma once

#include <cstdint>
#include <string>

namespace platform {
class Clock;
}

// Counts rendered frames and turns the count into a frames-per-second figure
// averaged over a window of up to about two seconds. One exists per process;
// every engine points at it, so the count survives engine switches.
class FrameCounter {
public:
    // `clock` must outlive the counter; by default the process-wide tick clock.
    explicit FrameCounter(platform::Clock* clock = nullptr);
    virtual ~FrameCounter() = default;

    virtual void CountFrame();
    double GetRate();
    // The rate followed by " fps": truncated to a whole number for 0 digits,
    // %g-style with `digits` significant digits otherwise. Valid until the next call.
    const char* GetText(int digits);

    // The process-wide counter (tests start from a fresh one with
    // ProcessStateGuard, tests/support/ProcessState.h).
    static FrameCounter& Instance();

    std::string text;
    uint32_t ticks = 0;
    uint32_t lastSlide = 0;
    uint32_t windowStart = 0;
    uint32_t frames = 0;
    uint32_t framesAtSlide = 0;

private:
    platform::Clock* clock;
};
