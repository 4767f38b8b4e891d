#pragma once

// The decoded instruction list of a ShaderProgram, shared by the validator
// (ShaderProgram.cpp) and the interpreter (ShaderExecute.cpp).

#include "vshader/ShaderProgram.h"
#include "vshader/Tokens.h"

#include <vector>

namespace vshader {

struct ShaderProgram::Instruction {
    struct Source {
        RegisterType type = RegTemp;
        int index = 0; // register number (relative: offset added to a0.x)
        uint8_t swizzle[4] = {0, 1, 2, 3};
        bool negate = false;
        bool relative = false; // c[a0.x + index]
    };

    uint16_t opcode = OpNop;
    RegisterType dstType = RegTemp;
    int dstIndex = 0;
    uint8_t mask = 0xF;
    int sourceCount = 0;
    Source source[3];
    // mNxM: the registers src1, src1 + 1, ... as separate identity sources.
    int matrixRows = 0;
    Source row[4];
};

// Output registers, numbered as the interpreter keeps them.
enum OutputSlot : int {
    OutPos = 0,
    OutFog = 1,
    OutPts = 2,
    OutD0 = 3,
    OutD1 = 4,
    OutT0 = 5,
    OutCount = 13
};

// The compiled form the interpreter runs. Every register component the
// program touches is a numbered row of one float per vertex of a group; an
// instruction becomes one step per destination component (a dot product or a
// scalar function: one step and copies), each reading rows or constant
// scalars fixed when the program is created. Negated and relative sources are
// first materialised into scratch rows by steps of their own.
struct ShaderProgram::Step {
    uint8_t kind = 0;      // StepKind, plus the constant-operand bits of its family
    uint8_t component = 0; // gather: the component read
    bool negate = false;   // gather: negate what is read
    int16_t offset = 0;    // gather: register offset added to a0.x
    uint16_t dst = 0;      // row written
    bool clamp = false;    // elementwise and dot steps: the result clamped to [0, 1]
    // Rows or constant scalars read; lit, expp and dst: src[4..7] are the
    // four rows written.
    uint16_t src[8] = {};
};

struct ShaderProgram::Compiled {
    // A constant scalar: component of register, negated or not.
    struct Constant {
        int reg = 0;
        uint8_t component = 0;
        bool negate = false;
    };
    // An input or output register component and its row.
    struct Binding {
        uint16_t row = 0;
        uint8_t reg = 0; // v register, or output slot (OutputSlot)
        uint8_t component = 0;
    };
    std::vector<Step> steps;
    std::vector<Constant> constants;
    std::vector<Binding> inputs;
    std::vector<Binding> outputs;
    std::vector<uint16_t> clearRows;     // temporaries read before written: 0 in every group
    int16_t outputRow[OutCount][4] = {}; // row of each output component, or -1
    // Colour and fog components whose last writing step clamps them already.
    bool clampedInStep[OutCount][4] = {};
    int rowCount = 0;
};

// Fixed rows; the rest are given out as the program is compiled.
inline constexpr int kRowZero = 0;    // all 0 (missing input components)
inline constexpr int kRowOne = 1;     // all 1
inline constexpr int kRowAddress = 2; // a0.x per lane, as int32
inline constexpr int kRowScratch = 3; // kScratchRows rows of working space per instruction
inline constexpr int kScratchRows = 32;
inline constexpr int kRowFirstFree = kRowScratch + kScratchRows;

// Step kinds. An elementwise family takes 8 kinds: bit 0, 1 and 2 say that
// source 0, 1 or 2 is a constant scalar rather than a row.
enum StepKind : uint8_t {
    StepMov = 0,
    StepNeg = 8,
    StepAdd = 16,
    StepSub = 24,
    StepMul = 32,
    StepMad = 40,
    StepMin = 48,
    StepMax = 56,
    StepSlt = 64,
    StepSge = 72,
    StepFrc = 80,
    StepRcp = 88,
    StepRsq = 96,
    StepDp3 = 104, // bit 0: every a component constant, bit 1: every b component
    StepDp4 = 112,
    StepExp = 120, // the rest read rows only
    StepLog,
    StepExpp,
    StepLit,
    StepDst,
    StepGather,
    StepSetAddress,
};

} // namespace vshader
