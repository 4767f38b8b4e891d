// Machine code for the compiled steps (ShaderCode.h): an encoder of the few
// AVX2 instructions the steps need, and a register allocator that walks the
// steps once, keeping each row's value in a register from the step that
// makes it to its last reader.

#include "vshader/ShaderCode.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <sys/mman.h>
#endif

namespace vshader {

namespace {

using Step = ShaderProgram::Step;
using Compiled = ShaderProgram::Compiled;

// General registers of the generated function (System V: rows in rdi, the
// constant table in rsi, the end offset in rdx, the spill area in rcx, moved
// to r8 so that rcx can hold the offset of the vector being computed). The
// rows of the inputs and outputs read or written most keep their pointers
// in the nine registers left (the callee-saved ones pushed first); the
// others' are loaded into rax at each use.
enum Gpr : int { kRax = 0, kRcx = 1, kRdx = 2, kRbx = 3, kRbp = 5, kRsi = 6, kRdi = 7, kR8 = 8 };
constexpr int kPointerRegisters[] = {9, 10, 11, kRbx, kRbp, 12, 13, 14, 15};
constexpr int kSavedFrom = 3; // kPointerRegisters from here on are callee-saved

// Vector registers 0-12 hold row values; 13-15 are the working registers of
// the instruction sequences.
constexpr int kValueRegisters = 13;
constexpr int kT0 = 13, kT1 = 14, kT2 = 15;

// Constant table entries (kCodeConstant).
constexpr int kZero = 0, kOne = 1, kSign = 2, kAbs = 3, kIntegral = 4, kMaxFloat = 5, kByte = 6,
              kToUnit = 7;

// Comparison predicates of vcmpps.
constexpr uint8_t kCmpEq = 0x00, kCmpLt = 0x01, kCmpGe = 0x0D, kCmpGt = 0x0E;

// A source or destination operand: a vector register, or 32 bytes at a base
// register plus a displacement, or at a base register plus rcx (a row's
// vector).
struct Operand {
    enum Kind { kRegister, kBaseDisp, kBaseRcx } kind = kRegister;
    int reg = 0;
    int base = 0;
    int32_t disp = 0;
    static Operand Register(int r) { return {kRegister, r, 0, 0}; }
    static Operand Memory(int base, int32_t disp) { return {kBaseDisp, 0, base, disp}; }
    static Operand RowVector(int base) { return {kBaseRcx, 0, base, 0}; }
};

class Emitter {
public:
    std::vector<uint8_t> bytes;

    void Byte(uint8_t b) { bytes.push_back(b); }
    void Word(int32_t w)
    {
        for (int i = 0; i < 4; ++i)
            Byte(uint8_t(uint32_t(w) >> (8 * i)));
    }

    // A three-byte VEX instruction: `map` 1 (0F), 2 (0F38) or 3 (0F3A); `pp`
    // 0, 1 (66), 2 (F3); 256 bits. `reg` is ModRM.reg, `vvvv` the second
    // source (0 when none: encoded as 1111), `rm` the ModRM operand.
    void Vex(int map, int pp, uint8_t opcode, int reg, int vvvv, const Operand& rm)
    {
        const int b = rm.kind == Operand::kRegister ? rm.reg : rm.base;
        Byte(0xC4);
        Byte(uint8_t((((~reg >> 3) & 1) << 7) | (1 << 6) | (((~b >> 3) & 1) << 5) | map));
        Byte(uint8_t(((~vvvv & 15) << 3) | (1 << 2) | pp));
        Byte(opcode);
        ModRm(reg, rm);
    }

