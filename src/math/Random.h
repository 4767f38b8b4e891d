#pragma once

#include <cstdint>

// The one process-wide linear congruential generator: state = state x 214013 +
// 2531011 (mod 2^32); each draw returns (state >> 16) & 0x7FFF, 0 to 32767.
// The terrain fills and the bubble set-up seed it.
class Random {
public:
    static constexpr uint32_t kMultiplier = 214013u;
    static constexpr uint32_t kIncrement = 2531011u;

    static void Seed(uint32_t value) { state = value; }
    static int Next() { return NextFrom(state); }
    static uint32_t State() { return state; }

    // One draw from a state of the caller's own, which it advances: the
    // same numbers as the process-wide generator gives from that state.
    static int NextFrom(uint32_t& from)
    {
        from = from * kMultiplier + kIncrement;
        return int((from >> 16) & 0x7FFFu);
    }
    // The state `draws` draws after `from`, in about 2 log2(draws) steps
    // rather than `draws`: a fill that splits its draws between threads
    // starts each part where the one generator would be.
    static uint32_t Advance(uint32_t from, uint64_t draws)
    {
        // x -> m x + c applied 2^k times is x -> mk x + ck; compose the
        // powers whose bits are set in `draws`.
        uint32_t m = kMultiplier, c = kIncrement;
        uint32_t totalM = 1, totalC = 0;
        for (; draws != 0; draws >>= 1) {
            if (draws & 1u) {
                totalM *= m;
                totalC = totalC * m + c;
            }
            c = (m + 1u) * c;
            m *= m;
        }
        return totalM * from + totalC;
    }

private:
    static inline uint32_t state = 0;
};
