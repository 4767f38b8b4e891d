/*
 * Returns a stored override as the seed, or else the clock's milliseconds.
 */
#include "engine/Seed.h"

#include "platform/Clock.h"

namespace {
std::optional<uint32_t> seedOverride;
}

uint32_t ClockSeed()
{
    // Presence is tested, not value, so an override of 0 counts.
    return seedOverride ? *seedOverride : platform::TickClock().Milliseconds();
}

void SetSeedOverride(std::optional<uint32_t> seed)
{
    seedOverride = seed;
}
