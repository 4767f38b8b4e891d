#pragma once

// Set-up of a strip's triangles into packed records in AVX2 lanes.

#include "device9/Pipeline.h"
#include "device9/bin/Binning.h"
#include "device9/geometry/Viewport.h"
#include "device9/setup/Setup.h"

#include <cstdint>

namespace device9 {

// Called, in strip order, for each strip triangle k of SetupStripPacked that
// must be clipped before set-up.
struct StripClipper {
    void (*call)(void* self, uint32_t k);
    void* self;
};

// The strip triangles k = 0 .. count - 1 into packed records, as ClassifyStrip
// and SetupTriangle make them (the same records in the same order), eight at
// a time in AVX2 lanes (Path::StripLanes); false, with nothing done, where
// that path does not apply (not allowed, wireframe, depth from the z / w
// plane).
// Every record appended is noted in `tiles`, which the caller has started.
bool SetupStripPacked(const SetupContext& context, const ScreenVertices& v, const uint32_t* codes,
                      uint32_t count, PackedRecords& out, const StripClipper& clipper,
                      RecordTiles& tiles);

} // namespace device9
