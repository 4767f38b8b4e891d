/*
 * Hands out seeds from file-wide state that the setters replace; nothing here locks it, so calls
 * must not overlap across threads.
 */
#include "engine/Seed.h"

#include "platform/Clock.h"

namespace {
std::optional<uint32_t> seedOverride;
std::span<const uint32_t> queuedSeeds;
std::function<void(uint32_t)> seedObserver;
} // namespace

uint32_t ClockSeed()
{
    uint32_t seed = 0;
    if (!queuedSeeds.empty()) {
        seed = queuedSeeds.front();
        // Only the view shrinks: a queue of {7, 9} yields 7, then 9, then the override or clock.
        queuedSeeds = queuedSeeds.subspan(1);
    } else {
        // Presence is tested, not value, so an override of 0 still counts.
        seed = seedOverride ? *seedOverride : platform::TickClock().Milliseconds();
    }
    if (seedObserver)
        seedObserver(seed);
    return seed;
}

void SetSeedOverride(std::optional<uint32_t> seed)
{
    seedOverride = seed;
}

std::optional<uint32_t> CurrentSeedOverride()
{
    return seedOverride;
}

void SetQueuedSeeds(std::span<const uint32_t> seeds)
{
    queuedSeeds = seeds;
}

void SetSeedObserver(std::function<void(uint32_t)> observer)
{
    seedObserver = std::move(observer);
}
