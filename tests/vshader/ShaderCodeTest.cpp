// The machine code made from a program's steps runs the same operations as
// the interpreter: every output of the terrain shaders and of random
// programs (every instruction with machine code, random swizzles, masks,
// negations and constants, more values live at once than there are
// registers) has the same bits in both, for ordinary vertices and for zeros,
// infinities, NaNs, huge and tiny values, over batches that end inside a
// vector and span groups, with inputs as float rows, missing (whose products
// with constants the code takes from its table) and as packed colours
// (unpacked by the code). Only a NaN's sign may differ.

#include "ShaderTestSupport.h"

#include <bit>
#include <gtest/gtest.h>
#include <limits>
#include <string>

using shadertest::Bits;
using shadertest::Result;
using shadertest::Vec4;
using vshader::ShaderProgram;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Random {
    uint32_t state;
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int Below(int n) { return int(Next() % uint32_t(n)); }
    float Value() { return float(int32_t(Next()) - (1 << 23)) / float(1 << 19); }
};

// Ordinary values first, then the special ones in every component.
std::vector<Vec4> Values(uint32_t seed)
{
    const float special[] = {0.0f,  -0.0f,   1.0f,      -1.0f,    kInf,  -kInf, kNaN,
                             1e30f, -1e-30f, 1.17e-38f, 3.5e-41f, 40.0f, -1.2f, 0.25f};
    Random random{seed};
    std::vector<Vec4> v;
    for (int i = 0; i < 60; ++i)
        v.push_back({random.Value(), random.Value(), random.Value(), random.Value()});
    const size_t n = std::size(special);
    for (size_t i = 0; i < n * n; ++i)
        v.push_back(
            {special[i % n], special[i / n], special[(i + 3) % n], special[(i / n + 5) % n]});
    return v;
}

std::string Swizzle(Random& random)
{
    if (random.Below(3) == 0)
        return "";
    std::string s = ".";
    for (int k = 0; k < 4; ++k)
        s += "xyzw"[random.Below(4)];
    return s;
}

std::string Mask(Random& random)
{
    std::string m;
    const int bits = 1 + random.Below(15);
    for (int k = 0; k < 4; ++k)
        if (bits & (1 << k))
            m += "xyzw"[k];
    return m == "xyzw" ? "" : "." + m;
}

// A source: a temporary (most often), an input or a constant, negated
// sometimes.
std::string SourceOperand(Random& random, bool constantAllowed)
{
    std::string s = random.Below(5) == 0 ? "-" : "";
    const int kind = random.Below(10);
    if (kind < 6)
        s += "r" + std::to_string(random.Below(12));
    else if (kind < 8 || !constantAllowed)
        s += "v" + std::to_string(random.Below(3));
    else
        s += "c" + std::to_string(random.Below(24));
    return s + Swizzle(random);
}

// A program of `length` instructions with machine code, ending by sending
// sums of the temporaries to every output.
std::string RandomProgram(Random& random, int length)
{
    static const char* const kBinary[] = {"add", "sub", "mul", "min", "max",
                                          "slt", "sge", "dp3", "dp4"};
    static const char* const kMatrix[] = {"m4x4", "m4x3", "m3x4", "m3x3", "m3x2"};
    std::string text = "vs_1_1\ndcl_position v0\ndcl_normal v1\ndcl_color v2\n";
    text += "def c30, 0.5, -2, 1, 0\n";
    for (int i = 0; i < length; ++i) {
        const std::string dst = "r" + std::to_string(random.Below(12));
        // vs_1_1 reads at most one constant register per instruction.
        const int op = random.Below(20);
        if (op < 9) {
            const bool second = random.Below(2);
            text += std::string(kBinary[op]) + " " + dst + Mask(random) + ", " +
                    SourceOperand(random, !second) + ", " + SourceOperand(random, second) + "\n";
        } else if (op < 12) {
            text += "mad " + dst + Mask(random) + ", " + SourceOperand(random, false) + ", " +
                    SourceOperand(random, true) + ", " + SourceOperand(random, false) + "\n";
        } else if (op < 14) {
            text += "mov " + dst + Mask(random) + ", " + SourceOperand(random, true) + "\n";
        } else if (op < 15) {
            text += "frc " + dst + (random.Below(2) ? ".x" : ".xy") + ", " +
                    SourceOperand(random, true) + "\n";
        } else if (op < 17) {
            text += std::string(op == 15 ? "rcp " : "rsq ") + dst + Mask(random) + ", " +
                    SourceOperand(random, true) + "\n";
        } else {
            const char* m = kMatrix[random.Below(5)];
            const std::string mask = m[3] == '3' ? ".xyz" : m[3] == '2' ? ".xy" : "";
            text += std::string(m) + " " + dst + mask + ", " + SourceOperand(random, false) +
                    ", c" + std::to_string(random.Below(20)) + "\n";
        }
    }
    text += "add r0, r0, r1\nadd r2, r2, r3\nadd r4, r4, r5\nadd r6, r6, r7\n";
    text += "add oPos, r0, r2\nmad oD0, r4, r6, r8\nmul oD1, r9, r10\n";
    text += "mov oFog, r11.y\nadd oT0, r11, -r0\n";
    return text;
}

std::unique_ptr<ShaderProgram> Program(const std::string& text,
                                       const ShaderProgram::Outputs* read = nullptr)
{
    const shadertest::Assembled a = shadertest::Assemble(text);
    if (!a.ok)
        return nullptr;
    std::string error;
    return ShaderProgram::Create(a.tokens.data(), a.tokens.size(), &error, read);
}

