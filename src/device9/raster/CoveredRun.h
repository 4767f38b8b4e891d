#pragma once

#include "device9/Pipeline.h"

#include <algorithm>
#include <cstdint>

namespace device9 {

// The three edge functions of `t` at the pixel centre (x0, y0) and their
// steps per pixel right and down, exact in 64 bits. Edge i is opposite vertex
// i (e0 = v1 -> v2, e1 = v2 -> v0, e2 = v0 -> v1); a centre is covered where
// all three are not negative, the top-left rule taken into the values.
inline void EdgeFunctions(const Triangle& t, int x0, int y0, int64_t stepX[3], int64_t stepY[3],
                          int64_t value[3])
{
    const int ea[3] = {1, 2, 0}, eb[3] = {2, 0, 1};
    const int64_t px = int64_t(x0) << kSubPixelBits, py = int64_t(y0) << kSubPixelBits;
    for (int e = 0; e < 3; ++e) {
        const int32_t ax = t.x[ea[e]], ay = t.y[ea[e]], bx = t.x[eb[e]], by = t.y[eb[e]];
        stepX[e] = -int64_t(by - ay) * kSubPixel;
        stepY[e] = int64_t(bx - ax) * kSubPixel;
        const bool topLeft = (ay == by && bx > ax) || by < ay;
        value[e] = int64_t(bx - ax) * (py - ay) - int64_t(by - ay) * (px - ax) - (topLeft ? 0 : 1);
    }
}

// Narrows [first, last] to the pixels i of a row where the edge value
// e + i * step is not negative (the value is exact in 64 bits over the row).
// The quotient -e / step, from the edge's reciprocal step in double, gives
// the bound to within one or two; exact steps finish it. Every row pass and
// the query counting find a row's covered pixels with it, so that they agree
// pixel for pixel.
//
// Defined here, outside any AVX2 region, so that its out-of-line copy (if the
// compiler makes one) runs on every processor; AVX2 callers may inline it.
inline void CoveredRun(int64_t e, int64_t step, double inverseStep, int n, int& first, int& last)
{
    const auto inside = [&](int i) { return e + int64_t(i) * step >= 0; };
    if (step == 0) {
        if (e < 0)
            last = -1;
        return;
    }
    const double q = -double(e) * inverseStep;
    int i = int(q < -2.0 ? -2.0 : (q > double(n) + 2.0 ? double(n) + 2.0 : q));
    if (step > 0) {
        // Inside from ceil(-e / step) on.
        while (i > 0 && inside(i - 1))
            --i;
        while (i < n && !inside(i))
            ++i;
        first = std::max(first, i);
    } else {
        // Inside up to floor(-e / step).
        while (i < n - 1 && inside(i + 1))
            ++i;
        while (i >= 0 && !inside(i))
            --i;
        last = std::min(last, i);
    }
}

// The edges of `t` that narrow some row of the n x rows pixels from the
// centre (x0, y0), with their values there. An edge function is linear:
// where it is not negative at the four corners, it is not negative at any
// centre inside and narrows no row, so it is left out. Find is false where
// one edge is negative at all four corners: no centre is covered.
struct NarrowingEdges {
    int64_t stepX[3], stepY[3], edge[3];
    double inverseStepX[3];
    int count = 0;

    bool Find(const Triangle& t, int x0, int y0, int n, int rows)
    {
        int64_t allStepX[3], allStepY[3], allEdge[3];
        EdgeFunctions(t, x0, y0, allStepX, allStepY, allEdge);
        count = 0;
        for (int e = 0; e < 3; ++e) {
            const int64_t right = allStepX[e] * (n - 1), down = allStepY[e] * (rows - 1);
            const int64_t v = allEdge[e];
            const int64_t low = v + std::min<int64_t>(right, 0) + std::min<int64_t>(down, 0);
            const int64_t high = v + std::max<int64_t>(right, 0) + std::max<int64_t>(down, 0);
            if (high < 0)
                return false;
            if (low >= 0)
                continue;
            stepX[count] = allStepX[e];
            stepY[count] = allStepY[e];
            edge[count] = v;
            inverseStepX[count] = allStepX[e] != 0 ? 1.0 / double(allStepX[e]) : 0.0;
            ++count;
        }
        return true;
    }

    // The covered run [first, last] of the current row of n pixels (empty
    // where first > last); then the values move to the next row.
    void NextRow(int n, int& first, int& last)
    {
        first = 0;
        last = n - 1;
        for (int e = 0; e < count && first <= last; ++e)
            CoveredRun(edge[e], stepX[e], inverseStepX[e], n, first, last);
        for (int e = 0; e < count; ++e)
            edge[e] += stepY[e];
    }
};

} // namespace device9
