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

constexpr int kSourceScratch = 0;  // 3 sources x 4 components
constexpr int kMatrixScratch = 12; // 4 matrix registers x 4 components
constexpr int kResult = 28;        // 4 components
constexpr int kScratchRows = 32;

struct Context {
    const ShaderProgram::Instruction* code = nullptr;
    size_t codeCount = 0;
    Row* temps = nullptr;     // 12 registers x 4
    Row* outputs = nullptr;   // OutCount registers x 4
    Row* broadcast = nullptr; // constants read without a0, 4 rows each
    Row* scratch = nullptr;
    const float* merged = nullptr; // 256 x 4 constants (only for a0 reads)
    int32_t* address = nullptr;    // a0.x per lane
    const float* inputs[ShaderProgram::kInputRegisters][4] = {};
    uint16_t zeroTemps = 0;
};

float* RegisterRow(const Context& c, RegisterType type, int index, int component)
{
    switch (type) {
    case RegTemp:
        return c.temps[index * 4 + component].f;
    case RegRastOut:
        return c.outputs[index * 4 + component].f;
    case RegAttrOut:
        return c.outputs[(OutD0 + index) * 4 + component].f;
    case RegTexCrdOut:
        return c.outputs[(OutT0 + index) * 4 + component].f;
    default:
        return nullptr;
    }
}