// The inputs of a batch: all as float rows; v1 with no element (0, 0, 0, 1);
// v2 as packed colours.
enum class Forms { kRows, kMissing, kColours };

// The machine code's outputs against the AVX2 interpreter's, bit for bit but
// for a NaN's sign.
void ExpectSameBits(const ShaderProgram& program, const std::string& text,
                    Forms forms = Forms::kRows)
{
    std::vector<Vec4> constants;
    for (const Vec4& c : Values(7))
        if (constants.size() < 32)
            constants.push_back(c);
    std::vector<std::vector<Vec4>> inputs = {Values(1), Values(2), Values(3)};
    std::vector<std::vector<uint32_t>> colours;
    if (forms == Forms::kMissing)
        inputs[1].clear();
    if (forms == Forms::kColours) {
        Random random{99};
        colours.resize(3);
        for (int i = 0; i < 300; ++i)
            colours[2].push_back(random.Next() * 2654435761u);
        colours[2].push_back(0xFFFFFFFFu);
        colours[2].push_back(0);
    }
    for (const size_t count : {size_t(1), size_t(13), size_t(1100)}) {
        const std::vector<uint32_t> steps = Bits(shadertest::RunVertices(
            program, inputs, constants, count, ShaderProgram::Build::Avx2, colours));
        const std::vector<uint32_t> code = Bits(shadertest::RunVertices(
            program, inputs, constants, count, ShaderProgram::Build::Generated, colours));
        ASSERT_EQ(steps.size(), code.size());
        const auto nan = [](uint32_t bits) { return (bits & 0x7FFFFFFFu) > 0x7F800000u; };
        for (size_t i = 0; i < steps.size(); ++i)
            if (steps[i] != code[i] && !(nan(steps[i]) && nan(code[i])))
                FAIL() << count << " vertices; vertex " << i / 17 << ", output word " << i % 17
                       << ": " << std::hex << steps[i] << " interpreted, " << code[i]
                       << " machine code\n"
                       << text;
    }
}

TEST(ShaderCodeTest, TerrainShadersGiveTheInterpretersBits)
{
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "the machine code needs AVX2, which this processor lacks";
    ShaderProgram::Outputs read;
    read.position = read.diffuse = read.fog = read.texCoord[0] = true;
    for (const char* file : {"height.vsh", "distance.vsh", "waving.vsh"}) {
        SCOPED_TRACE(file);
        const std::string text =
            shadertest::ReadSourceFile(std::string("resources/shaders/") + file);
        const ShaderProgram::Outputs* const choices[] = {nullptr, &read};
        for (const ShaderProgram::Outputs* outputs : choices) {
            const std::unique_ptr<ShaderProgram> program = Program(text, outputs);
            ASSERT_NE(program, nullptr);
            ASSERT_TRUE(program->GeneratedCode());
            for (const Forms forms : {Forms::kRows, Forms::kMissing, Forms::kColours})
                ExpectSameBits(*program, text, forms);
        }
    }
}

TEST(ShaderCodeTest, RandomProgramsGiveTheInterpretersBits)
{
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "the machine code needs AVX2, which this processor lacks";
    Random random{12345};
    int run = 0;
    for (int attempt = 0; attempt < 400 && run < 120; ++attempt) {
        const std::string text = RandomProgram(random, 10 + random.Below(60));
        const std::unique_ptr<ShaderProgram> program = Program(text);
        if (!program)
            continue;
        ASSERT_TRUE(program->GeneratedCode()) << text;
        // The code made for float rows, then the codes made for a missing
        // input and for packed colours at their first batch.
        ExpectSameBits(*program, text, Forms(run % 3));
        if (HasFatalFailure() || HasFailure())
            return;
        ++run;
    }
    EXPECT_EQ(run, 120) << "random programs the validator took";
}

// What has no machine code runs the AVX2 interpreter when the machine code
// is asked for.
TEST(ShaderCodeTest, ProgramsWithoutMachineCodeAreInterpreted)
{
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "the machine code needs AVX2, which this processor lacks";
    const char* const kLaneByLane[] = {"exp r0, v0.x",
                                       "log r0, v0.y",
                                       "logp r0, v0.y",
                                       "expp r0, v0.z",
                                       "lit r0, v0",
                                       "dst r0, v0, v0",
                                       "mov a0.x, v0.x\nmov r0, c[a0.x + 1]"};
    for (const char* body : kLaneByLane) {
        SCOPED_TRACE(body);
        const std::string text =
            std::string("vs_1_1\ndcl_position v0\n") + body + "\nadd oPos, r0, v0\n";
        const std::unique_ptr<ShaderProgram> program = Program(text);
        ASSERT_NE(program, nullptr);
        EXPECT_FALSE(program->GeneratedCode());
        const std::vector<std::vector<Vec4>> inputs = {Values(1)};
        const std::vector<Vec4> constants(4, Vec4{0.5f, 1.5f, -2.0f, 4.0f});
        EXPECT_EQ(Bits(shadertest::RunVertices(*program, inputs, constants, 40,
                                               ShaderProgram::Build::Avx2)),
                  Bits(shadertest::RunVertices(*program, inputs, constants, 40,
                                               ShaderProgram::Build::Generated)));
    }
}

} // namespace
