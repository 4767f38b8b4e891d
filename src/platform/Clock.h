#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, as an unsigned 32-bit count that wraps
// after about 49.7 days.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint32_t Milliseconds() = 0;
};

// The process-wide tick clock (monotonic time by default). Tests and
// reproducible renders install a simulated clock; the caller keeps ownership
// and passes nullptr to return to the default.
Clock& TickClock();
void SetTickClock(Clock* clock);

// A clock that moves only when told to.
class SimulatedClock final : public Clock {
public:
    explicit SimulatedClock(uint32_t start = 0) : now(start) {}
    uint32_t Milliseconds() override { return now; }
    void Advance(uint32_t ms) { now += ms; }
    void Set(uint32_t ms) { now = ms; }

private:
    uint32_t now;
};

} // namespace platform