    void ModRm(int reg, const Operand& rm)
    {
        switch (rm.kind) {
        case Operand::kRegister:
            Byte(uint8_t(0xC0 | ((reg & 7) << 3) | (rm.reg & 7)));
            break;
        case Operand::kBaseDisp: // base is never rsp, r12 (which need a SIB byte)
            Byte(uint8_t(0x80 | ((reg & 7) << 3) | (rm.base & 7)));
            Word(rm.disp);
            break;
        case Operand::kBaseRcx:
            // rbp and r13 as a base need a displacement (of 0).
            if ((rm.base & 7) == kRbp) {
                Byte(uint8_t(0x44 | ((reg & 7) << 3)));
                Byte(uint8_t((kRcx << 3) | (rm.base & 7)));
                Byte(0);
            } else {
                Byte(uint8_t(0x04 | ((reg & 7) << 3)));
                Byte(uint8_t((kRcx << 3) | (rm.base & 7)));
            }
            break;
        }
    }

    // dst = op(src1, src2), map 0F, no prefix (vaddps, vmulps, ...).
    void Ps(uint8_t opcode, int dst, int src1, const Operand& src2)
    {
        Vex(1, 0, opcode, dst, src1, src2);
    }
    void Add(int d, int a, const Operand& b) { Ps(0x58, d, a, b); }
    void Mul(int d, int a, const Operand& b) { Ps(0x59, d, a, b); }
    void Sub(int d, int a, const Operand& b) { Ps(0x5C, d, a, b); }
    void Min(int d, int a, const Operand& b) { Ps(0x5D, d, a, b); }
    void Div(int d, int a, const Operand& b) { Ps(0x5E, d, a, b); }
    void Max(int d, int a, const Operand& b) { Ps(0x5F, d, a, b); }
    void And(int d, int a, const Operand& b) { Ps(0x54, d, a, b); }
    void Xor(int d, int a, const Operand& b) { Ps(0x57, d, a, b); }
    void Sqrt(int d, const Operand& a) { Ps(0x51, d, 0, a); }
    void Cmp(int d, int a, const Operand& b, uint8_t predicate)
    {
        Ps(0xC2, d, a, b);
        Byte(predicate);
    }
    void Load(int d, const Operand& a)
    {
        if (a.kind == Operand::kRegister)
            Ps(0x28, d, 0, a); // vmovaps
        else
            Ps(0x10, d, 0, a); // vmovups
    }
    void Store(const Operand& m, int s) { Ps(0x11, s, 0, m); }
    // vcvttps2dq (F3 0F 5B), vcvtdq2ps (0F 5B), vpcmpgtd (66 0F 66).
    void TruncateToInt(int d, const Operand& a) { Vex(1, 2, 0x5B, d, 0, a); }
    void IntToFloat(int d, const Operand& a) { Vex(1, 0, 0x5B, d, 0, a); }
    void IntGreater(int d, int a, const Operand& b) { Vex(1, 1, 0x66, d, a, b); }
    // vpsrld d, a, imm (66 0F 72 /2 ib), vpand (66 0F DB).
    void ShiftRight(int d, int a, uint8_t bits)
    {
        Vex(1, 1, 0x72, 2, d, Operand::Register(a));
        Byte(bits);
    }
    void IntAnd(int d, int a, const Operand& b) { Vex(1, 1, 0xDB, d, a, b); }
    // d = mask ? b : a, lane by lane (vblendvps, 66 0F3A 4A).
    void Blend(int d, int a, const Operand& b, int mask)
    {
        Vex(3, 1, 0x4A, d, a, b);
        Byte(uint8_t(mask << 4));
    }

    // mov gpr, [rdi + disp32]
    void LoadRowPointer(int row, int gpr = kRax)
    {
        Byte(uint8_t(0x48 | (gpr >= 8 ? 4 : 0)));
        Byte(0x8B);
        Byte(uint8_t(0x80 | ((gpr & 7) << 3) | kRdi));
        Word(row * 8);
    }
    void Push(int gpr)
    {
        if (gpr >= 8)
            Byte(0x41);
        Byte(uint8_t(0x50 | (gpr & 7)));
    }
    void Pop(int gpr)
    {
        if (gpr >= 8)
            Byte(0x41);
        Byte(uint8_t(0x58 | (gpr & 7)));
    }
};

// Where a row's current value can be read besides a register.
struct Home {
    enum Kind { kNone, kConstant, kRow, kColour, kSpill } kind = kNone;
    int index = 0; // constant entry, spill slot, or the shift of a colour's byte
};

class Generator {
public:
    Generator(const Compiled& code, InputForms forms) : code(code), forms(forms) {}

