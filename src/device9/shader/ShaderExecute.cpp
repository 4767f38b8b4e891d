// The batch interpreter: vertices are processed in groups of kLanes, every
// register is a set of four rows of kLanes floats (one row per component), and
// each instruction is dispatched once per group and computed over whole rows
// with 8-wide vector arithmetic. Swizzles cost nothing: a swizzled source is
// just four row pointers. The group loop is compiled twice, for AVX2 and for
// the base instruction set, and the first call picks one.

#include "device9/shader/ProgramCode.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace device9 {

using namespace shader;

namespace {

constexpr int kLanes = 64;
constexpr int kWidth = 8;
constexpr int kVectors = kLanes / kWidth;

typedef float Vec __attribute__((vector_size(32)));
typedef int32_t VecI __attribute__((vector_size(32)));

struct alignas(32) Row {
    float f[kLanes];
};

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

[[gnu::always_inline]] inline Vec Splat(float x)
{
    return Vec{x, x, x, x, x, x, x, x};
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

// Copies one row of kLanes floats.
[[gnu::always_inline]] inline void CopyRow(float* d, const float* s)
{
    for (int i = 0; i < kVectors; ++i)
        Store(d, i, Load(s, i));
}

// Working rows inside the scratch area of the register file.
constexpr int kSourceScratch = kRowScratch;      // 3 sources x 4 components
constexpr int kMatrixScratch = kRowScratch + 12; // 4 matrix registers x 4 components
constexpr int kResult = kRowScratch + 28;        // 4 components
static_assert(kScratchRowCount == 32);

struct Context {
    const ShaderProgram::Instruction* code = nullptr;
    size_t codeCount = 0;
    Row* file = nullptr;           // the register file (see ProgramCode.h)
    const float* merged = nullptr; // 256 x 4 constants (only for a0 reads)
    uint64_t zeroTemps = 0;
    const uint8_t* inputRead = nullptr;  // components read, per v register
    const uint8_t* outputMask = nullptr; // components written, per output register
    bool clearAddress = false;           // a0 starts at 0 in every group
};

// The four component rows of a source after its swizzle and negation;
// `scratch` (4 rows) holds what has to be materialised.
[[gnu::always_inline]] inline void Fetch(const Context& c,
                                         const ShaderProgram::Instruction::Source& s, Row* scratch,
                                         const float* out[4])
{
    if (s.relative) {
        const int32_t* address = reinterpret_cast<const int32_t*>(c.file[kRowAddress].f);
        for (int k = 0; k < 4; ++k) {
            float* d = scratch[k].f;
            int comp = s.swizzle[k];
            for (int l = 0; l < kLanes; ++l) {
                int reg = address[l] + s.index;
                float v = (reg >= 0 && reg < ShaderProgram::kConstantRegisters)
                              ? c.merged[reg * 4 + comp]
                              : 0.0f;
                d[l] = s.negate ? -v : v;
            }
            out[k] = d;
        }
        return;
    }
    for (int k = 0; k < 4; ++k)
        out[k] = c.file[s.rowOf[k]].f;
    if (s.negate) {
        // Components sharing a row are negated once.
        for (int k = 0; k < 4; ++k) {
            int first = k;
            for (int j = 0; j < k; ++j)
                if (s.swizzle[j] == s.swizzle[k])
                    first = j;
            if (first != k) {
                out[k] = out[first];
                continue;
            }
            float* d = scratch[k].f;
            for (int i = 0; i < kVectors; ++i)
                Store(d, i, -Load(out[k], i));
            out[k] = d;
        }
    }
}

// Per-channel operations run vector block by vector block: every source
// vector of a block is loaded before any result of that block is stored, so a
// destination that is also a source (even swizzled) needs no copy.
#define QM_PER_CHANNEL(EXPR)                                                                       \
    for (int i = 0; i < kVectors; ++i) {                                                           \
        Vec r[4] = {};                                                                             \
        for (int k = 0; k < 4; ++k)                                                                \
            if (mask & (1 << k)) {                                                                 \
                const Vec x = Load(a[k], i);                                                       \
                const Vec y = Load(b[k], i);                                                       \
                const Vec z = Load(s2[k], i);                                                      \
                (void)y;                                                                           \
                (void)z;                                                                           \
                r[k] = (EXPR);                                                                     \
            }                                                                                      \
        for (int k = 0; k < 4; ++k)                                                                \
            if (mask & (1 << k))                                                                   \
                Store(d[k], i, r[k]);                                                              \
    }

// A scalar result per vector block, stored into every masked component.
#define QM_REPLICATED(EXPR)                                                                        \
    for (int i = 0; i < kVectors; ++i) {                                                           \
        const Vec t = (EXPR);                                                                      \
        for (int k = 0; k < 4; ++k)                                                                \
            if (mask & (1 << k))                                                                   \
                Store(d[k], i, t);                                                                 \
    }

[[gnu::always_inline]] inline void RunGroupBody(const Context& c)
{
    for (int r = 0; r < ShaderProgram::kTempRegisters * 4; ++r)
        if (c.zeroTemps & (uint64_t(1) << r))
            std::memset(&c.file[kRowTemps + r], 0, sizeof(Row));
    if (c.clearAddress)
        std::memset(&c.file[kRowAddress], 0, sizeof(Row));

    const Vec one = Splat(1.0f);
    const Vec zero = Splat(0.0f);
    for (size_t n = 0; n < c.codeCount; ++n) {
        const ShaderProgram::Instruction& ins = c.code[n];
        const float* a[4];
        const float* b[4];
        const float* s2[4];
        Fetch(c, ins.source[0], c.file + kSourceScratch, a);
        if (ins.sourceCount > 1 && !ins.matrixRows)
            Fetch(c, ins.source[1], c.file + kSourceScratch + 4, b);
        else
            std::copy(a, a + 4, b);
        if (ins.sourceCount > 2)
            Fetch(c, ins.source[2], c.file + kSourceScratch + 8, s2);
        else
            std::copy(a, a + 4, s2);

        // a0 is computed in scratch and converted below.
        float* const reg = ins.dstType == RegAddress ? c.file[kResult].f : c.file[ins.dstRow].f;
        float* d[4];
        for (int k = 0; k < 4; ++k)
            d[k] = reg + k * kLanes;
        const uint8_t mask = ins.mask;
        // Lane-by-lane operations compute all four components into the
        // result rows first, then copy the masked ones.
        bool viaResult = false;
        float* const res[4] = {c.file[kResult].f, c.file[kResult + 1].f, c.file[kResult + 2].f,
                               c.file[kResult + 3].f};

        switch (ins.opcode) {
        case OpMov:
            QM_PER_CHANNEL(x);
            break;
        case OpAdd:
            QM_PER_CHANNEL(x + y);
            break;
        case OpSub:
            QM_PER_CHANNEL(x - y);
            break;
        case OpMul:
            QM_PER_CHANNEL(x * y);
            break;
        case OpMad:
            QM_PER_CHANNEL(x * y + z);
            break;
        case OpMin:
            QM_PER_CHANNEL(x < y ? x : y);
            break;
        case OpMax:
            QM_PER_CHANNEL(x > y ? x : y);
            break;
        case OpSlt:
            QM_PER_CHANNEL(x < y ? one : zero);
            break;
        case OpSge:
            QM_PER_CHANNEL(x >= y ? one : zero);
            break;
        case OpFrc:
            QM_PER_CHANNEL(x - Floor(x));
            break;
        case OpDp3:
            QM_REPLICATED(Load(a[0], i) * Load(b[0], i) + Load(a[1], i) * Load(b[1], i) +
                          Load(a[2], i) * Load(b[2], i));
            break;
        case OpDp4:
            QM_REPLICATED(Load(a[0], i) * Load(b[0], i) + Load(a[1], i) * Load(b[1], i) +
                          Load(a[2], i) * Load(b[2], i) + Load(a[3], i) * Load(b[3], i));
            break;
        case OpRcp: {
            const Vec big = Splat(FLT_MAX);
            QM_REPLICATED(Load(a[0], i) == one    ? one
                          : Load(a[0], i) == zero ? big
                                                  : one / Load(a[0], i));
            break;
        }
        case OpRsq:
            viaResult = true;
            for (int l = 0; l < kLanes; ++l) {
                float v = std::fabs(a[0][l]);
                res[0][l] = v == 1.0f ? 1.0f : (v == 0.0f ? FLT_MAX : 1.0f / std::sqrt(v));
            }
            for (int k = 1; k < 4; ++k)
                CopyRow(res[k], res[0]);
            break;
        case OpExp:
            viaResult = true;
            for (int l = 0; l < kLanes; ++l)
                res[0][l] = std::exp2(a[0][l]);
            for (int k = 1; k < 4; ++k)
                CopyRow(res[k], res[0]);
            break;
        case OpLog:
        case OpLogp:
            viaResult = true;
            for (int l = 0; l < kLanes; ++l) {
                float v = std::fabs(a[0][l]);
                res[0][l] = v == 0.0f ? -FLT_MAX : std::log2(v);
            }
            for (int k = 1; k < 4; ++k)
                CopyRow(res[k], res[0]);
            break;
        case OpExpp:
            viaResult = true;
            for (int l = 0; l < kLanes; ++l) {
                float v = a[0][l];
                float f = std::floor(v);
                res[0][l] = std::exp2(f);
                res[1][l] = v - f;
                res[2][l] = std::exp2(v);
                res[3][l] = 1.0f;
            }
            break;
        case OpLit:
            viaResult = true;
            for (int l = 0; l < kLanes; ++l) {
                float x = a[0][l], y = a[1][l], w = a[3][l];
                float p = std::clamp(w, -127.9961f, 127.9961f);
                res[0][l] = 1.0f;
                res[1][l] = x > 0.0f ? x : 0.0f;
                res[2][l] = (x > 0.0f && y > 0.0f) ? std::pow(y, p) : 0.0f;
                res[3][l] = 1.0f;
            }
            break;
        case OpDst:
            for (int i = 0; i < kVectors; ++i) {
                const Vec r[4] = {one, Load(a[1], i) * Load(b[1], i), Load(a[2], i), Load(b[3], i)};
                for (int k = 0; k < 4; ++k)
                    if (mask & (1 << k))
                        Store(d[k], i, r[k]);
            }
            break;
        case OpM4x4:
        case OpM4x3:
        case OpM3x4:
        case OpM3x3:
        case OpM3x2: {
            const bool four = IsMatrix4(ins.opcode);
            const float* m[4][4];
            for (int j = 0; j < ins.matrixRows; ++j)
                Fetch(c, ins.row[j], c.file + kMatrixScratch + 4 * j, m[j]);
            for (int i = 0; i < kVectors; ++i) {
                const Vec x0 = Load(a[0], i), x1 = Load(a[1], i), x2 = Load(a[2], i);
                const Vec x3 = four ? Load(a[3], i) : zero;
                Vec r[4];
                for (int j = 0; j < ins.matrixRows; ++j) {
                    Vec t = x0 * Load(m[j][0], i) + x1 * Load(m[j][1], i) + x2 * Load(m[j][2], i);
                    if (four)
                        t += x3 * Load(m[j][3], i);
                    r[j] = t;
                }
                for (int j = 0; j < ins.matrixRows; ++j)
                    Store(d[j], i, r[j]);
            }
            break;
        }
        default:
            break;
        }

        if (viaResult)
            for (int k = 0; k < 4; ++k)
                if (mask & (1 << k))
                    CopyRow(d[k], res[k]);

        if (ins.dstType == RegAddress) {
            // a0.x takes the nearest integer, kept within a sane range so the
            // conversion is defined.
            int32_t* address = reinterpret_cast<int32_t*>(c.file[kRowAddress].f);
            for (int l = 0; l < kLanes; ++l) {
                float v = std::clamp(d[0][l], -4096.0f, 4096.0f);
                address[l] = int32_t(std::floor(v + 0.5f));
            }
        }
    }
}

#undef QM_PER_CHANNEL
#undef QM_REPLICATED

// The whole batch, group by group: inputs in, the program, outputs out.
[[gnu::always_inline]] inline void RunBatchBody(const Context& c, const ShaderProgram::Batch& batch)
{
    Row* const file = c.file;
    for (size_t base = 0; base < batch.count; base += kLanes) {
        const size_t n = std::min<size_t>(kLanes, batch.count - base);
        // Only the input components the program reads are brought in.
        for (int r = 0; r < ShaderProgram::kInputRegisters; ++r) {
            if (!c.inputRead[r])
                continue;
            const size_t stride = batch.inputStride[r] ? batch.inputStride[r] : 1;
            for (int k = 0; k < 4; ++k) {
                if (!(c.inputRead[r] & (1 << k)))
                    continue;
                float* d = file[kRowInputs + r * 4 + k].f;
                const float* p = batch.input[r][k];
                if (!p) {
                    std::fill_n(d, kLanes, k == 3 ? 1.0f : 0.0f);
                    continue;
                }
                if (stride == 1 && n == size_t(kLanes))
                    CopyRow(d, p + base);
                else if (stride == 1)
                    std::memcpy(d, p + base, n * sizeof(float));
                else
                    for (size_t l = 0; l < n; ++l)
                        d[l] = p[(base + l) * stride];
                if (n < size_t(kLanes))
                    std::fill(d + n, d + kLanes, 0.0f);
            }
        }

        RunGroupBody(c);

        // Components the program never writes come out as 0 (oFog: 1).
        auto copyOut = [&](float* const* dst, int slot, int comps, bool clamp, float unwritten) {
            for (int k = 0; k < comps; ++k) {
                float* d = dst[k];
                if (!d)
                    continue;
                d += base;
                if (!(c.outputMask[slot] & (1 << k))) {
                    std::fill_n(d, n, unwritten);
                    continue;
                }
                const float* s = file[kRowOutputs + slot * 4 + k].f;
                if (n == size_t(kLanes)) {
                    if (clamp) // NaN becomes 0
                        for (int i = 0; i < kVectors; ++i) {
                            // Masking, not a max: g++ folds "x > 0 ? x : 0"
                            // into a max whose NaN result is the other operand.
                            Vec x = Load(s, i);
                            x = reinterpret_cast<Vec>(reinterpret_cast<VecI>(x) &
                                                      (x > Splat(0.0f)));
                            Store(d, i, x < Splat(1.0f) ? x : Splat(1.0f));
                        }
                    else
                        CopyRow(d, s);
                } else if (clamp) {
                    for (size_t l = 0; l < n; ++l)
                        d[l] = s[l] > 0.0f ? (s[l] < 1.0f ? s[l] : 1.0f) : 0.0f;
                } else {
                    std::memcpy(d, s, n * sizeof(float));
                }
            }
        };
        copyOut(batch.position, OutPos, 4, false, 0.0f);
        copyOut(batch.diffuse, OutD0, 4, true, 0.0f);
        copyOut(batch.specular, OutD1, 4, true, 0.0f);
        copyOut(&batch.fog, OutFog, 1, true, 1.0f);
        copyOut(&batch.pointSize, OutPts, 1, false, 0.0f);
        for (int t = 0; t < ShaderProgram::kTexCoordOutputs; ++t)
            copyOut(batch.texCoord[t], OutT0 + t, 4, false, 0.0f);
    }
}

// The batch loop for AVX2 and for the base instruction set, chosen once by
// what the processor supports.
[[gnu::target("avx2"), gnu::flatten]] void RunBatchAvx2(const Context& c,
                                                        const ShaderProgram::Batch& batch)
{
    RunBatchBody(c, batch);
}

[[gnu::flatten]] void RunBatchBase(const Context& c, const ShaderProgram::Batch& batch)
{
    RunBatchBody(c, batch);
}

void RunBatch(const Context& c, const ShaderProgram::Batch& batch)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        RunBatchAvx2(c, batch);
    else
        RunBatchBase(c, batch);
}

} // namespace

