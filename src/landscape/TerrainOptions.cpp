/*
 * Turns parsed options into a terrain; an absent seed alone selects the example, and the `example`
 * flag is not consulted.
 */
#include "landscape/TerrainOptions.h"

#include "engine/Seed.h"
#include "landscape/Landscape.h"

void ApplySeedOverride(const TerrainOptions& options)
{
    SetSeedOverride(options.seed);
}

void MakeTerrain(Landscape& landscape, const TerrainOptions& options)
{
    ApplySeedOverride(options);
    if (options.seed)
        landscape.NewTerrain();
    else
        landscape.ExampleTerrain();
}
