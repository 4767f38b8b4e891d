#pragma once

// The vs_1_1 token format shared by the assembler, the validator and the
// tests' disassembler: opcodes, register types, and the bit fields of
// instruction, destination and source tokens (32-bit little-endian words).

#include <cstdint>
#include <string_view>

namespace vshader {

inline constexpr uint32_t kVersionToken = 0xFFFE0101u; // vs_1_1
inline constexpr uint32_t kEndToken = 0x0000FFFFu;
inline constexpr uint32_t kCommentOpcode = 0xFFFEu; // low 16 bits; words << 16

enum Opcode : uint16_t {
    OpNop = 0,
    OpMov = 1,
    OpAdd = 2,
    OpSub = 3,
    OpMad = 4,
    OpMul = 5,
    OpRcp = 6,
    OpRsq = 7,
    OpDp3 = 8,
    OpDp4 = 9,
    OpMin = 10,
    OpMax = 11,
    OpSlt = 12,
    OpSge = 13,
    OpExp = 14,
    OpLog = 15,
    OpLit = 16,
    OpDst = 17,
    OpFrc = 19,
    OpM4x4 = 20,
    OpM4x3 = 21,
    OpM3x4 = 22,
    OpM3x3 = 23,
    OpM3x2 = 24,
    OpDcl = 31,
    OpExpp = 78,
    OpLogp = 79,
    OpDef = 81,
};

// What a dcl statement says an input register carries (the vertex
// declaration's usage numbers).
enum Usage : uint8_t {
    UsagePosition = 0,
    UsageBlendWeight = 1,
    UsageBlendIndices = 2,
    UsageNormal = 3,
    UsagePointSize = 4,
    UsageTexCoord = 5,
    UsageTangent = 6,
    UsageBinormal = 7,
    UsageTessFactor = 8,
    UsagePositionT = 9,
    UsageColor = 10,
    UsageFog = 11,
    UsageDepth = 12,
    UsageSample = 13,
};

enum RegisterType : uint8_t {
    RegTemp = 0,     // r#
    RegInput = 1,    // v#
    RegConst = 2,    // c#
    RegAddress = 3,  // a0
    RegRastOut = 4,  // oPos 0, oFog 1, oPts 2
    RegAttrOut = 5,  // oD#
    RegTexCrdOut = 6 // oT#
};

// One arithmetic instruction of the language.
struct OpcodeInfo {
    std::string_view name;
    uint16_t opcode;
    int sources;      // source parameters after the destination (nop: no destination)
    bool scalar;      // the source is one replicated component
    int matrixRows;   // mNxM: registers read from the second source (0: none)
    uint8_t fullMask; // mNxM: the only destination mask allowed (0: any)
};

inline constexpr OpcodeInfo kOpcodes[] = {
    {"nop", OpNop, 0, false, 0, 0},     {"mov", OpMov, 1, false, 0, 0},
    {"add", OpAdd, 2, false, 0, 0},     {"sub", OpSub, 2, false, 0, 0},
    {"mad", OpMad, 3, false, 0, 0},     {"mul", OpMul, 2, false, 0, 0},
    {"rcp", OpRcp, 1, true, 0, 0},      {"rsq", OpRsq, 1, true, 0, 0},
    {"dp3", OpDp3, 2, false, 0, 0},     {"dp4", OpDp4, 2, false, 0, 0},
    {"min", OpMin, 2, false, 0, 0},     {"max", OpMax, 2, false, 0, 0},
    {"slt", OpSlt, 2, false, 0, 0},     {"sge", OpSge, 2, false, 0, 0},
    {"exp", OpExp, 1, true, 0, 0},      {"log", OpLog, 1, true, 0, 0},
    {"lit", OpLit, 1, false, 0, 0},     {"dst", OpDst, 2, false, 0, 0},
    {"frc", OpFrc, 1, false, 0, 0},     {"m4x4", OpM4x4, 2, false, 4, 0xF},
    {"m4x3", OpM4x3, 2, false, 3, 0x7}, {"m3x4", OpM3x4, 2, false, 4, 0xF},
    {"m3x3", OpM3x3, 2, false, 3, 0x7}, {"m3x2", OpM3x2, 2, false, 2, 0x3},
    {"expp", OpExpp, 1, true, 0, 0},    {"logp", OpLogp, 1, true, 0, 0},
};

inline const OpcodeInfo* FindOpcode(uint16_t opcode)
{
    for (const OpcodeInfo& info : kOpcodes)
        if (info.opcode == opcode)
            return &info;
    return nullptr;
}

inline const OpcodeInfo* FindOpcode(std::string_view name)
{
    for (const OpcodeInfo& info : kOpcodes)
        if (info.name == name)
            return &info;
    return nullptr;
}

// m4x4 and m4x3 take dot products of four components, m3xN of three.
inline bool IsMatrix4(uint16_t opcode)
{
    return opcode == OpM4x4 || opcode == OpM4x3;
}

// ---------------------------------------------------------------- parameters

inline constexpr uint32_t kParamBit = 0x80000000u;
inline constexpr uint32_t kRelativeBit = 1u << 13;
inline constexpr uint32_t kNegate = 1u; // source modifier
inline constexpr uint8_t kIdentitySwizzle = 0xE4;

inline uint32_t RegisterBits(RegisterType type, uint32_t number)
{
    uint32_t t = type;
    return kParamBit | (number & 0x7FF) | ((t & 0x18) << 8) | ((t & 0x7) << 28);
}

inline RegisterType TokenRegisterType(uint32_t token)
{
    return RegisterType(((token >> 28) & 0x7) | ((token >> 8) & 0x18));
}

inline uint32_t TokenRegisterNumber(uint32_t token)
{
    return token & 0x7FF;
}

// Destination: mask bits 16-19 (x = bit 16).
inline uint32_t DestinationToken(RegisterType type, uint32_t number, uint8_t mask)
{
    return RegisterBits(type, number) | (uint32_t(mask & 0xF) << 16);
}

inline uint8_t TokenMask(uint32_t token)
{
    return uint8_t((token >> 16) & 0xF);
}

// Source: swizzle bits 16-23 (two bits per channel, x lowest), modifier 24-27.
inline uint32_t SourceToken(RegisterType type, uint32_t number, uint8_t swizzle, bool negate,
                            bool relative)
{
    return RegisterBits(type, number) | (uint32_t(swizzle) << 16) | (negate ? 1u << 24 : 0u) |
           (relative ? kRelativeBit : 0u);
}

inline uint8_t TokenSwizzle(uint32_t token)
{
    return uint8_t((token >> 16) & 0xFF);
}

inline uint32_t TokenModifier(uint32_t token)
{
    return (token >> 24) & 0xF;
}

// dcl usage token: usage bits 0-4, usage index bits 16-19.
inline uint32_t UsageToken(uint8_t usage, uint8_t index)
{
    return kParamBit | (usage & 0x1Fu) | (uint32_t(index & 0xF) << 16);
}

} // namespace vshader
