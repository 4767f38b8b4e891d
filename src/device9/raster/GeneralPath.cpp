// The general path: each covered pixel of a triangle or a wireframe line
// through PixelRunner, for every state the device accepts.

#include "device9/raster/CoveredRun.h"
#include "device9/raster/RowPaths.h"

#include <algorithm>
#include <cmath>

namespace device9 {

// Both functions walk the pixels of one primitive inside a tile rectangle, find depth there and
// call Shade only where DepthPasses accepts it. Triangles are scanned over their bounds with
// integer edge values, lines are stepped along their longer axis. Attributes are interpolated over
// w and multiplied back by w, after the depth test so that rejected pixels skip that work.
void RasteriseTriangle(const Triangle& t, PixelRunner& runner, const TileRect& rect)
{
    const int x0 = std::max<int>(t.minX, rect.x0), x1 = std::min<int>(t.maxX, rect.x1 - 1);
    // The tile's far edges are exclusive and the triangle's bounds inclusive, hence the - 1.
    const int y0 = std::max<int>(t.minY, rect.y0), y1 = std::min<int>(t.maxY, rect.y1 - 1);
    if (x0 > x1 || y0 > y1)
        return;
    int64_t stepX[3], stepY[3], row[3];
    EdgeFunctions(t, x0, y0, stepX, stepY, row);
    const PixelState& ps = runner.ps;
    // Attributes the pixel stage reads: colour always, fog and texture
    // coordinates only when used.
    const int attrEnd = ps.textured ? kAttrCount : (ps.fog ? kAttrFog + 1 : kAttrA + 1);
    const int attrSkip0 = ps.fog ? kAttrCount : kAttrFog; // fog slot unused when off
    for (int y = y0; y <= y1; ++y) {
        int64_t e0 = row[0], e1 = row[1], e2 = row[2];
        // Planes are anchored at the triangle's own minX and minY, not at the clipped start, so a
        // pixel gets the same values whichever tile draws it.
        const float fy = float(y - t.minY);
        const size_t rowAt = size_t(y) * runner.target.pitch;
        for (int x = x0; x <= x1; ++x) {
            // The OR has its sign bit set if any edge value is negative, so one comparison tests
            // all three.
            if ((e0 | e1 | e2) >= 0) {
                const float fx = float(x - t.minX);
                const float invW = t.pc[0] + t.pdx[0] * fx + t.pdy[0] * fy;
                const float w = 1.0f / invW;
                const float depth =
                    ps.useW ? Sat(w * ps.wScale) : t.z.c + t.z.dx * fx + t.z.dy * fy;
                const size_t at = rowAt + x;
                if (runner.DepthPasses(at, depth)) {
                    float attr[kAttrCount];
                    for (int k = 0; k < attrEnd; ++k)
                        attr[k] = (t.pc[1 + k] + t.pdx[1 + k] * fx + t.pdy[1 + k] * fy) * w;
                    // With fog off this also replaces what the loop interpolated there for
                    // textured draws.
                    if (attrSkip0 == kAttrFog)
                        attr[kAttrFog] = 1.0f;
                    runner.Shade(at, depth, attr);
                }
            }
            e0 += stepX[0];
            e1 += stepX[1];
            e2 += stepX[2];
        }
        row[0] += stepY[0];
        row[1] += stepY[1];
        row[2] += stepY[2];
    }
}

void RasteriseLine(const Triangle& t, PixelRunner& runner, const TileRect& rect)
{
    const int x0 = t.x[0], y0 = t.y[0];
    const int dx = t.x[1] - x0, dy = t.y[1] - y0;
    // A line of n steps draws n pixels, leaving out its second end point; one of zero length draws
    // nothing.
    const int n = std::max(std::abs(dx), std::abs(dy));
    if (n == 0)
        return;
    const PixelState& ps = runner.ps;
    for (int k = 0; k < n; ++k) {
        const double f = double(k) / n;
        // Halves round up: for dx = 4, dy = 2 the offsets are (0,0), (1,1), (2,1), (3,2).
        const int x = x0 + int(std::floor(dx * f + 0.5));
        const int y = y0 + int(std::floor(dy * f + 0.5));
        if (x < rect.x0 || x >= rect.x1 || y < rect.y0 || y >= rect.y1 || x < t.minX ||
            x > t.maxX || y < t.minY || y > t.maxY)
            continue;
        const float tf = float(f);
        // For a line, pc holds the values at the first end and pdx those at the second, not a
        // gradient.
        const float invW = t.pc[0] + (t.pdx[0] - t.pc[0]) * tf;
        const float w = 1.0f / invW;
        const float z = t.z.c + (t.z.dx - t.z.c) * tf;
        const float depth = DepthOf(ps, z, w);
        const size_t at = size_t(y) * runner.target.pitch + x;
        if (!runner.DepthPasses(at, depth))
            continue;
        float attr[kAttrCount];
        for (int a = 0; a < kAttrCount; ++a)
            attr[a] = (t.pc[1 + a] + (t.pdx[1 + a] - t.pc[1 + a]) * tf) * w;
        runner.Shade(at, depth, attr);
    }
}

} // namespace device9
