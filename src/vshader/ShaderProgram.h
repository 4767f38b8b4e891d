#pragma once

// A validated vs_1_1 vertex program and its batch interpreter.
//
// Create checks a token stream (version token 0xFFFE0101, dcl and def
// statements, arithmetic instructions, comment blocks, end token 0x0000FFFF)
// and turns it into a list of decoded instructions. Execute runs that list
// over a batch of vertices held in structure-of-arrays form: it dispatches once
// per instruction for a whole group of vertices and computes the group with
// SIMD arithmetic, so the cost per vertex is a few vector operations per
// instruction.
//
// Library: quillmoor_vshader (src/vshader), which depends on nothing of
// ours. The program is immutable after Create; Execute is const and keeps
// its working registers in a register file of the calling thread, so one
// program may run on several threads at once.
//
// Create also compiles the instruction list into steps over single register
// components with every operand resolved (ProgramCode.h); Execute runs them
// over groups of up to 512 vertices, step by step over the group, or as
// machine code made from the steps that runs them all for eight vertices at
// a time (ShaderCode.h).
//
// Semantics where the language leaves a choice: a scalar instruction (rcp,
// rsq, exp, log, logp, expp) whose source has no replicate swizzle reads the
// swizzle's first (x) slot; a0.x takes the nearest integer of its float,
// limited to -4096..4096 (an infinity gives the end of that range, NaN gives
// 0); a temporary read before any write reads 0, as does a0 read before written;
// rcp and rsq of 0 give FLT_MAX, log and logp of 0 give -FLT_MAX.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vshader {

class StepCodes;

class ShaderProgram {
public:
    static constexpr int kInputRegisters = 16;     // v0-v15
    static constexpr int kTempRegisters = 12;      // r0-r11
    static constexpr int kConstantRegisters = 256; // c0-c255 may be named
    static constexpr int kTexCoordOutputs = 8;     // oT0-oT7

    // One dcl statement: input register v`reg` carries the vertex element of
    // this usage (a Usage value, Tokens.h) and usage index.
    struct Input {
        uint8_t usage = 0;
        uint8_t usageIndex = 0;
        int reg = 0;
    };

    // Output registers the program writes (in any instruction, any mask).
    struct Outputs {
        bool position = false;  // oPos
        bool diffuse = false;   // oD0
        bool specular = false;  // oD1
        bool fog = false;       // oFog
        bool pointSize = false; // oPts
        bool texCoord[kTexCoordOutputs] = {};
    };

    // One batch of `count` vertices in structure-of-arrays form.
    //
    // Inputs: input[r][k] points at component k (x, y, z, w) of register v`r`
    // for the first vertex; vertex i reads input[r][k][i * inputStride[r]]
    // (a stride of 1 is plain structure of arrays; a stride of 7 reads one
    // float component of interleaved 28-byte records in place). A null
    // component reads 0 for x, y, z and 1 for w, as does every component of a
    // declared register with no element.
    //
    // Constants: `constants` holds `constantCount` float4 registers (c0 first,
    // as SetVertexShaderConstantF left them); registers at or past
    // constantCount, and relative reads outside 0-255, read 0. The program's
    // own def statements override these registers for its run.
    //
    // Outputs: each non-null pointer receives `count` floats, vertex i at
    // index i. oD0 and oD1 are clamped to [0, 1], as is oFog.x. Outputs the
    // program never writes come out as 0, except oFog, which comes out as 1
    // (a vertex with no fog value is not fogged).
    //
    // Build: the same operations compiled for any x86-64 or for AVX2, or
    // the program's own AVX2 machine code (GeneratedCode), which give the
    // same bits but for the sign of a NaN; by default the machine code, else
    // AVX2, where the processor has it. A caller that chooses AVX2 or the
    // machine code must know that the processor has AVX2; a program without
    // machine code runs the AVX2 build instead.
    enum class Build : uint8_t { Fastest, Portable, Avx2, Generated };
    struct Batch {
        size_t count = 0;
        const float* input[kInputRegisters][4] = {};
        size_t inputStride[kInputRegisters] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        // A register given as packed colours instead: vertex i reads the word
        // inputColour[r][i], 0xAARRGGBB, as (R, G, B, A) / 255 (input[r] and
        // inputStride[r] are then not read).
        const uint32_t* inputColour[kInputRegisters] = {};
        const float* constants = nullptr;
        int constantCount = 0;
        float* position[4] = {};    // oPos x, y, z, w
        float* diffuse[4] = {};     // oD0 r, g, b, a
        float* specular[4] = {};    // oD1 r, g, b, a
        float* fog = nullptr;       // oFog.x
        float* pointSize = nullptr; // oPts.x
        float* texCoord[kTexCoordOutputs][4] = {};
        Build build = Build::Fastest;
    };

    // Validates `tokens` (at most `maxWords` 32-bit words are read) and
    // decodes them. Null, with a one-line reason in `*error` when `error` is
    // not null, for a missing or wrong version token, a truncated stream, a
    // missing end token, unknown opcodes, bad parameter tokens, register types
    // or numbers out of range for their use, masks or swizzles a vs_1_1
    // instruction does not allow, dcl after an instruction, a register
    // declared twice, or a read of an undeclared input register.
    //
    // `read`, when not null, names the output registers the caller will ever
    // ask for: the work that feeds only the others is left out, and those
    // others come out of Execute as outputs never written do.
    static std::unique_ptr<ShaderProgram> Create(const uint32_t* tokens, size_t maxWords,
                                                 std::string* error, const Outputs* read = nullptr);

    ~ShaderProgram();

    const std::vector<Input>& Inputs() const { return inputs; }
    // The v register declared with `usage` and `usageIndex`, or -1.
    int InputRegister(uint8_t usage, uint8_t usageIndex) const;
    const Outputs& Writes() const { return writes; }
    // Words of the stream from the version token to the end token inclusive.
    size_t TokenCount() const { return tokenCount; }

    // Runs the program for every vertex of `batch`.
    void Execute(const Batch& batch) const;

    // Whether Create made machine code of the program (x86-64 only, and not
    // for programs using exp, log, logp, expp, lit, dst or a0), which then
    // keeps each vertex's values in registers from instruction to
    // instruction instead of passing them through memory.
    bool GeneratedCode() const { return stepCode != nullptr; }

    struct Instruction; // decoded form, internal
    struct Step;        // compiled form, internal
    struct Compiled;

private:
    struct Decoder; // reads and checks the token stream

    ShaderProgram();
    void Plan();
    void Compile(const Outputs* read);

    std::vector<Input> inputs;
    Outputs writes;
    size_t tokenCount = 0;
    std::vector<Instruction> code;
    std::unique_ptr<const Compiled> compiled;
    std::unique_ptr<const StepCodes> stepCode;
    std::vector<float> defined;       // def values, 4 per entry
    std::vector<int> definedRegister; // register of each def
    bool usesRelative = false;
    uint8_t inputRead[kInputRegisters] = {}; // components of each v register read
    uint8_t outputMask[13] = {};             // components written, per output register
};

} // namespace vshader
