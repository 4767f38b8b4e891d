#pragma once

// Fixed-function vertex processing: transform, lighting, fog and texture
// coordinates over structure-of-arrays batches.

#include "device9/Pipeline.h"

namespace device9 {

// Fixed-function transform, lighting, fog and texture coordinates of the
// job's vertices [first, first + count) into `out` (indices from 0).
void RunFixedFunction(const GeometryJob& job, PostVertices& out);

} // namespace device9
