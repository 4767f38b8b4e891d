/*
 * Hands out the installed tick clock, or a steady one when none is set.
 */
#include "platform/Clock.h"

#include <chrono>

namespace platform {
namespace {

class MonotonicClock final : public Clock {
public:
    uint32_t Milliseconds() override
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        // The cast keeps the low 32 bits, so an unsigned difference of two readings stays right
        // across a wrap.
        return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
};

MonotonicClock monotonicClock;
Clock* installedClock = nullptr;

} // namespace

Clock& TickClock()
{
    return installedClock ? *installedClock : monotonicClock;
}

void SetTickClock(Clock* clock)
{
    installedClock = clock;
}

} // namespace platform
