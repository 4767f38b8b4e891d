/*
 * Turns a vs_1_1 token stream into a checked program that is ready to run, or into an error
 * message that names a word of the stream. Create checks the version word, then lets a Decoder
 * walk the statements, with its Reader holding the position and the first error. Each statement is
 * validated before it is stored, and later statements are checked against what earlier ones
 * declared, so decoding must go in stream order. Once the end token is reached, Plan derives which
 * input components are read, and Compile follows it. A refused stream yields no program at all,
 * since the half-filled one is dropped with the decoder's result.
 */
#include "vshader/ProgramCode.h"
#include "vshader/ShaderCode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vshader {

namespace {

// Errors name the word being examined: the last one read, or the first one
// missing when the stream ends too early.
struct Reader {
    const uint32_t* tokens;
    size_t maxWords;
    size_t pos = 0; // next word
    size_t at = 0;  // word being examined
    std::string error;

    // Keeps the first message if it is called again, and returns false so that callers can report
    // and stop in a single return statement.
    bool Fail(const std::string& what)
    {
        if (error.empty())
            error = "word " + std::to_string(at) + ": " + what;
        return false;
    }
    bool Next(uint32_t* word, const char* what)
    {
        // Moves before the bounds check, so a stream that is too short reports the index just past
        // its end: with maxWords 5 and pos 5 the message says word 5.
        at = pos;
        if (pos >= maxWords)
            return Fail(std::string("stream ends inside ") + what);
        *word = tokens[pos++];
        return true;
    }
};

// Supplies register names for error text. The type comes straight from token bits and may match no
// case, which is why there is a fallback after the switch.
const char* TypeName(RegisterType type)
{
    switch (type) {
    case RegTemp:
        return "r";
    case RegInput:
        return "v";
    case RegConst:
        return "c";
    case RegAddress:
        return "a";
    case RegRastOut:
        return "rasterizer output";
    case RegAttrOut:
        return "oD";
    case RegTexCrdOut:
        return "oT";
    }
    return "unknown";
}

// Maps a destination register to its index in outputMask, or to -1 for registers that are not
// outputs, such as r# and a0. Rasterizer registers use their number directly, so OutPos, OutFog
// and OutPts must keep the values 0, 1 and 2. The index is not checked here; Destination has
// already limited it.
int OutputSlotOf(RegisterType type, int index)
{
    switch (type) {
    case RegRastOut:
        return index; // oPos, oFog, oPts
    case RegAttrOut:
        return OutD0 + index;
    case RegTexCrdOut:
        return OutT0 + index;
    default:
        return -1;
    }
}

} // namespace

ShaderProgram::ShaderProgram() = default;
ShaderProgram::~ShaderProgram() = default;

// Linear search that gives -1 when nothing matches. At most one entry can match, because
// Declaration uses this same lookup to refuse a repeated usage and index pair.
int ShaderProgram::InputRegister(uint8_t usage, uint8_t usageIndex) const
{
    for (const Input& input : inputs)
        if (input.usage == usage && input.usageIndex == usageIndex)
            return input.reg;
    return -1;
}

// Reads a token stream into a program, one statement at a time. Each step
// returns false with `in.error` set when it refuses the stream.
struct ShaderProgram::Decoder {
    ShaderProgram& program;
    Reader in;
    // Indexed by v# number. Declaration sets an entry, and Source and MatrixRows refuse reads of
    // registers whose entry is still false, so a dcl has to come before the read.
    bool declared[kInputRegisters] = {};
    // Set by the first known opcode other than dcl and def, nop included; from then on dcl is
    // refused while def is still accepted.
    bool arithmeticSeen = false;

    // Every statement after the version token, up to the end token.
    bool Statements();
    bool Comment(uint32_t token);
    bool Declaration(uint32_t token, size_t tokenPos);
    bool Definition(uint32_t token);
    bool Arithmetic(uint32_t token, size_t tokenPos);
    bool Destination(const OpcodeInfo& info, Instruction* ins);
    bool Source(Instruction::Source* src, bool allowSwizzle);
    bool MatrixRows(const OpcodeInfo& info, Instruction* ins);
    void NoteOutput(const Instruction& ins);
};