    // False when a step has no generated form.
    bool Build();
    std::vector<uint8_t> Bytes() { return std::move(e.bytes); }
    int SpillSlots() const { return spillSlots; }
    std::vector<StepCode::Product> Products() { return std::move(products); }

private:
    struct Source {
        bool constant = false;
        int index = 0; // constant scalar or row
    };

    bool Sources(const Step& s, std::vector<Source>* sources) const;
    int NextRead(int row, size_t after) const;
    Operand RowOf(int row);
    Operand Read(const Source& src, size_t step, bool keep);
    int InRegister(const Source& src, size_t step, int scratch);
    int Allocate(size_t step);
    void Release(int reg);
    void Write(int row, int reg, size_t step);
    bool Emit(const Step& s, size_t step, int dst, const std::vector<Source>& src);

    int Product(int constant, int entry);

    const Compiled& code;
    const InputForms forms;
    std::vector<StepCode::Product> products;
    Emitter e;
    std::vector<Home> home;     // per row
    std::vector<int> regOf;     // per row: its register, or -1
    int rowIn[kValueRegisters]; // per register: the row it holds, or -1
    bool pinned[kValueRegisters] = {};
    std::vector<bool> isOutput;          // per row
    std::vector<std::vector<int>> reads; // per step: rows read
    std::vector<int> writes;             // per step: row written
    std::vector<int> pointerOf;          // per row: the register holding its pointer, or -1
    int spillSlots = 0;
    bool failed = false; // every register pinned (not for steps of at most 8 sources)
};

// The sources of step `s` (an elementwise or dot step), in order; false for
// the kinds computed lane by lane.
bool Generator::Sources(const Step& s, std::vector<Source>* sources) const
{
    sources->clear();
    if (s.kind < StepDp3) {
        static const int kArgs[] = {1, 1, 2, 2, 2, 3, 2, 2, 2, 2, 1, 1, 1};
        const int family = s.kind >> 3;
        for (int j = 0; j < kArgs[family]; ++j)
            sources->push_back({bool(s.kind & (1 << j)), s.src[j]});
        return true;
    }
    if (s.kind <= (StepDp4 | 3)) {
        const int n = s.kind < StepDp4 ? 3 : 4;
        for (int c = 0; c < n; ++c)
            sources->push_back({bool(s.kind & 1), s.src[c]});
        for (int c = 0; c < n; ++c)
            sources->push_back({bool(s.kind & 2), s.src[4 + c]});
        return true;
    }
    return false;
}

// The next step after `after` that reads this value of `row`, or -1.
int Generator::NextRead(int row, size_t after) const
{
    for (size_t t = after + 1; t < code.steps.size(); ++t) {
        if (std::find(reads[t].begin(), reads[t].end(), row) != reads[t].end())
            return int(t);
        if (writes[t] == row)
            return -1;
    }
    return -1;
}

// The current vector of an input's or output's row, its pointer loaded into
// rax first unless a register keeps it.
Operand Generator::RowOf(int row)
{
    const int p = pointerOf[size_t(row)];
    if (p >= 0)
        return Operand::RowVector(p);
    e.LoadRowPointer(row);
    return Operand::RowVector(kRax);
}

// The table entry of constant scalar `constant` times the constant table's
// entry `entry` (0 or 1).
int Generator::Product(int constant, int entry)
{
    const float factor = entry == kOne ? 1.0f : 0.0f;
    size_t j = 0;
    while (j < products.size() &&
           !(products[j].constant == constant && products[j].factor == factor))
        ++j;
    if (j == products.size())
        products.push_back({uint16_t(constant), factor});
    return kCodeConstantCount + int(code.constants.size() + j);
}

void Generator::Release(int reg)
{
    if (rowIn[reg] >= 0)
        regOf[size_t(rowIn[reg])] = -1;
    rowIn[reg] = -1;
}

// A free value register, or one emptied: of the unpinned, the one whose row
// is read last (or never again), its value first spilled when it has no
// other home and is read again.
int Generator::Allocate(size_t step)
{
    int best = -1, bestNext = -2;
    for (int r = 0; r < kValueRegisters; ++r) {
        if (pinned[r])
            continue;
        if (rowIn[r] < 0)
            return r;
        int next = NextRead(rowIn[r], step - 1);
        if (next < 0)
            next = int(code.steps.size()) + 1;
        if (next > bestNext) {
            best = r;
            bestNext = next;
        }
    }
    if (best < 0) {
        failed = true;
        return kT0;
    }
    const int row = rowIn[best];
    if (bestNext <= int(code.steps.size()) && home[size_t(row)].kind == Home::kNone) {
        home[size_t(row)] = {Home::kSpill, spillSlots++};
        e.Store(Operand::Memory(kR8, home[size_t(row)].index * 32), best);
    }
    Release(best);
    return best;
}

// A source as an operand of the instruction being emitted: its register, the
// constant table, its spill slot or its row. `keep`: a row read again later
// is brought into a register for those reads.
Operand Generator::Read(const Source& src, size_t step, bool keep)
{
    if (src.constant)
        return Operand::Memory(kRsi, (kCodeConstantCount + src.index) * 32);
    const size_t row = size_t(src.index);
    if (regOf[row] >= 0)
        return Operand::Register(regOf[row]);
    const Home h = home[row];
    if (h.kind == Home::kConstant)
        return Operand::Memory(kRsi, h.index * 32);
    if (h.kind == Home::kColour) {
        // byte / 255, made in a register (UnpackColour's operations).
        const int r = Allocate(step);
        e.Load(r, RowOf(src.index));
        if (h.index)
            e.ShiftRight(r, r, uint8_t(h.index));
        e.IntAnd(r, r, Operand::Memory(kRsi, kByte * 32));
        e.IntToFloat(r, Operand::Register(r));
        e.Mul(r, r, Operand::Memory(kRsi, kToUnit * 32));
        regOf[row] = r;
        rowIn[r] = src.index;
        pinned[r] = true;
        return Operand::Register(r);
    }
    Operand m = h.kind == Home::kSpill ? Operand::Memory(kR8, h.index * 32) : RowOf(src.index);
    if (keep && NextRead(src.index, step) >= 0) {
        const int r = Allocate(step);
        e.Load(r, m);
        regOf[row] = r;
        rowIn[r] = src.index;
        pinned[r] = true;
        return Operand::Register(r);
    }
    return m;
}

// A source in a register: its own, or `scratch` loaded with it.
int Generator::InRegister(const Source& src, size_t step, int scratch)
{
    const Operand o = Read(src, step, true);
    if (o.kind == Operand::kRegister)
        return o.reg;
    e.Load(scratch, o);
    return scratch;
}

// `reg` holds the new value of `row`: an output is stored to its row at once.
void Generator::Write(int row, int reg, size_t step)
{
    const size_t r = size_t(row);
    if (regOf[r] >= 0 && regOf[r] != reg)
        Release(regOf[r]);
    home[r] = {};
    regOf[r] = reg;
    rowIn[reg] = row;
    if (isOutput[r]) {
        e.Store(RowOf(row), reg);
        home[r] = {Home::kRow, 0};
    }
    if (NextRead(row, step) < 0)
        Release(reg);
}

bool Generator::Emit(const Step& s, size_t step, int d, const std::vector<Source>& src)
{
    const auto k = [](int entry) { return Operand::Memory(kRsi, entry * 32); };
    if (s.kind >= StepDp3) {
        const int n = int(src.size()) / 2;
        for (int c = 0; c < n; ++c) {
            const int t = c == 0 ? d : kT0;
            const Source& a = src[size_t(c)];
            const Source& b = src[size_t(n + c)];
            // The product of a constant and a missing input's 0 or 1 is an
            // entry of the table.
            const Source& konst = a.constant ? a : b;
            const Source& other = a.constant ? b : a;
            if (konst.constant && !other.constant &&
                home[size_t(other.index)].kind == Home::kConstant &&
                regOf[size_t(other.index)] < 0) {
                const Operand p = k(Product(konst.index, home[size_t(other.index)].index));
                if (c == 0)
                    e.Load(d, p);
                else
                    e.Add(d, d, p);
                continue;
            }
            // (A row read from memory goes through rax: one at a time.)
            Operand oa = Read(a, step, true);
            if (oa.kind != Operand::kRegister) {
                e.Load(t, oa);
                oa = Operand::Register(t);
            }
            e.Mul(t, oa.reg, Read(b, step, true));
            if (c > 0)
                e.Add(d, d, Operand::Register(kT0));
        }
    } else {
        const int family = s.kind >> 3;
        switch (s.kind & ~7) {
        case StepMov:
            e.Load(d, Read(src[0], step, false));
            break;
        case StepNeg:
            e.Xor(d, InRegister(src[0], step, d), k(kSign));
            break;
        case StepMad: {
            const int x = InRegister(src[0], step, d);
            e.Mul(d, x, Read(src[1], step, false));
            e.Add(d, d, Read(src[2], step, false));
            break;
        }
        case StepAdd:
        case StepSub:
        case StepMul:
        case StepMin:
        case StepMax: {
            static const uint8_t kOpcode[] = {0, 0, 0x58, 0x5C, 0x59, 0, 0x5D, 0x5F};
            const int x = InRegister(src[0], step, d);
            e.Ps(kOpcode[family], d, x, Read(src[1], step, false));
            break;
        }
        case StepSlt:
        case StepSge: {
            const int x = InRegister(src[0], step, d);
            e.Cmp(d, x, Read(src[1], step, false), s.kind < StepSge ? kCmpLt : kCmpGe);
            e.And(d, d, k(kOne));
            break;
        }
        case StepFrc: {
            // x - floor(x): lanes below 2^23 in magnitude truncated and
            // converted back, less 1 where that rounded up; the rest are
            // integers (or NaN) already.
            const int x = InRegister(src[0], step, kT0);
            e.And(kT1, x, k(kAbs));
            e.Load(kT2, k(kIntegral));
            e.IntGreater(kT2, kT2, Operand::Register(kT1)); // small
            e.And(kT1, x, Operand::Register(kT2));
            e.TruncateToInt(kT1, Operand::Register(kT1));
            e.IntToFloat(kT1, Operand::Register(kT1));
            e.Cmp(d, kT1, Operand::Register(x), kCmpGt);
            e.And(d, d, k(kOne));
            e.Sub(kT1, kT1, Operand::Register(d));
            e.Blend(d, x, Operand::Register(kT1), kT2);
            e.Sub(d, x, Operand::Register(d));
            break;
        }
        case StepRcp:
        case StepRsq: {
            // 1 / x (rcp) or 1 / sqrt(|x|) (rsq); FLT_MAX for 0, 1 for 1.
            int v;
            e.Load(d, k(kOne));
            if (family == (StepRcp >> 3)) {
                v = InRegister(src[0], step, kT0);
                e.Div(d, d, Operand::Register(v));
            } else {
                v = kT0;
                e.Load(kT0, k(kAbs));
                e.And(kT0, kT0, Read(src[0], step, false));
                e.Sqrt(kT1, Operand::Register(kT0));
                e.Div(d, d, Operand::Register(kT1));
            }
            e.Cmp(kT1, v, k(kZero), kCmpEq);
            e.Load(kT2, k(kMaxFloat));
            e.Blend(d, d, Operand::Register(kT2), kT1);
            e.Cmp(kT1, v, k(kOne), kCmpEq);
            e.Load(kT2, k(kOne));
            e.Blend(d, d, Operand::Register(kT2), kT1);
            break;
        }
        default:
            return false;
        }
    }
    if (s.clamp) {
        // x where x > 0, else 0 (NaN and -0 too: vmaxps gives its second
        // operand unless the first is greater), then at most 1.
        e.Max(d, d, k(kZero));
        e.Min(d, d, k(kOne));
    }
    return true;
}

bool Generator::Build()
{
    const size_t rows = size_t(code.rowCount);
    home.assign(rows, {});
    regOf.assign(rows, -1);
    isOutput.assign(rows, false);
    std::fill_n(rowIn, kValueRegisters, -1);
    home[kRowZero] = {Home::kConstant, kZero};
    home[kRowOne] = {Home::kConstant, kOne};
    for (uint16_t r : code.clearRows)
        home[r] = {Home::kConstant, kZero};
    for (size_t i = 0; i < code.inputs.size(); ++i) {
        const Compiled::Binding& in = code.inputs[i];
        if (forms.missing >> i & 1)
            home[in.row] = {Home::kConstant, in.component == 3 ? kOne : kZero};
        else if (forms.colour >> i & 1)
            home[in.row] = {Home::kColour, in.component == 3 ? 24 : 16 - 8 * in.component};
        else
            home[in.row] = {Home::kRow, 0};
    }
    for (const Compiled::Binding& out : code.outputs)
        isOutput[out.row] = true;

    std::vector<std::vector<Source>> sources(code.steps.size());
    reads.resize(code.steps.size());
    writes.resize(code.steps.size());
    for (size_t i = 0; i < code.steps.size(); ++i) {
        const Step& s = code.steps[i];
        if (!Sources(s, &sources[i]) || s.dst < kRowScratch)
            return false;
        for (const Source& src : sources[i])
            if (!src.constant) {
                if (src.index == kRowAddress)
                    return false;
                reads[i].push_back(src.index);
            }
        writes[i] = s.dst;
    }

    // The rows read or written most get their pointers in registers.
    std::vector<int> uses(rows, 0);
    for (size_t i = 0; i < code.steps.size(); ++i) {
        for (int row : reads[i])
            uses[size_t(row)] +=
                home[size_t(row)].kind == Home::kRow || home[size_t(row)].kind == Home::kColour;
        uses[size_t(writes[i])] += isOutput[size_t(writes[i])];
    }
    std::vector<int> order;
    for (size_t r = 0; r < rows; ++r)
        if (uses[r] > 0)
            order.push_back(int(r));
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return uses[size_t(a)] > uses[size_t(b)]; });
    pointerOf.assign(rows, -1);
    const int pointers = std::min(int(order.size()), int(std::size(kPointerRegisters)));
    for (int i = kSavedFrom; i < pointers; ++i)
        e.Push(kPointerRegisters[i]);
    for (int i = 0; i < pointers; ++i) {
        pointerOf[size_t(order[size_t(i)])] = kPointerRegisters[i];
        e.LoadRowPointer(order[size_t(i)], kPointerRegisters[i]);
    }

