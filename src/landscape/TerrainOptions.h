#pragma once

#include "platform/CommandLine.h"

#include <cstdint>
#include <optional>

class Landscape;

// Which terrain a run starts on: the example terrain, or a new terrain in
// which every seed normally taken from the millisecond clock is `seed`.
struct TerrainOptions {
    bool example = false;
    std::optional<uint32_t> seed;
};

// Replaces every clock seed by the --seed value, or returns to the clock.
// Call it before creating an engine: the engine's bubbles take a clock seed
// too.
void ApplySeedOverride(const TerrainOptions& options);
// ApplySeedOverride, then the terrain on `landscape` (whose engine the caller
// has set): NewTerrain with a seed, ExampleTerrain otherwise.
void MakeTerrain(Landscape& landscape, const TerrainOptions& options);

// The command-line rows of --example and --seed N, for the table of any
// command whose options hold a TerrainOptions named `terrain`.
template <class Options>
inline constexpr platform::Option<Options> kTerrainOptionRows[] = {
    {.name = "--example",
     .help = "the fixed example terrain, the same on every machine",
     .store = [](Options& options,
                 const platform::OptionValue&) { options.terrain.example = true; },
     .excludes = "--seed"},
    {.name = "--seed",
     .value = "N",
     .kind = platform::OptionKind::Number,
     .low = 0,
     .high = 4294967295u,
     .help = "a new random terrain, as at program start, in which\n"
             "every seed normally taken from the millisecond clock\n"
             "is N (0..4294967295)",
     .store = [](Options& options,
                 const platform::OptionValue& value) { options.terrain.seed = value.number; }},
};