bool ShaderProgram::Decoder::Statements()
{
    for (;;) {
        uint32_t token = 0;
        if (!in.Next(&token, "the program (no end token)"))
            return false;
        // Compared as a whole word, and ahead of the opcode tests, so words after the end token
        // are never looked at.
        if (token == kEndToken)
            return true;
        // Must come before the test for unused bits below: a comment keeps its length in bits
        // 16-30, which that test would reject.
        if ((token & 0xFFFFu) == kCommentOpcode) {
            if (!Comment(token))
                return false;
            continue;
        }
        const size_t tokenPos = in.pos - 1;
        // Leaves bits 24-27, the length field, and the 16 opcode bits; bits 16-23 and 28-31 must
        // be zero.
        if (token & 0xF0FF0000u) {
            in.at = tokenPos;
            return in.Fail("instruction token has bits set that vs_1_1 does not use");
        }
        const uint16_t opcode = uint16_t(token & 0xFFFFu);
        const bool read = opcode == OpDcl   ? Declaration(token, tokenPos)
                          : opcode == OpDef ? Definition(token)
                                            : Arithmetic(token, tokenPos);
        if (!read)
            return false;
    }
}

// A comment block: its length in bits 16-30, then that many words skipped.
bool ShaderProgram::Decoder::Comment(uint32_t token)
{
    const size_t words = (token >> 16) & 0x7FFFu;
    if (token & 0x80000000u)
        return in.Fail("bad comment token");
    // Subtracting cannot wrap, because pos never exceeds maxWords. With 10 words and pos 8, a
    // comment of 2 words fits and one of 3 is refused.
    if (words > in.maxWords - in.pos) {
        in.at = in.maxWords;
        return in.Fail("stream ends inside a comment");
    }
    in.pos += words;
    return true;
}

// dcl: a usage token and the input register it describes.
bool ShaderProgram::Decoder::Declaration(uint32_t token, size_t tokenPos)
{
    if (arithmeticSeen) {
        in.at = tokenPos;
        return in.Fail("dcl after the first instruction");
    }
    const uint32_t lengthField = (token >> 24) & 0xF;
    uint32_t usageToken = 0, dst = 0;
    if (!in.Next(&usageToken, "dcl") || !in.Next(&dst, "dcl"))
        return false;
    // A length of 0 is accepted as unspecified; otherwise it must count the words after the
    // instruction token, here two. The same rule holds for def and for arithmetic instructions.
    if (lengthField != 0 && lengthField != 2)
        return in.Fail("dcl has a wrong length");
    // Besides the marker bit, only bits 0-4 (usage) and 16-19 (usage index) may be set.
    if (!(usageToken & kParamBit) || (usageToken & 0x7FF0FFE0u))
        return in.Fail("bad dcl usage token");
    const uint8_t usage = uint8_t(usageToken & 0x1F);
    const uint8_t usageIndex = uint8_t((usageToken >> 16) & 0xF);
    if (usage > UsageSample)
        return in.Fail("unknown dcl usage " + std::to_string(usage));
    if (!(dst & kParamBit) || TokenRegisterType(dst) != RegInput || (dst & 0x0FF0E000u) != 0)
        return in.Fail("dcl must name an input register v#");
    const int reg = int(TokenRegisterNumber(dst));
    if (reg >= kInputRegisters)
        return in.Fail("v" + std::to_string(reg) + " is out of range");
    // The mask only has to be non-empty. It is not stored, as Plan finds the components from the
    // actual reads.
    if (TokenMask(dst) == 0)
        return in.Fail("dcl with an empty mask");
    if (declared[reg])
        return in.Fail("v" + std::to_string(reg) + " is declared twice");
    // Two registers with the same usage and index would make InputRegister ambiguous.
    if (program.InputRegister(usage, usageIndex) >= 0)
        return in.Fail("usage " + std::to_string(usage) + " index " + std::to_string(usageIndex) +
                       " is declared twice");
    declared[reg] = true;
    program.inputs.push_back({usage, usageIndex, reg});
    return true;
}

