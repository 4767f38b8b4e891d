// Compiling the decoded instructions into steps over single register
// components (ProgramCode.h). Every register component the program touches
// becomes a numbered row; each instruction becomes the steps that materialise
// its operands, the steps that compute it, and the copies into the components
// its mask names. What the interpreter runs is then a plain list of loops over
// rows, with no swizzle or mask left to decide.

#include "vshader/ProgramCode.h"
#include "vshader/ShaderCode.h"

#include <algorithm>
#include <vector>

namespace vshader {

namespace {

using Step = ShaderProgram::Step;
using Compiled = ShaderProgram::Compiled;
using Instruction = ShaderProgram::Instruction;
using Source = Instruction::Source;

constexpr int kTempComponents = ShaderProgram::kTempRegisters * 4;
constexpr int kInputComponents = ShaderProgram::kInputRegisters * 4;

// An operand of a step: a row, or a constant scalar.
struct Operand {
    bool constant = false;
    uint16_t index = 0;
};

// Whether source `s` of a computing step is a row (not a constant scalar or
// an unused field).
bool ReadsRow(const Step& step, int s)
{
    if (step.kind < StepDp3) // elementwise: up to 3 sources
        return s < 3 && !(step.kind & (1 << s));
    if (step.kind <= (StepDp4 | 3))
        return (s & 3) < (step.kind < StepDp4 ? 3 : 4) && !(step.kind & (s < 4 ? 1 : 2));
    return s < 4; // lit, expp, dst read rows in src[0..3]
}

// The rows step `step` reads, into `rows`; their number.
int ReadRows(const Step& step, uint16_t (&rows)[9])
{
    int n = 0;
    for (int s = 0; s < 8; ++s)
        if (ReadsRow(step, s))
            rows[n++] = step.src[s];
    if (step.kind == StepGather)
        rows[n++] = kRowAddress;
    return n;
}

// The rows step `step` writes, into `rows`; their number.
int WrittenRows(const Step& step, uint16_t (&rows)[4])
{
    if (step.kind == StepExpp || step.kind == StepLit || step.kind == StepDst) {
        for (int c = 0; c < 4; ++c)
            rows[c] = step.src[4 + c];
        return 4;
    }
    rows[0] = step.kind == StepSetAddress ? uint16_t(kRowAddress) : step.dst;
    return 1;
}

bool Reads(const Step& step, uint16_t row)
{
    uint16_t rows[9];
    const int n = ReadRows(step, rows);
    return std::find(rows, rows + n, row) != rows + n;
}

bool Writes(const Step& step, uint16_t row)
{
    uint16_t rows[4];
    const int n = WrittenRows(step, rows);
    return std::find(rows, rows + n, row) != rows + n;
}

// The step family of an elementwise opcode.
uint8_t ElementwiseFamily(uint16_t opcode)
{
    switch (opcode) {
    case OpMov:
        return StepMov;
    case OpAdd:
        return StepAdd;
    case OpSub:
        return StepSub;
    case OpMul:
        return StepMul;
    case OpMad:
        return StepMad;
    case OpMin:
        return StepMin;
    case OpMax:
        return StepMax;
    case OpSlt:
        return StepSlt;
    case OpSge:
        return StepSge;
    default:
        return StepFrc;
    }
}

// What lives across instructions: the rows given to temporaries, inputs and
// outputs, the constant scalars, and the steps so far.
class Compiler {
public:
    Compiler()
    {
        for (auto& slot : k.outputRow)
            std::fill_n(slot, 4, int16_t(-1));
        std::fill_n(tempRow, kTempComponents, int16_t(-1));
        std::fill_n(inputRow, kInputComponents, int16_t(-1));
        std::fill_n(bound, kTempComponents, int16_t(-1));
    }

    void Add(const Instruction& ins);
    // The finished program, computing only the output registers `read` names
    // (all when null); the compiler is spent.
    std::unique_ptr<const Compiled> Finish(const ShaderProgram::Outputs* read);

