// The batch interpreter. It runs the steps Create compiled (ShaderCompile.cpp):
// each step reads whole rows of one component for a group of vertices, or a
// constant scalar, and writes one row, so a step is a plain loop of 8-wide
// vector arithmetic with no swizzle or mask left to decide. Inputs read in place where the caller's
// arrays allow it, and outputs are written straight to the caller's arrays.
// The group loop is compiled twice, for AVX2 and for the base instruction
// set, and the first call picks one.

#include "vshader/ProgramCode.h"
#include "vshader/ShaderCode.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace vshader {

namespace {

// Vertices per group: each step's set-up is shared by the group's vectors (of
// 128, 256 and 512 lanes, 512 drew the terrain programs' frames fastest).
constexpr int kLanes = 512;
// a0.x is limited to this magnitude before its conversion to an integer.
constexpr float kAddressLimit = 4096.0f;
constexpr int kWidth = 8;

typedef float Vec __attribute__((vector_size(32)));
typedef int32_t VecI __attribute__((vector_size(32)));

struct alignas(32) Row {
    float f[kLanes];
};

using Step = ShaderProgram::Step;
using Compiled = ShaderProgram::Compiled;

// Every helper taking or returning a Vec is always inlined: the AVX2 and the
// base copies of the group loop pass vectors differently.
[[gnu::always_inline]] inline Vec Load(const float* p, int i)
{
    Vec v;
    std::memcpy(&v, p + i * kWidth, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void Store(float* p, int i, Vec v)
{
    std::memcpy(p + i * kWidth, &v, sizeof v);
}

// x in every lane (one broadcast; a braced list of eight becomes a chain of
// inserts).
[[gnu::always_inline]] inline Vec Splat(float x)
{
    typedef float Quad __attribute__((vector_size(16)));
    const Quad q = {x, 0.0f, 0.0f, 0.0f};
    return __builtin_shufflevector(q, q, 0, 0, 0, 0, 0, 0, 0, 0);
}

// floor() of each lane. Lanes of magnitude 2^23 or more are integers already
// and pass through, as do NaNs; the rest go through a truncating conversion.
[[gnu::always_inline]] inline Vec Floor(Vec v)
{
    const VecI magnitude = reinterpret_cast<VecI>(v) & 0x7FFFFFFF;
    const VecI small = magnitude < 0x4B000000; // |v| < 2^23
    const VecI truncated = __builtin_convertvector(small ? v : Splat(0.0f), VecI);
    Vec t = __builtin_convertvector(truncated, Vec);
    t = t > v ? t - Splat(1.0f) : t;
    return small ? t : v;
}

// What the steps of one group see.
struct Env {
    float* const* rows;  // row pointers, by row number
    const float* k;      // constant scalars
    const float* merged; // 256 x 4 constants (only for relative reads)
    int vectors;         // vectors of kWidth lanes in this group
};

// The elementwise operations; Args sources each.
struct FMov {
    static constexpr int Args = 1;
    [[gnu::always_inline]] static Vec F(Vec x, Vec, Vec) { return x; }
};
struct FNeg {
    static constexpr int Args = 1;
    [[gnu::always_inline]] static Vec F(Vec x, Vec, Vec) { return -x; }
};
struct FAdd {
    static constexpr int Args = 2;
    [[gnu::always_inline]] static Vec F(Vec x, Vec y, Vec) { return x + y; }
};
struct FSub {
    static constexpr int Args = 2;
    [[gnu::always_inline]] static Vec F(Vec x, Vec y, Vec) { return x - y; }
};
struct FMul {
    static constexpr int Args = 2;
    [[gnu::always_inline]] static Vec F(Vec x, Vec y, Vec) { return x * y; }
};
struct FMad {
    static constexpr int Args = 3;
    [[gnu::always_inline]] static Vec F(Vec x, Vec y, Vec z) { return x * y + z; }
};
struct FMin {
    static constexpr int Args = 2;
    [[gnu::always_inline]] static Vec F(Vec x, Vec y, Vec) { return x < y ? x : y; }
};
struct FMax {
    static constexpr int Args = 2;
    [[gnu::always_inline]] static Vec F(Vec x, Vec y, Vec) { return x > y ? x : y; }
};
struct FSlt {
    static constexpr int Args = 2;
    [[gnu::always_inline]] static Vec F(Vec x, Vec y, Vec)
    {
        return x < y ? Splat(1.0f) : Splat(0.0f);
    }
};
struct FSge {
    static constexpr int Args = 2;
    [[gnu::always_inline]] static Vec F(Vec x, Vec y, Vec)
    {
        return x >= y ? Splat(1.0f) : Splat(0.0f);
    }
};
struct FFrc {
    static constexpr int Args = 1;
    [[gnu::always_inline]] static Vec F(Vec x, Vec, Vec) { return x - Floor(x); }
};
// rcp of 1 is exactly 1 and of 0 is FLT_MAX.
struct FRcp {
    static constexpr int Args = 1;
    [[gnu::always_inline]] static Vec F(Vec x, Vec, Vec)
    {
        const Vec one = Splat(1.0f);
        return x == one ? one : x == Splat(0.0f) ? Splat(FLT_MAX) : one / x;
    }
};

// The correctly rounded square root of each lane (SSE, on both halves).
[[gnu::always_inline]] inline Vec Sqrt(Vec v)
{
    __m128 half[2];
    std::memcpy(half, &v, sizeof v);
    half[0] = _mm_sqrt_ps(half[0]);
    half[1] = _mm_sqrt_ps(half[1]);
    std::memcpy(&v, half, sizeof v);
    return v;
}
// rsq of |x|: 1 for 1, FLT_MAX for 0.
struct FRsq {
    static constexpr int Args = 1;
    [[gnu::always_inline]] static Vec F(Vec x, Vec, Vec)
    {
        const Vec v = reinterpret_cast<Vec>(reinterpret_cast<VecI>(x) & 0x7FFFFFFF);
        const Vec one = Splat(1.0f);
        const Vec q = one / Sqrt(v);
        return v == one ? one : v == Splat(0.0f) ? Splat(FLT_MAX) : q;
    }
};

// 0 to 1, NaN becoming 0. Masking, not a max: g++ folds "x > 0 ? x : 0" into
// a max whose NaN result is the other operand.
[[gnu::always_inline]] inline Vec Clamp01(Vec x)
{
    x = reinterpret_cast<Vec>(reinterpret_cast<VecI>(x) & (x > Splat(0.0f)));
    return x < Splat(1.0f) ? x : Splat(1.0f);
}

template <class F, int C, bool Clamp, int kVectors>
[[gnu::always_inline]] inline void ElementwiseLoop(float* d, const float* const* p, const Vec* v,
                                                   int groupVectors)
{
    const int vectors = kVectors ? kVectors : groupVectors;
#pragma GCC unroll 4
    for (int i = 0; i < vectors; ++i) {
        const Vec x = (C & 1) ? v[0] : Load(p[0], i);
        const Vec y = F::Args < 2 ? x : (C & 2) ? v[1] : Load(p[1], i);
        const Vec z = F::Args < 3 ? x : (C & 4) ? v[2] : Load(p[2], i);
        const Vec r = F::F(x, y, z);
        Store(d, i, Clamp ? Clamp01(r) : r);
    }
}

// One elementwise step; bit j of C: source j is a constant scalar.
template <class F, int C, int kVectors>
[[gnu::always_inline]] inline void Elementwise(const Step& s, const Env& e)
{
    const float* p[3] = {};
    Vec v[3] = {};
    for (int j = 0; j < F::Args; ++j) {
        if (C & (1 << j))
            v[j] = Splat(e.k[s.src[j]]);
        else
            p[j] = e.rows[s.src[j]];
    }
    if (s.clamp)
        ElementwiseLoop<F, C, true, kVectors>(e.rows[s.dst], p, v, e.vectors);
    else
        ElementwiseLoop<F, C, false, kVectors>(e.rows[s.dst], p, v, e.vectors);
}

template <int N, bool AC, bool BC, bool Clamp, int kVectors>
[[gnu::always_inline]] inline void DotLoop(float* d, const float* const* pa, const float* const* pb,
                                           const Vec* va, const Vec* vb, int groupVectors)
{
    const int vectors = kVectors ? kVectors : groupVectors;
#pragma GCC unroll 4
    for (int i = 0; i < vectors; ++i) {
        Vec x[4], y[4];
        for (int c = 0; c < N; ++c) {
            x[c] = AC ? va[c] : Load(pa[c], i);
            y[c] = BC ? vb[c] : Load(pb[c], i);
        }
        Vec t = x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
        if (N == 4)
            t = t + x[3] * y[3];
        Store(d, i, Clamp ? Clamp01(t) : t);
    }
}

// dp3 / dp4 / a matrix row: a in src[0..N), b in src[4..4 + N); AC and BC say
// a side is all constant scalars. The sum runs in component order.
template <int N, bool AC, bool BC, int kVectors>
[[gnu::always_inline]] inline void Dot(const Step& s, const Env& e)
{
    const float* pa[4] = {};
    const float* pb[4] = {};
    Vec va[4] = {}, vb[4] = {};
    for (int c = 0; c < N; ++c) {
        if (AC)
            va[c] = Splat(e.k[s.src[c]]);
        else
            pa[c] = e.rows[s.src[c]];
        if (BC)
            vb[c] = Splat(e.k[s.src[4 + c]]);
        else
            pb[c] = e.rows[s.src[4 + c]];
    }
    if (s.clamp)
        DotLoop<N, AC, BC, true, kVectors>(e.rows[s.dst], pa, pb, va, vb, e.vectors);
    else
        DotLoop<N, AC, BC, false, kVectors>(e.rows[s.dst], pa, pb, va, vb, e.vectors);
}

// The lane-by-lane steps.
[[gnu::always_inline]] inline void RunLanes(const Step& s, const Env& e)
{
    const int lanes = e.vectors * kWidth;
    const float* a = e.rows[s.src[0]];
    float* d = e.rows[s.dst];
    switch (s.kind) {
    case StepExp:
        for (int l = 0; l < lanes; ++l)
            d[l] = std::exp2(a[l]);
        break;
    case StepLog:
        for (int l = 0; l < lanes; ++l) {
            float v = std::fabs(a[l]);
            d[l] = v == 0.0f ? -FLT_MAX : std::log2(v);
        }
        break;
    case StepExpp: {
        float* r[4] = {e.rows[s.src[4]], e.rows[s.src[5]], e.rows[s.src[6]], e.rows[s.src[7]]};
        for (int l = 0; l < lanes; ++l) {
            float v = a[l];
            float f = std::floor(v);
            r[0][l] = std::exp2(f);
            r[1][l] = v - f;
            r[2][l] = std::exp2(v);
            r[3][l] = 1.0f;
        }
        break;
    }
    case StepLit: {
        const float* ay = e.rows[s.src[1]];
        const float* aw = e.rows[s.src[2]];
        float* r[4] = {e.rows[s.src[4]], e.rows[s.src[5]], e.rows[s.src[6]], e.rows[s.src[7]]};
        for (int l = 0; l < lanes; ++l) {
            float x = a[l], y = ay[l], w = aw[l];
            float p = std::clamp(w, -127.9961f, 127.9961f);
            r[0][l] = 1.0f;
            r[1][l] = x > 0.0f ? x : 0.0f;
            r[2][l] = (x > 0.0f && y > 0.0f) ? std::pow(y, p) : 0.0f;
            r[3][l] = 1.0f;
        }
        break;
    }
    case StepDst: {
        const float* a2 = e.rows[s.src[1]];
        const float* b1 = e.rows[s.src[2]];
        const float* b3 = e.rows[s.src[3]];
        float* r[4] = {e.rows[s.src[4]], e.rows[s.src[5]], e.rows[s.src[6]], e.rows[s.src[7]]};
        for (int i = 0; i < e.vectors; ++i) {
            Store(r[0], i, Splat(1.0f));
            Store(r[1], i, Load(a, i) * Load(b1, i));
            Store(r[2], i, Load(a2, i));
            Store(r[3], i, Load(b3, i));
        }
        break;
    }
    case StepGather: {
        const int32_t* address = reinterpret_cast<const int32_t*>(e.rows[kRowAddress]);
        for (int l = 0; l < lanes; ++l) {
            int reg = address[l] + s.offset;
            float v = (reg >= 0 && reg < ShaderProgram::kConstantRegisters)
                          ? e.merged[reg * 4 + s.component]
                          : 0.0f;
            d[l] = s.negate ? -v : v;
        }
        break;
    }
    case StepSetAddress: {
        // a0.x takes the nearest integer, kept within a sane range so the
        // conversion is defined: infinities go to the ends of the range and
        // NaN, which no comparison keeps out, becomes 0.
        int32_t* address = reinterpret_cast<int32_t*>(e.rows[kRowAddress]);
        for (int l = 0; l < lanes; ++l) {
            const float v =
                std::isnan(a[l]) ? 0.0f : std::clamp(a[l], -kAddressLimit, kAddressLimit);
            address[l] = int32_t(std::floor(v + 0.5f));
        }
        break;
    }
    default:
        break;
    }
}

#define QM_CASES1(KIND, F)                                                                         \
    case KIND:                                                                                     \
        Elementwise<F, 0, kVectors>(s, e);                                                         \
        break;                                                                                     \
    case KIND | 1:                                                                                 \
        Elementwise<F, 1, kVectors>(s, e);                                                         \
        break;
#define QM_CASES2(KIND, F)                                                                         \
    QM_CASES1(KIND, F)                                                                             \
    case KIND | 2:                                                                                 \
        Elementwise<F, 2, kVectors>(s, e);                                                         \
        break;                                                                                     \
    case KIND | 3:                                                                                 \
        Elementwise<F, 3, kVectors>(s, e);                                                         \
        break;
#define QM_CASES3(KIND, F)                                                                         \
    QM_CASES2(KIND, F)                                                                             \
    case KIND | 4:                                                                                 \
        Elementwise<F, 4, kVectors>(s, e);                                                         \
        break;                                                                                     \
    case KIND | 5:                                                                                 \
        Elementwise<F, 5, kVectors>(s, e);                                                         \
        break;                                                                                     \
    case KIND | 6:                                                                                 \
        Elementwise<F, 6, kVectors>(s, e);                                                         \
        break;                                                                                     \
    case KIND | 7:                                                                                 \
        Elementwise<F, 7, kVectors>(s, e);                                                         \
        break;
#define QM_DOT(KIND, N)                                                                            \
    case KIND:                                                                                     \
        Dot<N, false, false, kVectors>(s, e);                                                      \
        break;                                                                                     \
    case KIND | 1:                                                                                 \
        Dot<N, true, false, kVectors>(s, e);                                                       \
        break;                                                                                     \
    case KIND | 2:                                                                                 \
        Dot<N, false, true, kVectors>(s, e);                                                       \
        break;                                                                                     \
    case KIND | 3:                                                                                 \
        Dot<N, true, true, kVectors>(s, e);                                                        \
        break;

// kVectors: the vectors of every group, known when compiled (0: e.vectors).
template <int kVectors>
[[gnu::always_inline]] inline void RunSteps(const Step* steps, size_t count, const Env& e)
{
    for (size_t n = 0; n < count; ++n) {
        const Step& s = steps[n];
        switch (s.kind) {
            QM_CASES1(StepMov, FMov)
            QM_CASES1(StepNeg, FNeg)
            QM_CASES2(StepAdd, FAdd)
            QM_CASES2(StepSub, FSub)
            QM_CASES2(StepMul, FMul)
            QM_CASES3(StepMad, FMad)
            QM_CASES2(StepMin, FMin)
            QM_CASES2(StepMax, FMax)
            QM_CASES2(StepSlt, FSlt)
            QM_CASES2(StepSge, FSge)
            QM_CASES1(StepFrc, FFrc)
            QM_CASES1(StepRcp, FRcp)
            QM_CASES1(StepRsq, FRsq)
            QM_DOT(StepDp3, 3)
            QM_DOT(StepDp4, 4)
        default:
            RunLanes(s, e);
            break;
        }
    }
}

#undef QM_CASES1
#undef QM_CASES2
#undef QM_CASES3
#undef QM_DOT

// Where output component `comp` of output register `slot` goes, or null.
float* OutputPointer(const ShaderProgram::Batch& b, int slot, int comp)
{
    switch (slot) {
    case OutPos:
        return b.position[comp];
    case OutFog:
        return comp == 0 ? b.fog : nullptr;
    case OutPts:
        return comp == 0 ? b.pointSize : nullptr;
    case OutD0:
        return b.diffuse[comp];
    case OutD1:
        return b.specular[comp];
    default:
        return b.texCoord[slot - OutT0][comp];
    }
}

[[gnu::always_inline]] inline void ClampRow(float* p, int vectors)
{
    for (int i = 0; i < vectors; ++i)
        Store(p, i, Clamp01(Load(p, i)));
}

// What becomes of one output component the caller asked for, after a group.
struct Finish {
    float* p = nullptr;
    int16_t row = -1;   // -1: never written, filled with `fill`
    bool clamp = false; // still to be clamped
    float fill = 0.0f;
};

struct Run {
    const Compiled* code;
    const ShaderProgram::Batch* batch;
    Row* file;           // a row per row number
    float** rows;        // row pointers, by row number (scratch and temps preset)
    const float* k;      // constant scalars
    const float* merged; // for relative reads
    bool clearAddress;   // a0 starts at 0 in every group
    bool outputsInPlace; // no output array overlaps another array
    const Finish* finish;
    size_t finishCount;
    // Machine code of the steps (null: the steps are interpreted), its
    // constant table and spill area.
    const StepCode* stepCode;
    const float* codeConstants;
    float* spill;
    uint64_t packedInputs; // bit i: the code unpacks input binding i's colours itself
};

// One component of `n` packed colours (0xAARRGGBB; 0 red, 1 green, 2 blue,
// 3 alpha) as byte / 255.
[[gnu::always_inline]] inline void UnpackColour(const uint32_t* words, size_t n, int component,
                                                float* d)
{
    const int shift = component == 3 ? 24 : 16 - 8 * component;
    constexpr float kToUnit = 1.0f / 255.0f;
    static_assert(std::bit_cast<uint32_t>(kToUnit) == kCodeConstant[7], "the code's 1 / 255");
    size_t i = 0;
    for (; i + kWidth <= n; i += kWidth) {
        VecI v;
        std::memcpy(&v, words + i, sizeof v);
        const Vec f = __builtin_convertvector((v >> shift) & 0xFF, Vec) * kToUnit;
        std::memcpy(d + i, &f, sizeof f);
    }
    for (; i < n; ++i)
        d[i] = float((words[i] >> shift) & 0xFF) * kToUnit;
}

// The whole batch, group by group: input rows bound, the steps, outputs out.
[[gnu::always_inline]] inline void RunBatchBody(const Run& r)
{
    const Compiled& code = *r.code;
    const ShaderProgram::Batch& batch = *r.batch;
    float** const rows = r.rows;
    for (size_t base = 0; base < batch.count; base += kLanes) {
        const size_t n = std::min<size_t>(kLanes, batch.count - base);
        const int vectors = int((n + kWidth - 1) / kWidth);
        const size_t lanes = size_t(vectors) * kWidth;
        const bool whole = n == lanes; // no lane past the batch is computed

        for (size_t i = 0; i < code.inputs.size(); ++i) {
            const Compiled::Binding& in = code.inputs[i];
            const uint32_t* words = batch.inputColour[in.reg];
            if (words && (r.packedInputs >> i & 1)) {
                // The words as they are; past the batch, 0.
                if (whole) {
                    rows[in.row] = reinterpret_cast<float*>(const_cast<uint32_t*>(words + base));
                } else {
                    float* d = r.file[in.row].f;
                    std::memcpy(d, words + base, n * sizeof(uint32_t));
                    std::fill(d + n, d + lanes, 0.0f);
                    rows[in.row] = d;
                }
                continue;
            }
            if (words) {
                float* d = r.file[in.row].f;
                UnpackColour(words + base, n, in.component, d);
                std::fill(d + n, d + lanes, 0.0f);
                rows[in.row] = d;
                continue;
            }
            const float* p = batch.input[in.reg][in.component];
            if (!p) {
                rows[in.row] = r.file[in.component == 3 ? kRowOne : kRowZero].f;
                continue;
            }
            const size_t stride = batch.inputStride[in.reg] ? batch.inputStride[in.reg] : 1;
            if (stride == 1 && whole) {
                rows[in.row] = const_cast<float*>(p + base);
                continue;
            }
            float* d = r.file[in.row].f;
            if (stride == 1)
                std::memcpy(d, p + base, n * sizeof(float));
            else
                for (size_t l = 0; l < n; ++l)
                    d[l] = p[(base + l) * stride];
            std::fill(d + n, d + lanes, 0.0f);
            rows[in.row] = d;
        }
        for (const Compiled::Binding& o : code.outputs) {
            float* p = OutputPointer(batch, o.reg, o.component);
            rows[o.row] = p && whole && r.outputsInPlace ? p + base : r.file[o.row].f;
        }
        if (r.stepCode) {
            // (Temporaries read before written are 0 in the code itself.)
            r.stepCode->Run(rows, r.codeConstants, vectors, r.spill);
        } else {
            for (uint16_t row : code.clearRows)
                std::memset(rows[row], 0, lanes * sizeof(float));
            if (r.clearAddress)
                std::memset(rows[kRowAddress], 0, lanes * sizeof(float));
            const Env e{rows, r.k, r.merged, vectors};
            if (vectors == kLanes / kWidth)
                RunSteps<kLanes / kWidth>(code.steps.data(), code.steps.size(), e);
            else
                RunSteps<0>(code.steps.data(), code.steps.size(), e);
        }

        for (size_t i = 0; i < r.finishCount; ++i) {
            const Finish& f = r.finish[i];
            float* p = f.p + base;
            if (f.row < 0) {
                std::fill_n(p, n, f.fill);
                continue;
            }
            float* s = rows[f.row];
            if (f.clamp)
                ClampRow(s, vectors);
            if (s != p)
                std::memcpy(p, s, n * sizeof(float));
        }
    }
}

// The batch loop for AVX2 and for the base instruction set.
[[gnu::target("avx2"), gnu::flatten]] void RunBatchAvx2(const Run& r)
{
    RunBatchBody(r);
}

[[gnu::flatten]] void RunBatchBase(const Run& r)
{
    RunBatchBody(r);
}

// Whether the outputs may be written straight into the caller's arrays: no
// output array overlaps an input the program reads or another output (inputs
// may overlap each other, as interleaved components do). The outputs are
// first compared with the span of all inputs, which they usually miss.
bool OutputsInPlace(const Compiled& code, const ShaderProgram::Batch& b, const Finish* outputs,
                    size_t outputCount)
{
    struct Range {
        uintptr_t begin, end;
    };
    Range inputs[ShaderProgram::kInputRegisters * 4];
    size_t inputCount = 0;
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (const Compiled::Binding& in : code.inputs)
        if (const uint32_t* words = b.inputColour[in.reg]) {
            const uintptr_t p = reinterpret_cast<uintptr_t>(words);
            const Range r{p, p + b.count * sizeof(uint32_t)};
            inputs[inputCount++] = r;
            low = std::min(low, r.begin);
            high = std::max(high, r.end);
        } else if (const float* q = b.input[in.reg][in.component]) {
            const size_t stride = b.inputStride[in.reg] ? b.inputStride[in.reg] : 1;
            const uintptr_t p = reinterpret_cast<uintptr_t>(q);
            const Range r{p, p + ((b.count - 1) * stride + 1) * sizeof(float)};
            inputs[inputCount++] = r;
            low = std::min(low, r.begin);
            high = std::max(high, r.end);
        }
    auto overlap = [](const Range& x, const Range& y) {
        return x.begin < y.end && y.begin < x.end;
    };
    auto range = [&](const Finish& f) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(f.p);
        return Range{p, p + b.count * sizeof(float)};
    };
    for (size_t i = 0; i < outputCount; ++i) {
        const Range o = range(outputs[i]);
        if (overlap(o, {low, high}))
            for (size_t j = 0; j < inputCount; ++j)
                if (overlap(o, inputs[j]))
                    return false;
        for (size_t j = 0; j < i; ++j)
            if (overlap(o, range(outputs[j])))
                return false;
    }
    return true;
}

} // namespace

// Working rows of one thread, kept between calls.
struct Scratch {
    std::vector<Row> file;
    std::vector<float*> rows;
    std::vector<float> constants;
    std::vector<float> merged;
    std::vector<float> codeConstants; // 8 lanes an entry
    std::vector<Row> spill;
};

void ShaderProgram::Execute(const Batch& batch) const
{
    if (batch.count == 0)
        return;
    const Compiled& code = *compiled;
    thread_local Scratch scratch;
    if (scratch.file.size() < size_t(code.rowCount)) {
        scratch.file.assign(size_t(code.rowCount), Row{});
        std::fill_n(scratch.file[kRowOne].f, kLanes, 1.0f);
        scratch.rows.resize(scratch.file.size());
        for (size_t i = 0; i < scratch.file.size(); ++i)
            scratch.rows[i] = scratch.file[i].f;
    }

    // Constants as the program sees them: the caller's registers, then defs.
    auto constant = [&](int reg, int k) {
        for (size_t d = 0; d < definedRegister.size(); ++d)
            if (definedRegister[d] == reg)
                return defined[d * 4 + size_t(k)];
        if (batch.constants && reg < batch.constantCount)
            return batch.constants[reg * 4 + k];
        return 0.0f;
    };
    scratch.constants.resize(code.constants.size());
    for (size_t i = 0; i < code.constants.size(); ++i) {
        const Compiled::Constant& c = code.constants[i];
        // Negation flips the sign bit, as -v does, without a branch.
        const uint32_t bits =
            std::bit_cast<uint32_t>(constant(c.reg, c.component)) ^ (uint32_t(c.negate) << 31);
        scratch.constants[i] = std::bit_cast<float>(bits);
    }
    if (usesRelative) {
        scratch.merged.resize(kConstantRegisters * 4);
        for (int reg = 0; reg < kConstantRegisters; ++reg)
            for (int k = 0; k < 4; ++k)
                scratch.merged[size_t(reg * 4 + k)] = constant(reg, k);
    }

    Run r;
    r.code = &code;
    r.batch = &batch;
    r.file = scratch.file.data();
    r.rows = scratch.rows.data();
    r.k = scratch.constants.data();
    r.merged = scratch.merged.data();
    r.clearAddress = usesRelative;
    // The output components the caller asked for, in the order they are
    // finished after each group (of two sharing an array, the later stays).
    // Components the program never writes come out as 0 (oFog: 1).
    Finish finish[OutCount * 4];
    size_t finishCount = 0;
    auto add = [&](float* p, int slot, int c) {
        if (!p)
            return;
        Finish& f = finish[finishCount++];
        f.p = p;
        f.row = code.outputRow[slot][c];
        f.clamp =
            (slot == OutD0 || slot == OutD1 || slot == OutFog) && !code.clampedInStep[slot][c];
        f.fill = slot == OutFog ? 1.0f : 0.0f;
    };
    for (int c = 0; c < 4; ++c)
        add(batch.position[c], OutPos, c);
    for (int c = 0; c < 4; ++c)
        add(batch.diffuse[c], OutD0, c);
    for (int c = 0; c < 4; ++c)
        add(batch.specular[c], OutD1, c);
    add(batch.fog, OutFog, 0);
    add(batch.pointSize, OutPts, 0);
    for (int t = 0; t < kTexCoordOutputs; ++t)
        for (int c = 0; c < 4; ++c)
            add(batch.texCoord[t][c], OutT0 + t, c);
    r.finish = finish;
    r.finishCount = finishCount;
    r.outputsInPlace = OutputsInPlace(code, batch, finish, finishCount);

    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    r.stepCode = nullptr;
    r.packedInputs = 0;
    if (stepCode &&
        (batch.build == Build::Generated || (batch.build == Build::Fastest && hasAvx2))) {
        // The code made for the forms this batch's inputs come in.
        InputForms forms;
        for (size_t i = 0; i < code.inputs.size(); ++i) {
            const Compiled::Binding& in = code.inputs[i];
            if (batch.inputColour[in.reg])
                forms.colour |= uint64_t(1) << i;
            else if (!batch.input[in.reg][in.component])
                forms.missing |= uint64_t(1) << i;
        }
        const StepCode& sc = stepCode->For(forms);
        r.stepCode = &sc;
        r.packedInputs = sc.Forms().colour;
        const size_t programEntries = size_t(kCodeConstantCount) + code.constants.size();
        const size_t entries = programEntries + sc.Products().size();
        scratch.codeConstants.resize(entries * kWidth);
        for (size_t i = 0; i < entries; ++i) {
            float v;
            if (i < size_t(kCodeConstantCount)) {
                v = std::bit_cast<float>(kCodeConstant[i]);
            } else if (i < programEntries) {
                v = scratch.constants[i - size_t(kCodeConstantCount)];
            } else {
                // A multiply at run time, as the interpreter's (not folded
                // for a factor of 1: a signalling NaN comes out quiet).
                const StepCode::Product& p = sc.Products()[i - programEntries];
                v = p.factor * scratch.constants[p.constant];
            }
            std::fill_n(scratch.codeConstants.data() + i * kWidth, kWidth, v);
        }
        const size_t spillRows = (sc.SpillBytes() + sizeof(Row) - 1) / sizeof(Row);
        if (scratch.spill.size() < spillRows)
            scratch.spill.resize(spillRows);
        r.codeConstants = scratch.codeConstants.data();
        r.spill = scratch.spill.data()->f;
    }
    if (r.stepCode || batch.build == Build::Avx2 || batch.build == Build::Generated ||
        (batch.build == Build::Fastest && hasAvx2))
        RunBatchAvx2(r);
    else
        RunBatchBase(r);
    // The groups bound input and output rows to the caller's arrays: every
    // row points into the file again for the next program to run here.
    for (const Compiled::Binding& in : code.inputs)
        scratch.rows[in.row] = scratch.file[in.row].f;
    for (const Compiled::Binding& o : code.outputs)
        scratch.rows[o.row] = scratch.file[o.row].f;
}

} // namespace vshader