// Working registers of one thread, kept between calls: the device runs a
// program over many small batches, and the broadcast constants stay valid
// while the constants a program reads keep their values.
struct Scratch {
    std::vector<Row> rows;
    std::vector<float> broadcastKey; // register, then 4 values, per broadcast constant
    const Row* broadcastAt = nullptr;
};

void ShaderProgram::Execute(const Batch& batch) const
{
    if (batch.count == 0)
        return;
    const size_t rows = size_t(kRowBroadcast) + constantsRead.size() * 4;
    thread_local Scratch scratch;
    if (scratch.rows.size() < rows) {
        scratch.rows.assign(rows, Row{});
        std::fill_n(scratch.rows[kRowOne].f, kLanes, 1.0f);
        scratch.broadcastKey.clear();
    }
    Context c;
    c.code = code.data();
    c.codeCount = code.size();
    c.file = scratch.rows.data();
    c.zeroTemps = zeroTemps;
    Row* const file = c.file;
    c.clearAddress = usesRelative;

    // Constants as the program sees them: the caller's registers, then defs.
    auto constant = [&](int reg, int k) {
        for (size_t d = 0; d < definedRegister.size(); ++d)
            if (definedRegister[d] == reg)
                return defined[d * 4 + size_t(k)];
        if (batch.constants && reg < batch.constantCount)
            return batch.constants[reg * 4 + k];
        return 0.0f;
    };
    thread_local std::vector<float> key;
    key.clear();
    for (int reg : constantsRead) {
        key.push_back(float(reg));
        for (int k = 0; k < 4; ++k)
            key.push_back(constant(reg, k));
    }
    // Compared bit for bit: a constant going from 0 to -0 is a change.
    if (scratch.broadcastAt != file || key.size() != scratch.broadcastKey.size() ||
        (!key.empty() &&
         std::memcmp(key.data(), scratch.broadcastKey.data(), key.size() * sizeof(float)) != 0)) {
        for (size_t s = 0; s < constantsRead.size(); ++s)
            for (size_t k = 0; k < 4; ++k)
                std::fill_n(file[kRowBroadcast + s * 4 + k].f, kLanes, key[s * 5 + 1 + k]);
        scratch.broadcastKey = key;
        scratch.broadcastAt = file;
    }
    std::vector<float> merged;
    if (usesRelative) {
        merged.resize(kConstantRegisters * 4);
        for (int reg = 0; reg < kConstantRegisters; ++reg)
            for (int k = 0; k < 4; ++k)
                merged[size_t(reg * 4 + k)] = constant(reg, k);
        c.merged = merged.data();
    }

    c.inputRead = inputRead;
    c.outputMask = outputMask;
    RunBatch(c, batch);
}

} // namespace device9