    uint16_t Temp(int reg, int comp);
    uint16_t Input(int reg, int comp);
    uint16_t Output(int slot, int comp);
    uint16_t Constant(int reg, int comp, bool negate);

    std::unique_ptr<Compiled> out = std::make_unique<Compiled>();
    Compiled& k = *out;
    int nextRow = kRowFirstFree;
    int16_t tempRow[kTempComponents];
    int16_t inputRow[kInputComponents];
    bool tempWritten[kTempComponents] = {};
    // A temporary component that a mov from an input register left holding
    // that input's row reads the input row itself (no copy), until written.
    int16_t bound[kTempComponents];

private:
    void DropUnread(const ShaderProgram::Outputs& read);
    void ForwardCopies();
    void MarkClampingSteps();
};

uint16_t Compiler::Temp(int reg, int comp)
{
    int16_t& r = tempRow[reg * 4 + comp];
    if (r < 0)
        r = int16_t(nextRow++);
    return uint16_t(r);
}

uint16_t Compiler::Input(int reg, int comp)
{
    int16_t& r = inputRow[reg * 4 + comp];
    if (r < 0) {
        r = int16_t(nextRow++);
        k.inputs.push_back({uint16_t(r), uint8_t(reg), uint8_t(comp)});
    }
    return uint16_t(r);
}

uint16_t Compiler::Output(int slot, int comp)
{
    int16_t& r = k.outputRow[slot][comp];
    if (r < 0) {
        r = int16_t(nextRow++);
        k.outputs.push_back({uint16_t(r), uint8_t(slot), uint8_t(comp)});
    }
    return uint16_t(r);
}

uint16_t Compiler::Constant(int reg, int comp, bool negate)
{
    for (size_t i = 0; i < k.constants.size(); ++i)
        if (k.constants[i].reg == reg && k.constants[i].component == comp &&
            k.constants[i].negate == negate)
            return uint16_t(i);
    k.constants.push_back({reg, uint8_t(comp), negate});
    return uint16_t(k.constants.size() - 1);
}

// The steps of one instruction. Steps materialising operands come first
// (`pre`), then the computing steps (`main`), then copies (`post`), so that
// every source row is read before the instruction writes.
class InstructionSteps {
public:
    InstructionSteps(Compiler& compiler, const Instruction& ins) : c(compiler), ins(ins)
    {
        while (!(ins.mask & (1 << first)))
            ++first;
    }

    // Fills pre, main and post for the instruction.
    void Build();
    // A computing step that reads a row an earlier one of this instruction
    // wrote (r0.xy = r0.yx): the computing steps write scratch rows instead,
    // copied afterwards.
    void SeparateOverlaps();
    void AppendTo(std::vector<Step>* steps) const;

    // mov from an input register: the input rows bound to the destination's
    // components (-1: none).
    int16_t binding[4] = {-1, -1, -1, -1};

private:
    // Operands of one source, per register component, made once.
    struct Cache {
        const Source* src = nullptr;
        bool made[4] = {};
        Operand op[4];
        int16_t row[4] = {-1, -1, -1, -1}; // constants splatted into rows
    };

    uint16_t NewScratch() { return uint16_t(kRowScratch + scratch++); }
    Cache& Entry(const Source& src);
    Operand OperandOf(const Source& src, int comp);
    uint16_t Row(const Source& src, int comp);
    uint16_t Destination(int comp);
    void Replicate(Step s);
    void FourRows(Step s);
    Step Dot(int n, const Source& a, const Source& b, bool identityB);
    void Elementwise();
    void Scalar(uint8_t kind);
    void Matrix();