// def: a constant register and four float words; a later def of the same
// register replaces the earlier values.
bool ShaderProgram::Decoder::Definition(uint32_t token)
{
    const uint32_t lengthField = (token >> 24) & 0xF;
    uint32_t dst = 0;
    if (!in.Next(&dst, "def"))
        return false;
    if (lengthField != 0 && lengthField != 5)
        return in.Fail("def has a wrong length");
    // The range test runs on the unsigned number, before it is converted to int, and a def through
    // a0 is refused because its target has to be fixed.
    if (!(dst & kParamBit) || TokenRegisterType(dst) != RegConst ||
        TokenRegisterNumber(dst) >= uint32_t(kConstantRegisters) || (dst & kRelativeBit))
        return in.Fail("def must name a constant register c0-c255");
    // Collected locally first, so the program's lists change only when all four words are present.
    float values[4];
    for (float& v : values) {
        uint32_t bits = 0;
        if (!in.Next(&bits, "def"))
            return false;
        // Copies the bit pattern as it stands; converting the integer's value would give a
        // different float.
        std::memcpy(&v, &bits, 4);
    }
    const int reg = int(TokenRegisterNumber(dst));
    // definedRegister and defined run in parallel: the register at position i owns floats 4i to
    // 4i+3. Redefining the register at position 2 overwrites floats 8 to 11, and a new register
    // appends to both lists.
    std::vector<int>& registers = program.definedRegister;
    auto found = std::find(registers.begin(), registers.end(), reg);
    if (found != registers.end()) {
        size_t at = size_t(found - registers.begin());
        std::copy(values, values + 4, program.defined.begin() + long(at * 4));
    } else {
        registers.push_back(reg);
        program.defined.insert(program.defined.end(), values, values + 4);
    }
    return true;
}

// An arithmetic instruction: its destination, its sources and, for a matrix
// macro, the registers of its matrix; nop is checked and dropped.
bool ShaderProgram::Decoder::Arithmetic(uint32_t token, size_t tokenPos)
{
    const uint16_t opcode = uint16_t(token & 0xFFFFu);
    const uint32_t lengthField = (token >> 24) & 0xF;
    const OpcodeInfo* info = FindOpcode(opcode);
    if (!info) {
        in.at = tokenPos;
        return in.Fail("unknown opcode " + std::to_string(opcode));
    }
    arithmeticSeen = true;
    // Returns before any parameter is read, so nop takes no further words and adds nothing to the
    // code.
    if (opcode == OpNop)
        return lengthField == 0 || in.Fail("nop has a wrong length");
    // Destination plus sources: an instruction with two sources must give 3, or 0.
    if (lengthField != 0 && lengthField != uint32_t(info->sources + 1))
        return in.Fail(std::string(info->name) + " has a wrong length");

    Instruction ins;
    // Set before Destination runs, because the a0 and frc rules there look at the opcode.
    ins.opcode = opcode;
    if (!Destination(*info, &ins))
        return false;
    ins.sourceCount = info->sources;
    for (int s = 0; s < info->sources; ++s) {
        // The second source of a matrix macro names the first row of the matrix, so it must be a
        // plain register.
        const bool isMatrix = info->matrixRows > 0 && s == 1;
        if (!Source(&ins.source[s], !isMatrix))
            return false;
    }
    // Needs the destination and both sources already filled in, since it builds the rows from
    // source 1 and compares source 0 with the destination.
    if (info->matrixRows && !MatrixRows(*info, &ins))
        return false;
    // Reached only after every check has passed, so the output masks and the code list describe
    // the same instructions.
    NoteOutput(ins);
    program.code.push_back(ins);
    return true;
}

// Reads and checks the destination parameter of `ins`.
bool ShaderProgram::Decoder::Destination(const OpcodeInfo& info, Instruction* ins)
{
    uint32_t dst = 0;
    if (!in.Next(&dst, "an instruction"))
        return false;
    // Bits 13-15 and 20-27 must be clear, which also rules out relative addressing and result
    // modifiers on a destination.
    if (!(dst & kParamBit) || (dst & 0x0FF0E000u) != 0)
        return in.Fail("bad destination parameter token");
    ins->dstType = TokenRegisterType(dst);
    ins->dstIndex = int(TokenRegisterNumber(dst));
    ins->mask = TokenMask(dst);
    if (ins->mask == 0)
        return in.Fail("empty write mask");
    // Exclusive upper bound for the register number. NoteOutput relies on it to stay inside
    // outputMask and texCoord.
    int limit = 0;
    switch (ins->dstType) {
    case RegTemp:
        limit = kTempRegisters;
        break;
    case RegAddress:
        limit = 1;
        break;
    case RegRastOut:
        limit = 3;
        break;
    case RegAttrOut:
        limit = 2;
        break;
    case RegTexCrdOut:
        limit = kTexCoordOutputs;
        break;
    default:
        return in.Fail(std::string("register type ") + TypeName(ins->dstType) +
                       " cannot be written");
    }
    if (ins->dstIndex >= limit)
        return in.Fail(std::string("destination ") + TypeName(ins->dstType) +
                       std::to_string(ins->dstIndex) + " is out of range");
    // Mask bit 0 is x, bit 1 is y, bit 2 is z and bit 3 is w, so 0x1 means .x alone.
    if (ins->dstType == RegAddress && (ins->opcode != OpMov || ins->mask != 0x1))
        return in.Fail("a0 can only be written by mov a0.x");
    if (ins->opcode == OpFrc && ins->mask != 0x2 && ins->mask != 0x3)
        return in.Fail("frc writes only .y or .xy");
    // A fullMask of zero means that the opcode puts no demand on the mask.
    if (info.fullMask && ins->mask != info.fullMask)
        return in.Fail(std::string(info.name) + " has a wrong write mask");
    return true;
}

