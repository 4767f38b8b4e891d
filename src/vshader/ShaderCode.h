#pragma once

// The compiled steps of a program (ProgramCode.h) as x86-64 AVX2 machine
// code: one loop over the vectors of a group that runs every step for eight
// vertices at a time with their values in registers, where the interpreter
// runs each step over the whole group through rows in memory. Only the
// inputs are read from their rows and only the outputs written to theirs;
// a value that the sixteen registers cannot hold goes to a slot of a small
// spill area. Each step is made of the instructions the interpreter's AVX2
// build runs for it, in the same order, so the bits are the same but for the
// sign of a NaN.
//
// Programs with steps computed lane by lane (exp, log, logp, expp, lit, dst,
// relative addressing) get no code and run in the interpreter.

#include "vshader/ProgramCode.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vshader {

// The constants the generated code reads besides the program's own: entry i
// of the table the code is given holds kCodeConstant[i] in all eight lanes,
// and the program's constant scalar j (Compiled::constants) follows at entry
// kCodeConstantCount + j.
inline constexpr uint32_t kCodeConstant[] = {
    0x00000000u, // 0
    0x3F800000u, // 1
    0x80000000u, // the sign bit
    0x7FFFFFFFu, // all but the sign bit
    0x4B000000u, // 2^23: floats of this magnitude or more are integers
    0x7F7FFFFFu, // FLT_MAX
};
inline constexpr int kCodeConstantCount = int(sizeof kCodeConstant / sizeof kCodeConstant[0]);

class StepCode {
public:
    // The code for `code`'s steps, or null when a step has no generated form
    // or the machine is not x86-64 (the caller then interprets the steps).
    static std::unique_ptr<const StepCode> Generate(const ShaderProgram::Compiled& code);
    ~StepCode();
    StepCode(const StepCode&) = delete;
    StepCode& operator=(const StepCode&) = delete;

    // Runs the steps for `vectors` vectors of eight lanes: `rows` as the
    // interpreter's row pointers (the inputs' and outputs' rows are read and
    // written), `constants` the table above, 32 bytes an entry, `spill`
    // SpillBytes() of 32-byte aligned working space. Needs AVX2.
    void Run(float* const* rows, const float* constants, int vectors, float* spill) const;
    size_t SpillBytes() const { return spillBytes; }

private:
    StepCode() = default;
    void* memory = nullptr;
    size_t size = 0;
    size_t spillBytes = 0;
};

} // namespace vshader