    // mov r8, rcx; xor ecx, ecx; the loop over vectors.
    for (uint8_t b : {0x49, 0x89, 0xC8, 0x31, 0xC9})
        e.Byte(b);
    const size_t loop = e.bytes.size();
    for (size_t i = 0; i < code.steps.size(); ++i) {
        const Step& s = code.steps[i];
        // A source read for the first time must have a value.
        for (int row : reads[i])
            if (regOf[size_t(row)] < 0 && home[size_t(row)].kind == Home::kNone)
                return false;
        for (int row : reads[i])
            if (regOf[size_t(row)] >= 0)
                pinned[regOf[size_t(row)]] = true;
        const int d = Allocate(i);
        pinned[d] = true;
        if (!Emit(s, i, d, sources[i]) || failed)
            return false;
        std::fill_n(pinned, kValueRegisters, false);
        for (int row : reads[i])
            if (regOf[size_t(row)] >= 0 && NextRead(row, i) < 0 && row != s.dst)
                Release(regOf[size_t(row)]);
        Write(s.dst, d, i);
    }
    // The body assumes nothing held in registers when it starts: each vector
    // reads its inputs afresh.
    for (uint8_t b : {0x48, 0x83, 0xC1, 0x20, 0x48, 0x39, 0xD1, 0x0F, 0x82})
        e.Byte(b); // add rcx, 32; cmp rcx, rdx; jb loop
    e.Word(int32_t(loop) - int32_t(e.bytes.size() + 4));
    for (int i = pointers; i-- > kSavedFrom;)
        e.Pop(kPointerRegisters[i]);
    for (uint8_t b : {0xC5, 0xF8, 0x77, 0xC3}) // vzeroupper; ret
        e.Byte(b);
    return true;
}

} // namespace