// Reads and checks one source parameter.
bool ShaderProgram::Decoder::Source(Instruction::Source* src, bool allowSwizzle)
{
    uint32_t t = 0;
    if (!in.Next(&t, "an instruction"))
        return false;
    if (!(t & kParamBit) || (t & 0x0000C000u))
        return in.Fail("bad source parameter token");
    const RegisterType type = TokenRegisterType(t);
    const int number = int(TokenRegisterNumber(t));
    const uint32_t modifier = TokenModifier(t);
    const bool relative = (t & kRelativeBit) != 0;
    if (modifier > kNegate)
        return in.Fail("source modifier " + std::to_string(modifier) + " is not allowed in vs_1_1");
    switch (type) {
    case RegTemp:
        if (number >= kTempRegisters)
            return in.Fail("r" + std::to_string(number) + " is out of range");
        break;
    case RegInput:
        if (number >= kInputRegisters)
            return in.Fail("v" + std::to_string(number) + " is out of range");
        // The range check above must come first, as number indexes the declared array.
        if (!declared[number])
            return in.Fail("v" + std::to_string(number) + " is read but not declared");
        break;
    case RegConst:
        if (number >= kConstantRegisters)
            return in.Fail("c" + std::to_string(number) + " is out of range");
        break;
    default:
        return in.Fail(std::string("register type ") + TypeName(type) + " cannot be a source");
    }
    // MatrixRows depends on this: a relative operand there is known to be a constant, so its input
    // rows always get the range check.
    if (relative && type != RegConst)
        return in.Fail("only constant registers can be addressed through a0");
    const uint8_t swizzle = TokenSwizzle(t);
    if (!allowSwizzle && (swizzle != kIdentitySwizzle || modifier != 0))
        return in.Fail("the matrix operand takes no swizzle or negation");
    src->type = type;
    src->index = number;
    // Two bits per channel, lowest channel first. A swizzle byte of 0x1B gives 3, 2, 1, 0, which
    // is .wzyx.
    for (int k = 0; k < 4; ++k)
        src->swizzle[k] = uint8_t((swizzle >> (2 * k)) & 3);
    src->negate = modifier == kNegate;
    src->relative = relative;
    if (relative)
        program.usesRelative = true;
    return true;
}

// A matrix macro reads its second source and the registers after it as the
// rows of its matrix: all of them must exist (and be declared), and the
// destination must not be the vector it multiplies.
bool ShaderProgram::Decoder::MatrixRows(const OpcodeInfo& info, Instruction* ins)
{
    const Instruction::Source& m = ins->source[1];
    const int count = m.type == RegTemp    ? kTempRegisters
                      : m.type == RegInput ? kInputRegisters
                                           : kConstantRegisters;
    // The last row is index + matrixRows - 1: four rows starting at c252 end at c255 and pass,
    // while c253 is refused. A relative index depends on a0, so its range cannot be decided here.
    if (!m.relative && m.index + info.matrixRows > count)
        return in.Fail(std::string(info.name) + " reads past the last register");
    ins->matrixRows = info.matrixRows;
    for (int k = 0; k < info.matrixRows; ++k) {
        // Each row copies the operand, relative flag included, and then moves its own index on by
        // k.
        ins->row[k] = m;
        ins->row[k].index = m.index + k;
        if (m.type == RegInput && !declared[m.index + k])
            return in.Fail("v" + std::to_string(m.index + k) + " is read but not declared");
    }
    const Instruction::Source& v = ins->source[0];
    // Compares type and number, not the mask. A match is possible only for r#, the one register
    // type that can be both written and read.
    if (v.type == ins->dstType && v.index == ins->dstIndex)
        return in.Fail(std::string(info.name) + " destination must differ from its source");
    return true;
}

