#pragma once

// The shaded row paths (blended draws and opaque textured ones) written out
// for AVX2: eight pixels at a time from the covered run of each row to the
// packed store, with the arithmetic of the rasteriser's portable row passes
// (and so of the general per-pixel path), operation for operation, so that
// the pictures are the same bytes.

#include "device9/Pipeline.h"
#include "device9/raster/CoveredRun.h"
#include "device9/raster/Rasteriser.h"

#include <cstdint>
#include <cstring>

namespace device9 {

// How a shaded row path tests depth.
enum RowDepth : int { kDepthOff, kDepthZ, kDepthW };

// Draws one triangle that has no small-triangle cover mask inside `rect`,
// adding the pixels that passed to `passed`.
using ShadedKernel = void (*)(const Triangle& t, const PixelState& ps, const Target& target,
                              const TileRect& rect, uint32_t& passed);

// The kernel for these settings, or null for settings it does not handle;
// for processors with AVX2 only. Alpha testing (GREATER) goes with textures
// and no depth test only.
ShadedKernel ChooseBlendedKernel(bool textured, bool alphaModulate, bool fog, int depth,
                                 bool alphaTest);
// The same for opaque textured draws (texture times diffuse colour written
// as it is).
ShadedKernel ChooseOpaqueTexturedKernel(bool fog, int depth);

// Draws triangles [0, count) of each layer inside `rect`, layer after layer:
// `layers[l * count + i]` is triangle i of layer l; none has a cover mask.
// The draws are blended SRCALPHA / INVSRCALPHA, textured as ChooseShadedRows
// takes them, not alpha tested, and count no samples.
using LayeredKernel = void (*)(const Triangle* const* layers, int layerCount, int count,
                               const PixelState& ps, const Target& target, const TileRect& rect);
LayeredKernel ChooseLayeredKernel(bool alphaModulate, bool fog, int depth);
// The same kernels written for AVX-512 (Path::LayeredRowsAvx512), for the
// settings they handle (w-buffered, alpha not modulated), or null; for
// processors with AVX-512 F, BW, DQ and VL only. Where a tile or a row is
// not theirs (texels without the tiled copy, colours that are not grey,
// pixels that more than two of the triangles reach) they hand it to the AVX2
// kernel.
LayeredKernel ChooseLayeredKernelAvx512(bool alphaModulate, bool fog, int depth);

// A layer's triangle inside a tile, row after row: its pixels' bounds there,
// its edge functions from (x0, y0) and the covered run of the row last asked.
struct LayerEdges {
    int x0, x1, y0, y1, n;
    int64_t stepX[3], stepY[3], edge[3];
    double inverseStepX[3];
    bool whole; // every row covered from x0 to x1
    bool grey;  // the diffuse colour's red, green and blue planes are one
    bool fogZero;
    int lo, hi; // the row's covered pixels; none where lo > hi

    // Sets up `t` inside `rect`; false where it has no pixel there.
    bool SetUp(const Triangle& t, const TileRect& rect)
    {
        x0 = t.minX > rect.x0 ? t.minX : rect.x0;
        x1 = t.maxX < rect.x1 - 1 ? t.maxX : rect.x1 - 1;
        y0 = t.minY > rect.y0 ? t.minY : rect.y0;
        y1 = t.maxY < rect.y1 - 1 ? t.maxY : rect.y1 - 1;
        if (x0 > x1)
            y1 = y0 - 1; // no pixel here
        n = x1 - x0 + 1;
        lo = 1;
        hi = 0;
        if (y0 > y1)
            return false;
        EdgeFunctions(t, x0, y0, stepX, stepY, edge);
        // Where every corner of the pixels here is inside every edge, so is
        // every pixel (the edge values are linear).
        whole = true;
        for (int e = 0; e < 3; ++e) {
            inverseStepX[e] = stepX[e] != 0 ? 1.0 / double(stepX[e]) : 0.0;
            const int64_t right = stepX[e] * (n - 1), down = stepY[e] * (y1 - y0);
            whole = whole && edge[e] >= 0 && edge[e] + right >= 0 && edge[e] + down >= 0 &&
                    edge[e] + right + down >= 0;
        }
        const auto samePlane = [&](int a, int b) {
            return std::memcmp(&t.pc[a], &t.pc[b], sizeof(float)) == 0 &&
                   std::memcmp(&t.pdx[a], &t.pdx[b], sizeof(float)) == 0 &&
                   std::memcmp(&t.pdy[a], &t.pdy[b], sizeof(float)) == 0;
        };
        grey = samePlane(1 + kAttrR, 1 + kAttrG) && samePlane(1 + kAttrR, 1 + kAttrB);
        return true;
    }

    // The covered run of row y in lo and hi, whether there is one; rows are
    // asked one after another from the first row of the tile's pixels.
    bool Row(int y)
    {
        lo = 1;
        hi = 0;
        if (y < y0 || y > y1)
            return false;
        int first = 0, last = n - 1;
        for (int e = 0; e < 3 && first <= last && !whole; ++e)
            CoveredRun(edge[e], stepX[e], inverseStepX[e], n, first, last);
        for (int e = 0; e < 3; ++e)
            edge[e] += stepY[e];
        if (first > last)
            return false;
        lo = x0 + first;
        hi = x0 + last;
        return true;
    }
};

// Whether the fog factor is exactly 0 all over `t` (every vertex fogged
// through), and the diffuse colour's planes are finite and small enough
// that their values are too. Then, wherever w is finite, the fogged colour
// f * c + (1 - f) * fog is the fog colour itself, whatever the texel's and
// the diffuse colour: only the texel's alpha matters.
bool FogZeroOver(const Triangle& t);

// The most any layer's u / w or v / w plane of triangle i reaches in the
// rows [y0, y1] of a tile from x0 (and seven pixels past it), in texels (NaN
// for planes that are not numbers): where |1/w| times it stays below 2^22,
// the texel coordinates are numbers well inside the kernels' clamp of
// +-2^24, whatever the planes' rounding.
double LayerTexelReach(const Triangle* const* layers, int layerCount, int count, int i, int width,
                       int height, int x0, int y0, int y1);

// The integer blends of the two alphas of a one-bit code for a fog colour:
// per alpha, four 16-bit lanes b, g, r, a (a: 0, its byte is set after).
// For every stored byte c of a channel, (((c << 8) * m) >> 16) + n) >> 8 is
// the byte the float blend gives, Byte(fog * sa + c / 255 * (1 - sa)).
struct TwoAlphaBlend {
    float fog[3] = {-1.0f, -1.0f, -1.0f};
    uint8_t alphas[2] = {};
    bool fits = false;
    uint64_t m[2] = {}, n[2] = {};
};

// Found once per thread for the fog colour and alphas last asked for.
const TwoAlphaBlend& TwoAlphaBlendFor(const float fog[3], const uint8_t alphas[2]);

} // namespace device9
