#include "engine/FrameCounter.h"

#include "platform/Clock.h"

#include <cmath>
#include <cstdio>
#include <string>

FrameCounter::FrameCounter(platform::Clock* clock) : clock(clock) {}

void FrameCounter::CountFrame()
{
    ++frames;
    ++ticks;
}

double FrameCounter::GetRate()
{
    // Without a clock of its own the counter reads the tick clock each time, so
    // that an installed simulated clock takes effect at once.
    const uint32_t now = clock ? clock->Milliseconds() : platform::TickClock().Milliseconds();
    const uint32_t elapsed = now - windowStart; // wraps like the clock
    // No time has passed since the window started: no rate yet.
    const double rate = elapsed == 0 ? 0.0 : double(frames) * 1000.0 / double(elapsed);
    if (elapsed > 2000) {
        frames -= framesAtSlide;
        framesAtSlide = frames;
        windowStart = lastSlide;
        lastSlide = now;
    }
    return rate;
}

const char* FrameCounter::GetText(int digits)
{
    const double rate = GetRate();
    text.clear();
    if (digits == 0) {
        // frames x 1000 / elapsed is below 2^42, so the whole number fits 64 bits;
        // anything else (which the counter never produces) reads as 0.
        const int64_t whole = std::isfinite(rate) && std::fabs(rate) < 9.0e18 ? int64_t(rate) : 0;
        text = std::to_string(whole);
    } else {
        const int length = std::snprintf(nullptr, 0, "%.*g", digits, rate);
        if (length > 0) {
            text.resize(size_t(length) + 1);
            std::snprintf(text.data(), text.size(), "%.*g", digits, rate);
            text.resize(size_t(length));
        }
    }
    text += " fps";
    return text.c_str();
}

FrameCounter& FrameCounter::Instance()
{
    static FrameCounter counter;
    return counter;
}
