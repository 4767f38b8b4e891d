#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

// Every seed the program takes from the millisecond clock (the terrain fills
// and the bubbles) comes from here. In order of precedence: the queued seeds
// (a replay hands out the seeds its recording noted), the override (the
// --seed option), the tick clock.
uint32_t ClockSeed();
void SetSeedOverride(std::optional<uint32_t> seed);
std::optional<uint32_t> CurrentSeedOverride();

// Sets the override for as long as it lives, then puts back the one before:
// the one seed guard of the tests and of the code that replays a seed.
class ScopedSeedOverride {
public:
    explicit ScopedSeedOverride(std::optional<uint32_t> seed) : previous(CurrentSeedOverride())
    {
        SetSeedOverride(seed);
    }
    ~ScopedSeedOverride() { SetSeedOverride(previous); }
    ScopedSeedOverride(const ScopedSeedOverride&) = delete;
    ScopedSeedOverride& operator=(const ScopedSeedOverride&) = delete;

private:
    std::optional<uint32_t> previous;
};

// The seeds ClockSeed hands out next, one each call; the span must stay valid
// until it is used up or replaced. An empty span ends the queue.
void SetQueuedSeeds(std::span<const uint32_t> seeds);
// Called with every seed ClockSeed hands out (a recording notes them); an
// empty function stops it.
void SetSeedObserver(std::function<void(uint32_t)> observer);
