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
// The code is made for the forms the inputs come in: a component with no
// element in the batch is a constant there (0, or 1 for w), so its products
// with constants are constants too, taken once a batch; a component given as
// packed colours is unpacked in registers. The code for all inputs as float
// rows is made at Create and takes any batch (Execute unpacks colours into
// rows for it); the code for the forms a batch has is made at the first such
// batch.
//
// Programs with steps computed lane by lane (exp, log, logp, expp, lit, dst,
// relative addressing) get no code and run in the interpreter.

#include "vshader/ProgramCode.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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
    0x000000FFu, // a byte's bits
    0x3B808081u, // 1 / 255
};
inline constexpr int kCodeConstantCount = int(sizeof kCodeConstant / sizeof kCodeConstant[0]);

// How a batch gives each input binding (Compiled::inputs, by index).
struct InputForms {
    uint64_t colour = 0;  // bit i: binding i is a row of packed colours (0xAARRGGBB)
    uint64_t missing = 0; // bit i: binding i has no element: 0 (x, y, z) or 1 (w)
    bool operator==(const InputForms&) const = default;
};

class StepCode {
public:
    // The code for `code`'s steps with inputs in `forms`, or null when a
    // step has no generated form or the machine is not x86-64 (the caller
    // then interprets the steps).
    static std::unique_ptr<const StepCode> Generate(const ShaderProgram::Compiled& code,
                                                    InputForms forms = {});
    const InputForms& Forms() const { return forms; }

    // The constant table's entries after the program's constants: each the
    // product of constant scalar `constant` and `factor` (0 or 1), a missing
    // input's value, as the interpreter's multiply makes it.
    struct Product {
        uint16_t constant;
        float factor;
    };
    const std::vector<Product>& Products() const { return products; }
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
    InputForms forms;
    std::vector<Product> products;
};

// A program's codes: the one for float rows, and those for the input forms
// its batches have had.
class StepCodes {
public:
    StepCodes(const ShaderProgram::Compiled& code, std::unique_ptr<const StepCode> rows);
    ~StepCodes();
    StepCodes(const StepCodes&) = delete;
    StepCodes& operator=(const StepCodes&) = delete;

    // The code made for `forms` (made now if new, for up to a few forms),
    // else the one for float rows. May be called from several threads.
    const StepCode& For(InputForms forms) const;

private:
    struct Made {
        std::unique_ptr<const StepCode> code;
        const Made* next;
    };
    static constexpr int kMaxForms = 8;
    const ShaderProgram::Compiled& compiled;
    std::unique_ptr<const StepCode> rows;
    mutable std::atomic<const Made*> made{nullptr};
    mutable std::mutex making;
    mutable int madeCount = 0;
};

} // namespace vshader
