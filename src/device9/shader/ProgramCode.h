#pragma once

// The decoded instruction list of a ShaderProgram, shared by the validator
// (ShaderProgram.cpp) and the interpreter (ShaderExecute.cpp).

#include "device9/shader/ShaderProgram.h"
#include "device9/shader/Tokens.h"

namespace device9 {

struct ShaderProgram::Instruction {
    struct Source {
        shader::RegisterType type = shader::RegTemp;
        int index = 0; // register number (relative: offset added to a0.x)
        uint8_t swizzle[4] = {0, 1, 2, 3};
        bool negate = false;
        bool relative = false; // c[a0.x + index]
        int constantSlot = -1; // non-relative constant: its place in constantsRead
        // Row of the register file each swizzled component reads (not for
        // relative sources).
        int16_t rowOf[4] = {};
    };

    uint16_t opcode = shader::OpNop;
    shader::RegisterType dstType = shader::RegTemp;
    int dstIndex = 0;
    uint8_t mask = 0xF;
    int sourceCount = 0;
    Source source[3];
    // mNxM: the registers src1, src1 + 1, ... as separate identity sources.
    int matrixRows = 0;
    Source row[4];
    int16_t dstRow = 0; // row of the destination's x component (y, z, w follow)
};

// Output registers in the interpreter's register file.
enum OutputSlot : int {
    OutPos = 0,
    OutFog = 1,
    OutPts = 2,
    OutD0 = 3,
    OutD1 = 4,
    OutT0 = 5,
    OutCount = 13
};

// The interpreter's register file: rows of one component for a group of
// vertices, at fixed places so that every operand's rows are known when the
// program is created.
namespace shader {
inline constexpr int kRowZero = 0;    // all 0 (missing input components)
inline constexpr int kRowOne = 1;     // all 1
inline constexpr int kRowAddress = 2; // a0.x per lane, as int32
inline constexpr int kRowScratch = 3; // kScratchRowCount rows of working space
inline constexpr int kScratchRowCount = 32;
inline constexpr int kRowTemps = kRowScratch + kScratchRowCount; // r0.x ... r11.w
inline constexpr int kRowOutputs = kRowTemps + ShaderProgram::kTempRegisters * 4;
inline constexpr int kRowInputs = kRowOutputs + OutCount * 4; // v0.x ... v15.w
inline constexpr int kRowBroadcast = kRowInputs + ShaderProgram::kInputRegisters * 4;
} // namespace shader

} // namespace device9
