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
    bool aliased = false; // the destination is also read: compute into scratch first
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

} // namespace device9
