#pragma once

#include <cstdint>

// The one process-wide linear congruential generator: state = state x 214013 +
// 2531011 (mod 2^32); each draw returns (state >> 16) & 0x7FFF, 0 to 32767.
// The terrain fills and the bubble set-up seed it.
class Random {
public:
    static void Seed(uint32_t value) { state = value; }
    static int Next()
    {
        state = state * 214013u + 2531011u;
        return int((state >> 16) & 0x7FFFu);
    }
    static uint32_t State() { return state; }

private:
    static inline uint32_t state = 0;
};