// The four component rows of a source after its swizzle and negation;
// `scratch` (4 rows) holds what has to be materialised.
inline void Fetch(const Context& c, const ShaderProgram::Instruction::Source& s, Row* scratch,
                  const float* out[4])
{
    if (s.relative) {
        for (int k = 0; k < 4; ++k) {
            float* d = scratch[k].f;
            int comp = s.swizzle[k];
            for (int l = 0; l < kLanes; ++l) {
                int reg = c.address[l] + s.index;
                float v = (reg >= 0 && reg < ShaderProgram::kConstantRegisters)
                              ? c.merged[reg * 4 + comp]
                              : 0.0f;
                d[l] = s.negate ? -v : v;
            }
            out[k] = d;
        }
        return;
    }
    const float* base[4];
    switch (s.type) {
    case RegTemp:
        for (int k = 0; k < 4; ++k)
            base[k] = c.temps[s.index * 4 + k].f;
        break;
    case RegInput:
        for (int k = 0; k < 4; ++k)
            base[k] = c.inputs[s.index][k];
        break;
    default: // RegConst
        for (int k = 0; k < 4; ++k)
            base[k] = c.broadcast[s.constantSlot * 4 + k].f;
        break;
    }
    for (int k = 0; k < 4; ++k)
        out[k] = base[s.swizzle[k]];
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

[[gnu::always_inline]] inline void RunGroupBody(const Context& c)
{
    for (int r = 0; r < ShaderProgram::kTempRegisters; ++r)
        if (c.zeroTemps & (1u << r))
            std::memset(&c.temps[r * 4], 0, 4 * sizeof(Row));

    const Vec one = Splat(1.0f);
    const Vec zero = Splat(0.0f);
    for (size_t n = 0; n < c.codeCount; ++n) {
        const ShaderProgram::Instruction& ins = c.code[n];
        const float* a[4];
        const float* b[4];
        const float* s2[4];
        Fetch(c, ins.source[0], c.scratch + kSourceScratch, a);
        if (ins.sourceCount > 1 && !ins.matrixRows)
            Fetch(c, ins.source[1], c.scratch + kSourceScratch + 4, b);
        if (ins.sourceCount > 2)
            Fetch(c, ins.source[2], c.scratch + kSourceScratch + 8, s2);

        float* d[4];
        if (ins.dstType == RegAddress || ins.aliased)
            for (int k = 0; k < 4; ++k)
                d[k] = c.scratch[kResult + k].f;
        else
            for (int k = 0; k < 4; ++k)
                d[k] = RegisterRow(c, ins.dstType, ins.dstIndex, k);
        const uint8_t mask = ins.mask;
        bool replicate = false; // a scalar result in row kResult, for every component

        switch (ins.opcode) {
        case OpMov:
            for (int k = 0; k < 4; ++k)
                if (mask & (1 << k))
                    for (int i = 0; i < kVectors; ++i)
                        Store(d[k], i, Load(a[k], i));
            break;
        case OpAdd:
            for (int k = 0; k < 4; ++k)
                if (mask & (1 << k))
                    for (int i = 0; i < kVectors; ++i)
                        Store(d[k], i, Load(a[k], i) + Load(b[k], i));
            break;
        case OpSub:
            for (int k = 0; k < 4; ++k)
                if (mask & (1 << k))
                    for (int i = 0; i < kVectors; ++i)
                        Store(d[k], i, Load(a[k], i) - Load(b[k], i));
            break;
        case OpMul:
            for (int k = 0; k < 4; ++k)
                if (mask & (1 << k))
                    for (int i = 0; i < kVectors; ++i)
                        Store(d[k], i, Load(a[k], i) * Load(b[k], i));
            break;
        case OpMad:
            for (int k = 0; k < 4; ++k)
                if (mask & (1 << k))
                    for (int i = 0; i < kVectors; ++i)
                        Store(d[k], i, Load(a[k], i) * Load(b[k], i) + Load(s2[k], i));
            break;
        case OpMin:
            for (int k = 0; k < 4; ++k)
                if (mask & (1 << k))
                    for (int i = 0; i < kVectors; ++i) {
                        Vec x = Load(a[k], i), y = Load(b[k], i);
                        Store(d[k], i, x < y ? x : y);
                    }
            break;
        case OpMax:
            for (int k = 0; k < 4; ++k)
                if (mask & (1 << k))
                    for (int i = 0; i < kVectors; ++i) {
                        Vec x = Load(a[k], i), y = Load(b[k], i);
                        Store(d[k], i, x > y ? x : y);
                    }
            break;
        case OpSlt:
            for (int k = 0; k < 4; ++k)
                if (mask & (1 << k))
                    for (int i = 0; i < kVectors; ++i)
                        Store(d[k], i, Load(a[k], i) < Load(b[k], i) ? one : zero);
            break;
        case OpSge:
            for (int k = 0; k < 4; ++k)
                if (mask & (1 << k))
                    for (int i = 0; i < kVectors; ++i)
                        Store(d[k], i, Load(a[k], i) >= Load(b[k], i) ? one : zero);
            break;
        case OpDp3:
        case OpDp4: {
            replicate = true;
            for (int i = 0; i < kVectors; ++i) {
                Vec t = Load(a[0], i) * Load(b[0], i) + Load(a[1], i) * Load(b[1], i) +
                        Load(a[2], i) * Load(b[2], i);
                if (ins.opcode == OpDp4)
                    t += Load(a[3], i) * Load(b[3], i);
                Store(c.scratch[kResult].f, i, t);
            }
            break;
        }
        case OpRcp:
            replicate = true;
            for (int i = 0; i < kVectors; ++i) {
                Vec v = Load(a[0], i);
                Vec r = v == one ? one : (v == zero ? Splat(FLT_MAX) : one / v);
                Store(c.scratch[kResult].f, i, r);
            }
            break;
        case OpRsq:
            replicate = true;
            for (int l = 0; l < kLanes; ++l) {
                float v = std::fabs(a[0][l]);
                float r = v == 1.0f ? 1.0f : (v == 0.0f ? FLT_MAX : 1.0f / std::sqrt(v));
                c.scratch[kResult].f[l] = r;
            }
            break;
        case OpExp:
            replicate = true;
            for (int l = 0; l < kLanes; ++l)
                c.scratch[kResult].f[l] = std::exp2(a[0][l]);
            break;
        case OpLog:
        case OpLogp:
            replicate = true;
            for (int l = 0; l < kLanes; ++l) {
                float v = std::fabs(a[0][l]);
                c.scratch[kResult].f[l] = v == 0.0f ? -FLT_MAX : std::log2(v);
            }
            break;
        case OpExpp:
            for (int l = 0; l < kLanes; ++l) {
                float v = a[0][l];
                float f = std::floor(v);
                c.scratch[kResult + 0].f[l] = std::exp2(f);
                c.scratch[kResult + 1].f[l] = v - f;
                c.scratch[kResult + 2].f[l] = std::exp2(v);
                c.scratch[kResult + 3].f[l] = 1.0f;
            }
            for (int k = 0; k < 4; ++k)
                d[k] = c.scratch[kResult + k].f;
            break;
        case OpLit:
            for (int l = 0; l < kLanes; ++l) {
                float x = a[0][l], y = a[1][l], w = a[3][l];
                float p = std::clamp(w, -127.9961f, 127.9961f);
                c.scratch[kResult + 0].f[l] = 1.0f;
                c.scratch[kResult + 1].f[l] = x > 0.0f ? x : 0.0f;
                c.scratch[kResult + 2].f[l] = (x > 0.0f && y > 0.0f) ? std::pow(y, p) : 0.0f;
                c.scratch[kResult + 3].f[l] = 1.0f;
            }
            for (int k = 0; k < 4; ++k)
                d[k] = c.scratch[kResult + k].f;
            break;
        case OpDst:
            for (int i = 0; i < kVectors; ++i) {
                Store(c.scratch[kResult + 0].f, i, one);
                Store(c.scratch[kResult + 1].f, i, Load(a[1], i) * Load(b[1], i));
                Store(c.scratch[kResult + 2].f, i, Load(a[2], i));
                Store(c.scratch[kResult + 3].f, i, Load(b[3], i));
            }
            for (int k = 0; k < 4; ++k)
                d[k] = c.scratch[kResult + k].f;
            break;
        case OpFrc:
            for (int k = 0; k < 4; ++k)
                if (mask & (1 << k))
                    for (int l = 0; l < kLanes; ++l)
                        d[k][l] = a[k][l] - std::floor(a[k][l]);
            break;
        case OpM4x4:
        case OpM4x3:
        case OpM3x4:
        case OpM3x3:
        case OpM3x2: {
            const bool four = IsMatrix4(ins.opcode);
            for (int j = 0; j < ins.matrixRows; ++j) {
                const float* m[4];
                Fetch(c, ins.row[j], c.scratch + kMatrixScratch + 4 * j, m);
                float* out = c.scratch[kResult + j].f;
                for (int i = 0; i < kVectors; ++i) {
                    Vec t = Load(a[0], i) * Load(m[0], i) + Load(a[1], i) * Load(m[1], i) +
                            Load(a[2], i) * Load(m[2], i);
                    if (four)
                        t += Load(a[3], i) * Load(m[3], i);
                    Store(out, i, t);
                }
            }
            for (int k = 0; k < 4; ++k)
                d[k] = c.scratch[kResult + k].f;
            break;
        }
        default:
            break;
        }

        if (replicate)
            for (int k = 0; k < 4; ++k)
                d[k] = c.scratch[kResult].f;

        if (ins.dstType == RegAddress) {
            // a0.x takes the nearest integer, kept within a sane range so the
            // conversion is defined.
            for (int l = 0; l < kLanes; ++l) {
                float v = std::clamp(d[0][l], -4096.0f, 4096.0f);
                c.address[l] = int32_t(std::floor(v + 0.5f));
            }
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            if (!(mask & (1 << k)))
                continue;
            float* reg = RegisterRow(c, ins.dstType, ins.dstIndex, k);
            if (reg != d[k])
                std::memcpy(reg, d[k], sizeof(Row));
        }
    }
}

// The group loop for AVX2 and for the base instruction set, chosen once by
// what the processor supports.
[[gnu::target("avx2"), gnu::flatten]] void RunGroupAvx2(const Context& c)
{
    RunGroupBody(c);
}

[[gnu::flatten]] void RunGroupBase(const Context& c)
{
    RunGroupBody(c);
}

void RunGroup(const Context& c)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        RunGroupAvx2(c);
    else
        RunGroupBase(c);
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
    const size_t broadcastRows = constantsRead.size() * 4;
    const size_t rows = kTempRegisters * 4 + OutCount * 4 + size_t(kInputRegisters) * 4 +
                        kScratchRows + 2 + 1 + broadcastRows;
    thread_local Scratch scratch;
    if (scratch.rows.size() < rows) {
        scratch.rows.resize(rows);
        scratch.broadcastKey.clear();
    }
    Context c;
    c.code = code.data();
    c.codeCount = code.size();
    c.temps = scratch.rows.data();
    c.outputs = c.temps + kTempRegisters * 4;
    Row* padded = c.outputs + OutCount * 4;
    c.scratch = padded + kInputRegisters * 4;
    Row* zeroRow = c.scratch + kScratchRows;
    Row* oneRow = zeroRow + 1;
    c.address = reinterpret_cast<int32_t*>((oneRow + 1)->f);
    c.broadcast = oneRow + 2;
    c.zeroTemps = zeroTemps;
    std::fill_n(zeroRow->f, kLanes, 0.0f);
    std::fill_n(oneRow->f, kLanes, 1.0f);
    std::fill_n(c.address, kLanes, 0);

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
    if (scratch.broadcastAt != c.broadcast || key.size() != scratch.broadcastKey.size() ||
        (!key.empty() &&
         std::memcmp(key.data(), scratch.broadcastKey.data(), key.size() * sizeof(float)) != 0)) {
        for (size_t s = 0; s < constantsRead.size(); ++s)
            for (size_t k = 0; k < 4; ++k)
                std::fill_n(c.broadcast[s * 4 + k].f, kLanes, key[s * 5 + 1 + k]);
        scratch.broadcastKey = key;
        scratch.broadcastAt = c.broadcast;
    }
    std::vector<float> merged;
    if (usesRelative) {
        merged.resize(kConstantRegisters * 4);
        for (int reg = 0; reg < kConstantRegisters; ++reg)
            for (int k = 0; k < 4; ++k)
                merged[size_t(reg * 4 + k)] = constant(reg, k);
        c.merged = merged.data();
    }

    for (size_t base = 0; base < batch.count; base += kLanes) {
        const size_t n = std::min<size_t>(kLanes, batch.count - base);
        for (const Input& input : inputs) {
            const int r = input.reg;
            const size_t stride = batch.inputStride[r] ? batch.inputStride[r] : 1;
            for (int k = 0; k < 4; ++k) {
                const float* p = batch.input[r][k];
                if (!p) {
                    c.inputs[r][k] = (k == 3 ? oneRow : zeroRow)->f;
                } else if (stride == 1 && n == kLanes) {
                    c.inputs[r][k] = p + base;
                } else {
                    float* d = padded[r * 4 + k].f;
                    for (size_t l = 0; l < n; ++l)
                        d[l] = p[(base + l) * stride];
                    std::fill(d + n, d + kLanes, 0.0f);
                    c.inputs[r][k] = d;
                }
            }
        }

        RunGroup(c);

        // Components the program never writes come out as 0 (oFog: 1).
        auto copyOut = [&](float* const* dst, int slot, int comps, bool clamp, float unwritten) {
            for (int k = 0; k < comps; ++k) {
                float* d = dst[k];
                if (!d)
                    continue;
                d += base;
                if (!(outputMask[slot] & (1 << k))) {
                    std::fill_n(d, n, unwritten);
                    continue;
                }
                const float* s = c.outputs[slot * 4 + k].f;
                if (clamp)
                    for (size_t l = 0; l < n; ++l)
                        d[l] = std::clamp(s[l], 0.0f, 1.0f);
                else
                    std::memcpy(d, s, n * sizeof(float));
            }
        };
        copyOut(batch.position, OutPos, 4, false, 0.0f);
        copyOut(batch.diffuse, OutD0, 4, true, 0.0f);
        copyOut(batch.specular, OutD1, 4, true, 0.0f);
        copyOut(&batch.fog, OutFog, 1, true, 1.0f);
        copyOut(&batch.pointSize, OutPts, 1, false, 0.0f);
        for (int t = 0; t < kTexCoordOutputs; ++t)
            copyOut(batch.texCoord[t], OutT0 + t, 4, false, 0.0f);
    }
}

} // namespace device9
