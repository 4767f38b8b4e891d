// The interpreter's two builds, for any x86-64 and for AVX2, run the same
// operations: every output of the three terrain shaders and of a program
// using every instruction must have the same bits in both, for ordinary
// vertices and for zeros, infinities, NaNs, huge and tiny values, over
// batches that end inside a vector block. Only a NaN's sign may differ (the
// compilers order the operands of some operations differently, and x86
// keeps the sign of the first NaN operand or makes a negative one).

#include "ShaderTestSupport.h"

#include <bit>
#include <cmath>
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

// Every instruction of vs.1.1, relative constant reads included.
const char* const kEveryInstruction = R"(vs_1_1
dcl_position v0
dcl_normal v1
dcl_color v2
def c20, 0.5, -2, 3.25, 1e-3
mov r0, v0
add r1, r0, c20
sub r2, r1, v1
mul r3, r2, r2.yzwx
mad r4, r3, c20.x, -v2
dp3 r5.x, r4, v1
dp4 r5.y, r4, c21
rcp r5.z, r4.w
rsq r5.w, r2.x
min r6, r4, r5
max r7, r4, -r5
slt r8, r6, r7
sge r9, r6, r7
add r8, r8, r9
exp r10, r5.x
expp r11, r5.y
add r10, r10, r11
log r11, r3.z
add r10, r10, r11
logp r11, r3.w
add r10, r10, r11
lit r11, r4
add r8, r8, r11
dst r11, r5, r6
add r8, r8, r11
frc r11.xy, r1
add r8, r8, r11
m4x4 r9, v0, c0
m4x3 r11.xyz, v1, c4
add r9, r9, r11
m3x4 r11, v2, c8
add r9, r9, r11
m3x3 r11.xyz, v0, c12
add r9, r9, r11
m3x2 r11.xy, v1, c16
add r9, r9, r11
mov a0.x, r1.x
mov r11, c[a0.x + 22]
add oPos, r9, r11
mov oD0, r8
mad oD1, r7, r10, r6
add oFog, r10.x, r8.y
mul oT0, r8, r10
)";

std::unique_ptr<ShaderProgram> Program(const std::string& text,
                                       const ShaderProgram::Outputs* read = nullptr)
{
    const shadertest::Assembled a = shadertest::Assemble(text);
    EXPECT_TRUE(a.ok) << a.errors;
    std::string error;
    auto program = ShaderProgram::Create(a.tokens.data(), a.tokens.size(), &error, read);
    EXPECT_NE(program, nullptr) << error;
    return program;
}

// Ordinary values first, then the special ones in every component.
std::vector<Vec4> Values(uint32_t seed)
{
    const float special[] = {0.0f,  -0.0f,   1.0f,      -1.0f,    kInf,  -kInf, kNaN,
                             1e30f, -1e-30f, 1.17e-38f, 3.5e-41f, 40.0f, -1.2f, 0.25f};
    std::vector<Vec4> v;
    uint32_t state = seed;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return float(int32_t(state >> 8) - (1 << 23)) / float(1 << 19);
    };
    for (int i = 0; i < 40; ++i)
        v.push_back({next(), next(), next(), next()});
    const size_t n = std::size(special);
    for (size_t i = 0; i < n * n; ++i)
        v.push_back(
            {special[i % n], special[i / n], special[(i + 3) % n], special[(i / n + 5) % n]});
    return v;
}

std::vector<std::pair<std::string, std::string>> Programs()
{
    std::vector<std::pair<std::string, std::string>> programs;
    for (const char* file : {"height.vsh", "distance.vsh", "waving.vsh"})
        programs.emplace_back(file,
                              shadertest::ReadSourceFile(std::string("resources/shaders/") + file));
    programs.emplace_back("every instruction", kEveryInstruction);
    return programs;
}

TEST(ShaderBuildsTest, BothBuildsGiveTheSameBits)
{
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "the AVX2 build needs AVX2, which this processor lacks";
    const auto programs = Programs();
    std::vector<Vec4> constants;
    for (const Vec4& c : Values(7))
        if (constants.size() < 96)
            constants.push_back(c);
    const std::vector<std::vector<Vec4>> inputs = {Values(1), Values(2), Values(3), Values(4)};
    for (const auto& [name, text] : programs) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(text.empty());
        const std::unique_ptr<ShaderProgram> program = Program(text);
        ASSERT_NE(program, nullptr);
        for (const size_t count : {size_t(1), size_t(7), size_t(237), size_t(1100)}) {
            const std::vector<uint32_t> portable = Bits(shadertest::RunVertices(
                *program, inputs, constants, count, ShaderProgram::Build::Portable));
            const std::vector<uint32_t> avx2 = Bits(shadertest::RunVertices(
                *program, inputs, constants, count, ShaderProgram::Build::Avx2));
            ASSERT_EQ(portable.size(), avx2.size());
            const auto nan = [](uint32_t bits) { return (bits & 0x7FFFFFFFu) > 0x7F800000u; };
            size_t differ = 0, first = 0, nans = 0;
            for (size_t i = 0; i < portable.size(); ++i) {
                nans += nan(portable[i]);
                if (portable[i] != avx2[i] && !(nan(portable[i]) && nan(avx2[i])) && differ++ == 0)
                    first = i;
            }
            EXPECT_TRUE(count < 100 || nans > 0) << "the special values reach the outputs";
            EXPECT_EQ(differ, 0u) << count << " vertices; the first: vertex " << first / 17
                                  << ", output word " << first % 17 << ": " << std::hex
                                  << portable[first] << " portable, " << avx2[first] << " AVX2";
        }
    }
}

// A program made for the outputs the device reads leaves out what only oD1
// needs: those outputs keep every bit, and oD1 comes out as never written.
TEST(ShaderBuildsTest, ComputingOnlyTheReadOutputsKeepsTheirBits)
{
    ShaderProgram::Outputs read;
    read.position = read.diffuse = read.fog = read.texCoord[0] = true;
    std::vector<Vec4> constants;
    for (const Vec4& c : Values(7))
        if (constants.size() < 96)
            constants.push_back(c);
    const std::vector<std::vector<Vec4>> inputs = {Values(1), Values(2), Values(3), Values(4)};
    for (const auto& [name, text] : Programs()) {
        SCOPED_TRACE(name);
        const std::unique_ptr<ShaderProgram> all = Program(text);
        const std::unique_ptr<ShaderProgram> some = Program(text, &read);
        ASSERT_TRUE(all && some);
        const size_t count = 1100; // two whole groups and part of one
        const auto full = shadertest::RunVertices(*all, inputs, constants, count);
        const auto part = shadertest::RunVertices(*some, inputs, constants, count);
        for (size_t i = 0; i < count; ++i) {
            Result expected = full[i];
            expected.specular = {};
            const std::vector<uint32_t> a = Bits({expected}), b = Bits({part[i]});
            ASSERT_EQ(a, b) << "vertex " << i;
        }
    }
}

} // namespace
