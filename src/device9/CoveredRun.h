#pragma once

#include <algorithm>
#include <cstdint>

namespace device9 {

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

} // namespace device9