// Which output registers and components the program writes.
void ShaderProgram::Decoder::NoteOutput(const Instruction& ins)
{
    const int slot = OutputSlotOf(ins.dstType, ins.dstIndex);
    // Masks accumulate over the program: a write to .xy followed by one to .z leaves 0x7. Slot -1,
    // from r# and a0, records nothing.
    if (slot >= 0)
        program.outputMask[slot] |= ins.mask;
    Outputs& writes = program.writes;
    if (slot == OutPos)
        writes.position = true;
    else if (slot == OutFog)
        writes.fog = true;
    else if (slot == OutPts)
        writes.pointSize = true;
    else if (slot == OutD0)
        writes.diffuse = true;
    else if (slot == OutD1)
        writes.specular = true;
    else if (slot >= OutT0)
        writes.texCoord[slot - OutT0] = true;
}

// Returns null on refusal and fills `error` if it is given; on success `error` is left untouched.
// `read` is handed on to Compile unchanged.
std::unique_ptr<ShaderProgram> ShaderProgram::Create(const uint32_t* tokens, size_t maxWords,
                                                     std::string* error, const Outputs* read)
{
    // The byte size stands in for the number of entries, which supposes one byte of mask per
    // output slot.
    static_assert(sizeof(ShaderProgram::outputMask) == OutCount);
    auto fail = [&](const std::string& what) -> std::unique_ptr<ShaderProgram> {
        if (error)
            *error = what;
        return nullptr;
    };
    if (!tokens || maxWords == 0)
        return fail("no shader tokens");
    if (tokens[0] != kVersionToken) {
        char text[80];
        std::snprintf(text, sizeof text, "version token 0x%08X is not vs_1_1 (0xFFFE0101)",
                      tokens[0]);
        return fail(text);
    }

    std::unique_ptr<ShaderProgram> program(new ShaderProgram());
    // Reading starts at word 1 because the version token is already checked, yet positions in
    // messages still count from the start of the stream.
    Decoder decoder{*program, Reader{tokens, maxWords, 1, 0, {}}};
    if (!decoder.Statements())
        return fail(decoder.in.error);
    // Plan walks the finished code list, so it can run only after the whole stream has been
    // decoded.
    program->Plan();
    program->Compile(read);
    // The position is now just past the end token, so the count covers the version and end tokens
    // and any comments: version, nop, end gives 3.
    program->tokenCount = decoder.in.pos;
    return program;
}

namespace {

// The swizzle slots (channels) of source `s` that an instruction consumes.
uint8_t SlotsUsed(const ShaderProgram::Instruction& ins, int s)
{
    switch (ins.opcode) {
    case OpDp3:
        return 0x7;
    case OpDp4:
        return 0xF;
    case OpRcp:
    case OpRsq:
    case OpExp:
    case OpLog:
    case OpLogp:
    case OpExpp:
        return 0x1;
    case OpLit:
        return 0xB;
    case OpDst:
        return s == 0 ? 0x6 : 0xA;
    case OpM4x4:
    case OpM4x3:
        return 0xF;
    case OpM3x4:
    case OpM3x3:
    case OpM3x2:
        return 0x7;
    default:
        return ins.mask; // per channel
    }
}

} // namespace

// Works out which input components are read.
void ShaderProgram::Plan()
{
    auto noteRead = [&](const Instruction::Source& src, uint8_t components) {
        if (src.type == RegInput)
            inputRead[src.index] |= components;
    };
    for (const Instruction& ins : code) {
        for (int s = 0; s < ins.sourceCount; ++s) {
            const Instruction::Source& src = ins.source[s];
            // The matrix operand is also row 0, so the row loop below accounts for it.
            if (s == 1 && ins.matrixRows)
                continue;
            const uint8_t slots = SlotsUsed(ins, s);
            uint8_t components = 0;
            // Translates slots into components through the swizzle. For a write to .xy, slots 0x3,
            // from a source swizzled .wzyx, slot 0 picks w and slot 1 picks z, giving 0xC.
            for (int k = 0; k < 4; ++k)
                if (slots & (1 << k))
                    components |= uint8_t(1u << src.swizzle[k]);
            noteRead(src, components);
        }
        // Runs zero times for instructions that are not matrix macros. Rows carry no swizzle, so
        // their components are simply the first four or the first three.
        for (int j = 0; j < ins.matrixRows; ++j)
            noteRead(ins.row[j], IsMatrix4(ins.opcode) ? 0xF : 0x7);
    }
}

} // namespace vshader