    Compiler& c;
    const Instruction& ins;
    std::vector<Step> pre, main, post;
    int scratch = 0;
    int first = 0; // the first component of the mask
    Cache cache[8];
    int cacheCount = 0;
};

InstructionSteps::Cache& InstructionSteps::Entry(const Source& src)
{
    for (int i = 0; i < cacheCount; ++i)
        if (cache[i].src == &src)
            return cache[i];
    cache[cacheCount].src = &src;
    return cache[cacheCount++];
}

// Component `comp` of `src`: a constant scalar, the row of a temporary or an
// input, or a scratch row gathered (relative) or negated first.
Operand InstructionSteps::OperandOf(const Source& src, int comp)
{
    Cache& entry = Entry(src);
    if (entry.made[comp])
        return entry.op[comp];
    Operand o;
    if (src.relative) {
        Step g;
        g.kind = StepGather;
        g.dst = NewScratch();
        g.component = uint8_t(comp);
        g.negate = src.negate;
        g.offset = int16_t(src.index);
        pre.push_back(g);
        o.index = g.dst;
    } else if (src.type == RegConst) {
        o.constant = true;
        o.index = c.Constant(src.index, comp, src.negate);
    } else {
        const int16_t alias = src.type == RegTemp ? c.bound[src.index * 4 + comp] : -1;
        const uint16_t r = alias >= 0            ? uint16_t(alias)
                           : src.type == RegTemp ? c.Temp(src.index, comp)
                                                 : c.Input(src.index, comp);
        std::vector<uint16_t>& clearRows = c.k.clearRows;
        if (src.type == RegTemp && alias < 0 && !c.tempWritten[src.index * 4 + comp] &&
            std::find(clearRows.begin(), clearRows.end(), r) == clearRows.end())
            clearRows.push_back(r);
        o.index = r;
        if (src.negate) {
            Step n;
            n.kind = StepNeg;
            n.dst = NewScratch();
            n.src[0] = r;
            pre.push_back(n);
            o.index = n.dst;
        }
    }
    entry.made[comp] = true;
    entry.op[comp] = o;
    return o;
}

// Component `comp` of `src` as a row: a constant is splatted into a scratch
// row once.
uint16_t InstructionSteps::Row(const Source& src, int comp)
{
    const Operand o = OperandOf(src, comp);
    if (!o.constant)
        return o.index;
    Cache& entry = Entry(src);
    if (entry.row[comp] < 0) {
        Step s;
        s.kind = StepMov | 1;
        s.dst = NewScratch();
        s.src[0] = o.index;
        pre.push_back(s);
        entry.row[comp] = int16_t(s.dst);
    }
    return uint16_t(entry.row[comp]);
}

uint16_t InstructionSteps::Destination(int comp)
{
    switch (ins.dstType) {
    case RegTemp:
        return c.Temp(ins.dstIndex, comp);
    case RegRastOut:
        return c.Output(ins.dstIndex, comp);
    case RegAttrOut:
        return c.Output(OutD0 + ins.dstIndex, comp);
    case RegTexCrdOut:
        return c.Output(OutT0 + ins.dstIndex, comp);
    default:
        return kRowAddress;
    }
}

// One computed row copied into the other masked components.
void InstructionSteps::Replicate(Step s)
{
    s.dst = Destination(first);
    main.push_back(s);
    for (int comp = first + 1; comp < 4; ++comp)
        if (ins.mask & (1 << comp)) {
            Step m;
            m.kind = StepMov;
            m.dst = Destination(comp);
            m.src[0] = s.dst;
            post.push_back(m);
        }
}

// Four computed scratch rows copied into the masked components.
void InstructionSteps::FourRows(Step s)
{
    for (int comp = 0; comp < 4; ++comp)
        s.src[4 + comp] = NewScratch();
    main.push_back(s);
    for (int comp = 0; comp < 4; ++comp)
        if (ins.mask & (1 << comp)) {
            Step m;
            m.kind = StepMov;
            m.dst = Destination(comp);
            m.src[0] = s.src[4 + comp];
            post.push_back(m);
        }
}

// A dot product of `n` components of `a` (swizzled) and `b` (as the swizzle
// of `b` says, or in order); a side with every component constant reads
// scalars, any other reads rows.
Step InstructionSteps::Dot(int n, const Source& a, const Source& b, bool identityB)
{
    Step s;
    s.kind = n == 3 ? StepDp3 : StepDp4;
    bool ac = true, bc = true;
    for (int comp = 0; comp < n; ++comp) {
        ac = ac && OperandOf(a, a.swizzle[comp]).constant;
        bc = bc && OperandOf(b, identityB ? comp : b.swizzle[comp]).constant;
    }
    for (int comp = 0; comp < n; ++comp) {
        const int ca = a.swizzle[comp], cb = identityB ? comp : b.swizzle[comp];
        s.src[comp] = ac ? OperandOf(a, ca).index : Row(a, ca);
        s.src[4 + comp] = bc ? OperandOf(b, cb).index : Row(b, cb);
    }
    s.kind = uint8_t(s.kind | (ac ? 1 : 0) | (bc ? 2 : 0));
    return s;
}

// mov, add, sub, mul, mad, min, max, slt, sge, frc: one step per masked
// component. mov to a0.x sets the address; mov of an input into a temporary
// binds the input's rows instead of copying them.
void InstructionSteps::Elementwise()
{
    const Source* src = ins.source;
    if (ins.dstType == RegAddress) {
        Step s;
        s.kind = StepSetAddress;
        s.src[0] = Row(src[0], src[0].swizzle[0]);
        main.push_back(s);
        return;
    }
    if (ins.opcode == OpMov && ins.dstType == RegTemp && src[0].type == RegInput &&
        !src[0].negate) {
        for (int comp = 0; comp < 4; ++comp)
            if (ins.mask & (1 << comp))
                binding[comp] = int16_t(OperandOf(src[0], src[0].swizzle[comp]).index);
        return;
    }
    const uint8_t family = ElementwiseFamily(ins.opcode);
    for (int comp = 0; comp < 4; ++comp) {
        if (!(ins.mask & (1 << comp)))
            continue;
        Step s;
        s.kind = family;
        for (int j = 0; j < ins.sourceCount; ++j) {
            const Operand o = OperandOf(src[j], src[j].swizzle[comp]);
            s.src[j] = o.index;
            if (o.constant)
                s.kind = uint8_t(s.kind | (1 << j));
        }
        s.dst = Destination(comp);
        main.push_back(s);
    }
}

// rcp and rsq: the source's first swizzle slot, a constant or a row.
void InstructionSteps::Scalar(uint8_t kind)
{
    Step s;
    s.kind = kind;
    const Operand o = OperandOf(ins.source[0], ins.source[0].swizzle[0]);
    s.src[0] = o.index;
    if (o.constant)
        s.kind |= 1;
    Replicate(s);
}

// mNxM: one dot product per row of the matrix, each into its component.
void InstructionSteps::Matrix()
{
    const int n = IsMatrix4(ins.opcode) ? 4 : 3;
    for (int j = 0; j < ins.matrixRows; ++j) {
        Step s = Dot(n, ins.source[0], ins.row[j], true);
        s.dst = Destination(j);
        main.push_back(s);
    }
}

void InstructionSteps::Build()
{
    const Source* src = ins.source;
    switch (ins.opcode) {
    case OpMov:
    case OpAdd:
    case OpSub:
    case OpMul:
    case OpMad:
    case OpMin:
    case OpMax:
    case OpSlt:
    case OpSge:
    case OpFrc:
        Elementwise();
        break;
    case OpDp3:
    case OpDp4:
        Replicate(Dot(ins.opcode == OpDp3 ? 3 : 4, src[0], src[1], false));
        break;
    case OpRcp:
        Scalar(StepRcp);
        break;
    case OpRsq:
        Scalar(StepRsq);
        break;
    case OpExp:
    case OpLog:
    case OpLogp: {
        Step s;
        s.kind = ins.opcode == OpExp ? StepExp : StepLog;
        s.src[0] = Row(src[0], src[0].swizzle[0]);
        Replicate(s);
        break;
    }
    case OpExpp: {
        Step s;
        s.kind = StepExpp;
        s.src[0] = Row(src[0], src[0].swizzle[0]);
        FourRows(s);
        break;
    }
    case OpLit: {
        Step s;
        s.kind = StepLit;
        s.src[0] = Row(src[0], src[0].swizzle[0]);
        s.src[1] = Row(src[0], src[0].swizzle[1]);
        s.src[2] = Row(src[0], src[0].swizzle[3]);
        FourRows(s);
        break;
    }
    case OpDst: {
        Step s;
        s.kind = StepDst;
        s.src[0] = Row(src[0], src[0].swizzle[1]);
        s.src[1] = Row(src[0], src[0].swizzle[2]);
        s.src[2] = Row(src[1], src[1].swizzle[1]);
        s.src[3] = Row(src[1], src[1].swizzle[3]);
        FourRows(s);
        break;
    }
    case OpM4x4:
    case OpM4x3:
    case OpM3x4:
    case OpM3x3:
    case OpM3x2:
        Matrix();
        break;
    default:
        break;
    }
}

void InstructionSteps::SeparateOverlaps()
{
    bool hazard = false;
    for (size_t i = 1; i < main.size() && !hazard; ++i)
        for (size_t j = 0; j < i && !hazard; ++j)
            for (int s = 0; s < 8; ++s)
                if (ReadsRow(main[i], s) && main[i].src[s] == main[j].dst)
                    hazard = true;
    if (!hazard)
        return;
    for (Step& s : main) {
        Step m;
        m.kind = StepMov;
        m.dst = s.dst;
        s.dst = NewScratch();
        m.src[0] = s.dst;
        post.insert(post.begin(), m);
    }
}

void InstructionSteps::AppendTo(std::vector<Step>* steps) const
{
    steps->insert(steps->end(), pre.begin(), pre.end());
    steps->insert(steps->end(), main.begin(), main.end());
    steps->insert(steps->end(), post.begin(), post.end());
}

void Compiler::Add(const Instruction& ins)
{
    InstructionSteps steps(*this, ins);
    steps.Build();
    steps.SeparateOverlaps();
    steps.AppendTo(&k.steps);
    if (ins.dstType == RegTemp)
        for (int comp = 0; comp < 4; ++comp)
            if (ins.mask & (1 << comp)) {
                tempWritten[ins.dstIndex * 4 + comp] = true;
                bound[ins.dstIndex * 4 + comp] = steps.binding[comp];
            }
}

// Output registers the caller never asks for are not computed: their rows
// are forgotten, and every step whose rows nothing later reads is dropped
// (each step writes whole rows, so liveness runs back over the list).
void Compiler::DropUnread(const ShaderProgram::Outputs& read)
{
    auto isRead = [&](int slot) {
        switch (slot) {
        case OutPos:
            return read.position;
        case OutFog:
            return read.fog;
        case OutPts:
            return read.pointSize;
        case OutD0:
            return read.diffuse;
        case OutD1:
            return read.specular;
        default:
            return read.texCoord[slot - OutT0];
        }
    };
    std::vector<bool> live(size_t(nextRow), false);
    for (int slot = 0; slot < OutCount; ++slot)
        for (int comp = 0; comp < 4; ++comp) {
            int16_t& row = k.outputRow[slot][comp];
            if (row < 0)
                continue;
            if (isRead(slot))
                live[size_t(row)] = true;
            else
                row = -1;
        }
    std::erase_if(k.outputs, [&](const Compiled::Binding& o) { return !isRead(o.reg); });
    std::vector<Step> kept;
    for (size_t i = k.steps.size(); i-- > 0;) {
        const Step& step = k.steps[i];
        uint16_t out[4], rows[9];
        const int written = WrittenRows(step, out);
        bool needed = false;
        for (int w = 0; w < written; ++w)
            needed = needed || live[out[w]];
        if (!needed)
            continue;
        for (int w = 0; w < written; ++w)
            live[out[w]] = false;
        const int readCount = ReadRows(step, rows);
        for (int r = 0; r < readCount; ++r)
            live[rows[r]] = true;
        kept.push_back(step);
    }
    std::reverse(kept.begin(), kept.end());
    k.steps = std::move(kept);
}

// "mov d, t" of a row t that nothing else reads: the step that computed t
// writes d instead, and the copy goes (mov oD0, r1 after r1 was computed).
// Only while nothing between the two steps reads or writes d.
void Compiler::ForwardCopies()
{
    std::vector<Step>& steps = k.steps;
    auto isOutputRow = [&](uint16_t row) {
        for (const auto& slot : k.outputRow)
            for (int16_t r : slot)
                if (r == int16_t(row))
                    return true;
        return false;
    };
    for (size_t j = 0; j < steps.size(); ++j) {
        const Step& copy = steps[j];
        if (copy.kind != StepMov || copy.clamp)
            continue;
        const uint16_t t = copy.src[0], d = copy.dst;
        if (t < kRowFirstFree && (t < kRowScratch || t >= kRowScratch + kScratchRows))
            continue; // a fixed row
        if (isOutputRow(t) || t == d)
            continue;
        // The step that last wrote t, and nothing between it and the copy
        // touching t or d.
        size_t i = j;
        bool blocked = false;
        while (i-- > 0) {
            if (Writes(steps[i], t))
                break;
            if (Reads(steps[i], t) || Reads(steps[i], d) || Writes(steps[i], d)) {
                blocked = true;
                break;
            }
        }
        if (blocked || i == size_t(-1) || steps[i].kind >= StepExp || Reads(steps[i], d))
            continue;
        // Nothing after the copy reads this value of t.
        for (size_t m = j + 1; m < steps.size() && !blocked; ++m) {
            if (Reads(steps[m], t))
                blocked = true;
            else if (Writes(steps[m], t))
                break;
        }
        if (blocked)
            continue;
        steps[i].dst = d;
        steps.erase(steps.begin() + ptrdiff_t(j));
        --j;
    }
}

// A colour or fog component last written by an elementwise or dot step is
// clamped by that step rather than by a pass of its own.
void Compiler::MarkClampingSteps()
{
    for (int slot : {int(OutD0), int(OutD1), int(OutFog)})
        for (int comp = 0; comp < (slot == OutFog ? 1 : 4); ++comp) {
            const int row = k.outputRow[slot][comp];
            if (row < 0)
                continue;
            for (size_t i = k.steps.size(); i-- > 0;) {
                Step& s = k.steps[i];
                if (s.dst != row) // (steps writing other rows leave dst at 0)
                    continue;
                if (s.kind < StepExp) {
                    s.clamp = true;
                    k.clampedInStep[slot][comp] = true;
                }
                break;
            }
        }
}

std::unique_ptr<const Compiled> Compiler::Finish(const ShaderProgram::Outputs* read)
{
    if (read)
        DropUnread(*read);
    ForwardCopies();
    MarkClampingSteps();
    k.rowCount = nextRow;
    return std::move(out);
}

} // namespace

void ShaderProgram::Compile(const Outputs* read)
{
    Compiler compiler;
    for (const Instruction& ins : code)
        compiler.Add(ins);
    compiled = compiler.Finish(read);
    if (std::unique_ptr<const StepCode> rows = StepCode::Generate(*compiled))
        stepCode = std::make_unique<StepCodes>(*compiled, std::move(rows));
}

} // namespace vshader
