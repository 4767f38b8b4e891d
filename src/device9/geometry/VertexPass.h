#pragma once

// The vertex stage of a draw and its viewport mapping, as one call: the
// common fixed-function case (the terrain's) in one pass over the vertices,
// everything else through the separate stages.

#include "device9/Pipeline.h"
#include "device9/geometry/Viewport.h"

#include <cstdint>
#include <vector>

namespace device9 {

// What the stages after the vertex stage read of a draw's vertices besides
// the clip position (for clipping), the outcodes, the screen position, 1 / w,
// the colour and the fog factor: the screen depth (the z / w plane, wireframe
// lines) and the alpha and texture coordinates (Triangle records). The one
// pass leaves out what is not read; the separate stages make everything.
struct VertexReads {
    bool depth = true;
    bool alphaAndTexture = true;
};

// Runs the draw's vertex stage (its shader, or the fixed-function stages)
// into `pv`, then the outcodes of every vertex into `codes` and the viewport
// mapping into `storage`; returns the view of them that setup reads. All
// three are resized to the job's vertex count.
//
// A fixed-function draw of untransformed positions with a vertex colour,
// either unlit or lit by one directional light with the vertex colour as
// diffuse and ambient reflectance and no emissive term, with linear vertex
// fog or none, takes one AVX2 pass (where the processor has AVX2) that
// computes every output of a block of vertices in registers
// (Path::FusedVertexPass). It gives the same bits as the separate stages,
// but makes the clip positions in `pv` (which only the clipper reads) only
// for a draw with a vertex to clip or flat shading.
ScreenVertices ProcessVertices(const GeometryJob& job, PostVertices& pv,
                               std::vector<uint32_t>& codes, ScreenStorage& storage,
                               VertexReads reads = {});

// Whether ProcessVertices takes the one pass for this job now.
bool TakesFusedVertexPass(const GeometryJob& job);

} // namespace device9
