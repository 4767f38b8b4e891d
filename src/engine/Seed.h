#pragma once

#include <cstdint>
#include <optional>

// Every seed the program takes from the millisecond clock (the terrain fills
// and the bubbles) comes from here: the tick clock, or a fixed value when one
// is set (the companion tool's --seed).
uint32_t ClockSeed();
void SetSeedOverride(std::optional<uint32_t> seed);