StepCode::~StepCode()
{
#if defined(__x86_64__)
    if (memory)
        munmap(memory, size);
#endif
}

std::unique_ptr<const StepCode> StepCode::Generate(const Compiled& code, InputForms forms)
{
#if defined(__x86_64__)
    if (code.steps.empty())
        return nullptr;
    Generator g(code, forms);
    if (!g.Build())
        return nullptr;
    const std::vector<uint8_t> bytes = g.Bytes();
    void* p =
        mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    std::memcpy(p, bytes.data(), bytes.size());
    if (mprotect(p, bytes.size(), PROT_READ | PROT_EXEC) != 0) {
        munmap(p, bytes.size());
        return nullptr;
    }
    std::unique_ptr<StepCode> c(new StepCode);
    c->memory = p;
    c->size = bytes.size();
    c->spillBytes = size_t(std::max(g.SpillSlots(), 1)) * 32;
    c->forms = forms;
    c->products = g.Products();
    return c;
#else
    (void)code;
    (void)forms;
    return nullptr;
#endif
}

void StepCode::Run(float* const* rows, const float* constants, int vectors, float* spill) const
{
    using Function = void (*)(float* const*, const float*, size_t, float*);
    Function f;
    std::memcpy(&f, &memory, sizeof f);
    f(rows, constants, size_t(vectors) * 32, spill);
}

} // namespace vshader

namespace vshader {

StepCodes::StepCodes(const Compiled& code, std::unique_ptr<const StepCode> rows)
    : compiled(code), rows(std::move(rows))
{}

StepCodes::~StepCodes()
{
    const Made* m = made.load();
    while (m) {
        const Made* next = m->next;
        delete m;
        m = next;
    }
}

const StepCode& StepCodes::For(InputForms forms) const
{
    if (forms == InputForms{})
        return *rows;
    for (const Made* m = made.load(std::memory_order_acquire); m; m = m->next)
        if (m->code->Forms() == forms)
            return *m->code;
    const std::lock_guard<std::mutex> hold(making);
    for (const Made* m = made.load(std::memory_order_acquire); m; m = m->next)
        if (m->code->Forms() == forms)
            return *m->code;
    if (madeCount == kMaxForms)
        return *rows;
    std::unique_ptr<const StepCode> code = StepCode::Generate(compiled, forms);
    if (!code)
        return *rows;
    const Made* m = new Made{std::move(code), made.load(std::memory_order_relaxed)};
    made.store(m, std::memory_order_release);
    ++madeCount;
    return *m->code;
}

} // namespace vshader
