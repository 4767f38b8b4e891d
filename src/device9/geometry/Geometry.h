#pragma once

// The front end of the pipeline, run per draw on a worker thread:
// vertex processing -> primitive assembly -> clipping -> setup -> binning.

#include "device9/Pipeline.h"

namespace device9 {

// Vertex processing, clipping, setup and binning of one draw.
void ProcessGeometry(DrawRecord& draw, int width, int height);

} // namespace device9
