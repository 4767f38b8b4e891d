#include "vshader/ProgramCode.h"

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

    bool Fail(const std::string& what)
    {
        if (error.empty())
            error = "word " + std::to_string(at) + ": " + what;
        return false;
    }
    bool Next(uint32_t* word, const char* what)
    {
        at = pos;
        if (pos >= maxWords)
            return Fail(std::string("stream ends inside ") + what);
        *word = tokens[pos++];
        return true;
    }
};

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

int ShaderProgram::InputRegister(uint8_t usage, uint8_t usageIndex) const
{
    for (const Input& input : inputs)
        if (input.usage == usage && input.usageIndex == usageIndex)
            return input.reg;
    return -1;
}

std::unique_ptr<ShaderProgram> ShaderProgram::Create(const uint32_t* tokens, size_t maxWords,
                                                     std::string* error)
{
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
    Reader in{tokens, maxWords, 0, 0, {}};
    in.pos = 1;
    bool declared[kInputRegisters] = {};
    bool arithmeticSeen = false;
    bool ended = false;

    // Reads and checks one source parameter.
    auto readSource = [&](Instruction::Source* src, bool allowSwizzle) -> bool {
        uint32_t t;
        if (!in.Next(&t, "an instruction"))
            return false;
        if (!(t & kParamBit) || (t & 0x0000C000u))
            return in.Fail("bad source parameter token");
        RegisterType type = TokenRegisterType(t);
        int number = int(TokenRegisterNumber(t));
        uint32_t modifier = TokenModifier(t);
        bool relative = (t & kRelativeBit) != 0;
        if (modifier > kNegate)
            return in.Fail("source modifier " + std::to_string(modifier) +
                           " is not allowed in vs_1_1");
        switch (type) {
        case RegTemp:
            if (number >= kTempRegisters)
                return in.Fail("r" + std::to_string(number) + " is out of range");
            break;
        case RegInput:
            if (number >= kInputRegisters)
                return in.Fail("v" + std::to_string(number) + " is out of range");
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
        if (relative && type != RegConst)
            return in.Fail("only constant registers can be addressed through a0");
        uint8_t swizzle = TokenSwizzle(t);
        if (!allowSwizzle && (swizzle != kIdentitySwizzle || modifier != 0))
            return in.Fail("the matrix operand takes no swizzle or negation");
        src->type = type;
        src->index = number;
        for (int k = 0; k < 4; ++k)
            src->swizzle[k] = uint8_t((swizzle >> (2 * k)) & 3);
        src->negate = modifier == kNegate;
        src->relative = relative;
        if (relative)
            program->usesRelative = true;
        return true;
    };

    while (!ended) {
        uint32_t token;
        if (!in.Next(&token, "the program (no end token)"))
            return fail(in.error);
        if (token == kEndToken) {
            ended = true;
            break;
        }
        if ((token & 0xFFFFu) == kCommentOpcode) {
            size_t words = (token >> 16) & 0x7FFFu;
            if (token & 0x80000000u) {
                in.Fail("bad comment token");
                return fail(in.error);
            }
            if (words > in.maxWords - in.pos) {
                in.at = in.maxWords;
                in.Fail("stream ends inside a comment");
                return fail(in.error);
            }
            in.pos += words;
            continue;
        }
        size_t tokenPos = in.pos - 1;
        uint16_t opcode = uint16_t(token & 0xFFFFu);
        if (token & 0xF0FF0000u) {
            in.at = tokenPos;
            in.Fail("instruction token has bits set that vs_1_1 does not use");
            return fail(in.error);
        }
        uint32_t lengthField = (token >> 24) & 0xF;

        if (opcode == OpDcl) {
            if (arithmeticSeen) {
                in.at = tokenPos;
                in.Fail("dcl after the first instruction");
                return fail(in.error);
            }
            uint32_t usageToken, dst;
            if (!in.Next(&usageToken, "dcl") || !in.Next(&dst, "dcl"))
                return fail(in.error);
            if (lengthField != 0 && lengthField != 2) {
                in.Fail("dcl has a wrong length");
                return fail(in.error);
            }
            if (!(usageToken & kParamBit) || (usageToken & 0x7FF0FFE0u)) {
                in.Fail("bad dcl usage token");
                return fail(in.error);
            }
            uint8_t usage = uint8_t(usageToken & 0x1F);
            uint8_t usageIndex = uint8_t((usageToken >> 16) & 0xF);
            if (usage > UsageSample) {
                in.Fail("unknown dcl usage " + std::to_string(usage));
                return fail(in.error);
            }
            if (!(dst & kParamBit) || TokenRegisterType(dst) != RegInput ||
                (dst & 0x0FF0E000u) != 0) {
                in.Fail("dcl must name an input register v#");
                return fail(in.error);
            }
            int reg = int(TokenRegisterNumber(dst));
            if (reg >= kInputRegisters) {
                in.Fail("v" + std::to_string(reg) + " is out of range");
                return fail(in.error);
            }
            if (TokenMask(dst) == 0) {
                in.Fail("dcl with an empty mask");
                return fail(in.error);
            }
            if (declared[reg]) {
                in.Fail("v" + std::to_string(reg) + " is declared twice");
                return fail(in.error);
            }
            if (program->InputRegister(usage, usageIndex) >= 0) {
                in.Fail("usage " + std::to_string(usage) + " index " + std::to_string(usageIndex) +
                        " is declared twice");
                return fail(in.error);
            }
            declared[reg] = true;
            program->inputs.push_back({usage, usageIndex, reg});
            continue;
        }

        if (opcode == OpDef) {
            uint32_t dst;
            if (!in.Next(&dst, "def"))
                return fail(in.error);
            if (lengthField != 0 && lengthField != 5) {
                in.Fail("def has a wrong length");
                return fail(in.error);
            }
            if (!(dst & kParamBit) || TokenRegisterType(dst) != RegConst ||
                TokenRegisterNumber(dst) >= uint32_t(kConstantRegisters) || (dst & kRelativeBit)) {
                in.Fail("def must name a constant register c0-c255");
                return fail(in.error);
            }
            float values[4];
            for (float& v : values) {
                uint32_t bits;
                if (!in.Next(&bits, "def"))
                    return fail(in.error);
                std::memcpy(&v, &bits, 4);
            }
            int reg = int(TokenRegisterNumber(dst));
            auto found =
                std::find(program->definedRegister.begin(), program->definedRegister.end(), reg);
            if (found != program->definedRegister.end()) {
                size_t at = size_t(found - program->definedRegister.begin());
                std::copy(values, values + 4, program->defined.begin() + long(at * 4));
            } else {
                program->definedRegister.push_back(reg);
                program->defined.insert(program->defined.end(), values, values + 4);
            }
            continue;
        }

        const OpcodeInfo* info = FindOpcode(opcode);
        if (!info) {
            in.at = tokenPos;
            in.Fail("unknown opcode " + std::to_string(opcode));
            return fail(in.error);
        }
        arithmeticSeen = true;
        Instruction ins;
        ins.opcode = opcode;
        if (opcode == OpNop) {
            if (lengthField != 0) {
                in.Fail("nop has a wrong length");
                return fail(in.error);
            }
            continue; // nothing to run
        }
        if (lengthField != 0 && lengthField != uint32_t(info->sources + 1)) {
            in.Fail(std::string(info->name) + " has a wrong length");
            return fail(in.error);
        }

        uint32_t dst;
        if (!in.Next(&dst, "an instruction"))
            return fail(in.error);
        if (!(dst & kParamBit) || (dst & 0x0FF0E000u) != 0) {
            in.Fail("bad destination parameter token");
            return fail(in.error);
        }
        ins.dstType = TokenRegisterType(dst);
        ins.dstIndex = int(TokenRegisterNumber(dst));
        ins.mask = TokenMask(dst);
        if (ins.mask == 0) {
            in.Fail("empty write mask");
            return fail(in.error);
        }
        int limit = 0;
        switch (ins.dstType) {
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
            in.Fail(std::string("register type ") + TypeName(ins.dstType) + " cannot be written");
            return fail(in.error);
        }
        if (ins.dstIndex >= limit) {
            in.Fail(std::string("destination ") + TypeName(ins.dstType) +
                    std::to_string(ins.dstIndex) + " is out of range");
            return fail(in.error);
        }
        if (ins.dstType == RegAddress && (opcode != OpMov || ins.mask != 0x1)) {
            in.Fail("a0 can only be written by mov a0.x");
            return fail(in.error);
        }
        if (opcode == OpFrc && ins.mask != 0x2 && ins.mask != 0x3) {
            in.Fail("frc writes only .y or .xy");
            return fail(in.error);
        }
        if (info->fullMask && ins.mask != info->fullMask) {
            in.Fail(std::string(info->name) + " has a wrong write mask");
            return fail(in.error);
        }

        ins.sourceCount = info->sources;
        for (int s = 0; s < info->sources; ++s) {
            bool isMatrix = info->matrixRows > 0 && s == 1;
            if (!readSource(&ins.source[s], !isMatrix))
                return fail(in.error);
        }
        if (info->matrixRows) {
            const Instruction::Source& m = ins.source[1];
            int count = m.type == RegTemp    ? kTempRegisters
                        : m.type == RegInput ? kInputRegisters
                                             : kConstantRegisters;
            if (!m.relative && m.index + info->matrixRows > count) {
                in.Fail(std::string(info->name) + " reads past the last register");
                return fail(in.error);
            }
            ins.matrixRows = info->matrixRows;
            for (int k = 0; k < info->matrixRows; ++k) {
                ins.row[k] = m;
                ins.row[k].index = m.index + k;
                if (m.type == RegInput && !declared[m.index + k]) {
                    in.Fail("v" + std::to_string(m.index + k) + " is read but not declared");
                    return fail(in.error);
                }
            }
            const Instruction::Source& v = ins.source[0];
            if (v.type == ins.dstType && v.index == ins.dstIndex) {
                in.Fail(std::string(info->name) + " destination must differ from its source");
                return fail(in.error);
            }
        }
        int slot = OutputSlotOf(ins.dstType, ins.dstIndex);
        if (slot >= 0)
            program->outputMask[slot] |= ins.mask;
        if (slot == OutPos)
            program->writes.position = true;
        else if (slot == OutFog)
            program->writes.fog = true;
        else if (slot == OutPts)
            program->writes.pointSize = true;
        else if (slot == OutD0)
            program->writes.diffuse = true;
        else if (slot == OutD1)
            program->writes.specular = true;
        else if (slot >= OutT0)
            program->writes.texCoord[slot - OutT0] = true;
        program->code.push_back(ins);
    }

    program->Plan();
    program->Compile();
    program->tokenCount = in.pos;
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
            if (s == 1 && ins.matrixRows)
                continue;
            const uint8_t slots = SlotsUsed(ins, s);
            uint8_t components = 0;
            for (int k = 0; k < 4; ++k)
                if (slots & (1 << k))
                    components |= uint8_t(1u << src.swizzle[k]);
            noteRead(src, components);
        }
        for (int j = 0; j < ins.matrixRows; ++j)
            noteRead(ins.row[j], IsMatrix4(ins.opcode) ? 0xF : 0x7);
    }
}

} // namespace vshader
