/*
 * Feeds vs_1_1 token streams to ShaderProgram and checks which ones are refused, what a created
 * program reports about itself, and what it computes. Shader text goes through Assemble to tokens,
 * Create turns these into a program or an error text, and RunVertices runs the program over a
 * batch of Vec4 vertices. Tests that need missing components, strides, shared arrays or packed
 * colours fill a Batch by hand and call Execute themselves. The malformed streams are written as
 * raw words, since their faults lie in single bits. Two tables feed InstructionTest, so its
 * prologue and kConstants must suit the expected values of both.
 */
#include "ShaderTestSupport.h"

#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using shadertest::Assemble;
using shadertest::Result;
using shadertest::RunVertices;
using shadertest::Vec4;
using vshader::ShaderProgram;

namespace {

// Assembles the text and creates a program from it. Failures are recorded with EXPECT, which
// doesn't stop the test, so a null pointer can come back and callers assert on it before running
// anything.
std::unique_ptr<ShaderProgram> Build(const std::string& text)
{
    auto a = Assemble(text);
    EXPECT_TRUE(a.ok) << a.errors;
    std::string error;
    auto program = ShaderProgram::Create(a.tokens.data(), a.tokens.size(), &error);
    EXPECT_NE(program, nullptr) << error;
    return program;
}

// ---------------------------------------------------------------- validation

std::vector<uint32_t> ValidStream()
{
    // Mixes a declaration, a def, a negated replicated source and a relative read, so that cutting
    // the stream short can land inside several kinds of instruction.
    return Assemble("vs_1_1\ndcl_position v0\ndef c1, 1, 2, 3, 4\nmov r0, v0\n"
                    "mad oPos, r0, c1, -c0.x\nmov oD0, c[a0.x + 2]\n")
        .tokens;
}

TEST(ShaderProgramTest, AcceptsAStreamAndReportsItsInterface)
{
    // The three registers are deliberately not numbered in a row, and the texture coordinate has
    // usage index 2, so a lookup that ignored the index or returned the declaration's position
    // instead of its register would show: texcoord2 must give 7, not 2.
    auto tokens = Assemble("vs_1_1\ndcl_position v0\ndcl_normal v1\ndcl_texcoord2 v7\n"
                           "mov oPos, v0\nmov oD1.xy, v1\nmov oFog.x, v7.x\nmov oT3, v7\n")
                      .tokens;
    std::string error;
    auto program = ShaderProgram::Create(tokens.data(), tokens.size(), &error);
    ASSERT_NE(program, nullptr) << error;
    EXPECT_EQ(program->TokenCount(), tokens.size());
    ASSERT_EQ(program->Inputs().size(), 3u);
    EXPECT_EQ(program->InputRegister(0, 0), 0);
    EXPECT_EQ(program->InputRegister(3, 0), 1);
    EXPECT_EQ(program->InputRegister(5, 2), 7);
    // No dcl names this usage, and that is reported as -1 rather than as an error.
    EXPECT_EQ(program->InputRegister(10, 0), -1);
    const auto& w = program->Writes();
    EXPECT_TRUE(w.position);
    EXPECT_FALSE(w.diffuse);
    // The program writes only oD1.xy; a partial write mask is enough for an output to count as
    // written.
    EXPECT_TRUE(w.specular);
    EXPECT_TRUE(w.fog);
    EXPECT_FALSE(w.pointSize);
    EXPECT_TRUE(w.texCoord[3]);
    EXPECT_FALSE(w.texCoord[0]);
}

TEST(ShaderProgramTest, CommentBlocksAreSkippedAndTheEndTokenEndsTheStream)
{
    // The comment token carries its length in the high half, here 2, so the two words after it
    // must be passed over whatever they hold. Its own word counts too: three words are inserted in
    // all.
    auto tokens = ValidStream();
    // A two-word comment after the version token, and words after the end.
    tokens.insert(tokens.begin() + 1, {0x0002FFFE, 0x12345678, 0xFFFFFFFF});
    // Taken before the extra word is appended, so it covers the version token, the comment and the
    // end token. TokenCount must stop there although Create is given one word more.
    const size_t length = tokens.size();
    tokens.push_back(0xDEADBEEF);
    std::string error;
    auto program = ShaderProgram::Create(tokens.data(), tokens.size(), &error);
    ASSERT_NE(program, nullptr) << error;
    EXPECT_EQ(program->TokenCount(), length);
}

// Every proper prefix of a valid stream is rejected, reading only its own
// words (each prefix sits in a buffer of exactly its size).
TEST(ShaderProgramTest, EveryTruncationIsRejected)
{
    const auto tokens = ValidStream();
    // Stops one short of the full size: the longest prefix lacks nothing but the end token, and
    // the shortest is empty.
    for (size_t n = 0; n < tokens.size(); ++n) {
        // A heap block of exactly n words lets a memory checker catch a read past the prefix. For
        // n = 0 one word is allocated but never offered, because Create then gets a null pointer
        // with a length of 0.
        std::unique_ptr<uint32_t[]> prefix(new uint32_t[n ? n : 1]);
        std::copy(tokens.begin(), tokens.begin() + long(n), prefix.get());
        std::string error;
        EXPECT_EQ(ShaderProgram::Create(n ? prefix.get() : nullptr, n, &error), nullptr) << n;
        EXPECT_FALSE(error.empty()) << n;
    }
}

// A stream that must be refused, with the exact message expected for it. The label `what` plays no
// part in the check and only names the row when the message differs.
struct Malformed {
    const char* what;
    std::vector<uint32_t> tokens;
    const char* error;
};

class ShaderValidationTest : public testing::TestWithParam<Malformed> {};

// The whole message is compared, so both its wording and its word index are fixed by the table.
// Words are counted from 0 with the version token as word 0: in the r12 row the offending
// 0x800F000C stands after V and the opcode and is reported as word 2.
TEST_P(ShaderValidationTest, IsRejected)
{
    const Malformed& m = GetParam();
    std::string error;
    EXPECT_EQ(ShaderProgram::Create(m.tokens.data(), m.tokens.size(), &error), nullptr);
    EXPECT_EQ(error, m.error) << m.what;
}

// V is the vs_1_1 version token and E the end token, which the rows below put around the words
// under test.
constexpr uint32_t V = 0xFFFE0101, E = 0x0000FFFF;
// A parameter token has bit 31 set, the register type in bits 28 to 30, the write mask in bits 16
// to 19 and the register number in the low bits. 0x900F0000 is therefore type 1 (v), mask xyzw,
// number 0. In the rows below, 0x800F0000 is r0 as a destination and 0xA0E40000 is c0 as a source
// with its components in order.
constexpr uint32_t DclPos0 = 0x1F, UsagePos = 0x80000000, DstV0 = 0x900F0000;

// A fault inside a token is reported at that token, but a stream that stops too early is reported
// at the index just past its last word: the row without an end token has two words and names word
// 2, and the truncated def has five and names word 5. Where a row needs a valid register for its
// fault to be reached, it declares that register first, as in the write to v0, whose bad
// destination is then word 5.
INSTANTIATE_TEST_SUITE_P(
    Streams, ShaderValidationTest,
    testing::Values(
        Malformed{"pixel shader version",
                  {0xFFFF0101, E},
                  "version token 0xFFFF0101 is not vs_1_1 (0xFFFE0101)"},
        Malformed{"vs_2_0", {0xFFFE0200, E}, "version token 0xFFFE0200 is not vs_1_1 (0xFFFE0101)"},
        Malformed{"no end token",
                  {V, 0x00000000},
                  "word 2: stream ends inside the program (no end token)"},
        Malformed{
            "unknown opcode 18", {V, 0x12, 0x800F0000, 0xA0E40000, E}, "word 1: unknown opcode 18"},
        Malformed{"pixel-shader opcode texld",
                  {V, 0x42, 0x800F0000, 0xA0E40000, E},
                  "word 1: unknown opcode 66"},
        Malformed{"co-issue bit",
                  {V, 0x40000001, 0x800F0000, 0xA0E40000, E},
                  "word 1: instruction token has bits set that vs_1_1 does not use"},
        Malformed{"wrong length field",
                  {V, 0x05000001, 0x800F0000, 0xA0E40000, E},
                  "word 1: mov has a wrong length"},
        Malformed{"parameter bit missing",
                  {V, 0x01, 0x000F0000, 0xA0E40000, E},
                  "word 2: bad destination parameter token"},
        Malformed{
            "r12", {V, 0x01, 0x800F000C, 0xA0E40000, E}, "word 2: destination r12 is out of range"},
        Malformed{"write to v0",
                  {V, DclPos0, UsagePos, DstV0, 0x01, 0x900F0000, 0xA0E40000, E},
                  "word 5: register type v cannot be written"},
        Malformed{"write to c0",
                  {V, 0x01, 0xA00F0000, 0xA0E40000, E},
                  "word 2: register type c cannot be written"},
        Malformed{"register type 7",
                  {V, 0x01, 0x800F0000, 0xF0E40000, E},
                  "word 3: register type unknown cannot be a source"},
        Malformed{"read of oPos",
                  {V, 0x01, 0x800F0000, 0xC0E40000, E},
                  "word 3: register type rasterizer output cannot be a source"},
        Malformed{"v16", {V, 0x01, 0x800F0000, 0x90E40010, E}, "word 3: v16 is out of range"},
        Malformed{"c256", {V, 0x01, 0x800F0000, 0xA0E40100, E}, "word 3: c256 is out of range"},
        Malformed{"undeclared v0",
                  {V, 0x01, 0x800F0000, 0x90E40000, E},
                  "word 3: v0 is read but not declared"},
        Malformed{"relative temp",
                  {V, 0x01, 0x800F0000, 0x80E42000, E},
                  "word 3: only constant registers can be addressed through a0"},
        Malformed{"source modifier 2",
                  {V, 0x01, 0x800F0000, 0x82E40000, E},
                  "word 3: source modifier 2 is not allowed in vs_1_1"},
        Malformed{"saturate result modifier",
                  {V, 0x01, 0x801F0000, 0xA0E40000, E},
                  "word 2: bad destination parameter token"},
        Malformed{"empty mask", {V, 0x01, 0x80000000, 0xA0E40000, E}, "word 2: empty write mask"},
        Malformed{"oPos index 3",
                  {V, 0x01, 0xC00F0003, 0xA0E40000, E},
                  "word 2: destination rasterizer output3 is out of range"},
        Malformed{
            "frc .x", {V, 0x13, 0x80010000, 0xA0E40000, E}, "word 2: frc writes only .y or .xy"},
        Malformed{"m3x3 into .xy",
                  {V, 0x17, 0x80030000, 0xA0E40000, 0xA0E40004, E},
                  "word 2: m3x3 has a wrong write mask"},
        Malformed{"a0 written by add",
                  {V, 0x02, 0xB0010000, 0xA0E40000, 0xA0E40000, E},
                  "word 2: a0 can only be written by mov a0.x"},
        Malformed{"dcl of c0",
                  {V, DclPos0, UsagePos, 0xA00F0000, E},
                  "word 3: dcl must name an input register v#"},
        Malformed{
            "dcl usage 14", {V, DclPos0, 0x8000000E, DstV0, E}, "word 3: unknown dcl usage 14"},
        Malformed{"dcl twice",
                  {V, DclPos0, UsagePos, DstV0, DclPos0, 0x80000003, DstV0, E},
                  "word 6: v0 is declared twice"},
        Malformed{"usage twice",
                  {V, DclPos0, UsagePos, DstV0, DclPos0, UsagePos, 0x900F0001, E},
                  "word 6: usage 0 index 0 is declared twice"},
        Malformed{"dcl after code",
                  {V, 0x01, 0x800F0000, 0xA0E40000, DclPos0, UsagePos, DstV0, E},
                  "word 4: dcl after the first instruction"},
        Malformed{"def of r0",
                  {V, 0x51, 0x800F0000, 0, 0, 0, 0, E},
                  "word 2: def must name a constant register c0-c255"},
        Malformed{
            "comment past the end", {V, 0x0005FFFE, 0, 0}, "word 4: stream ends inside a comment"},
        Malformed{"truncated def", {V, 0x51, 0xA00F0000, 0, 0}, "word 5: stream ends inside def"}));

// Every single-word corruption of a valid stream is either rejected or
// yields a program that runs; neither reads past the stream (each copy sits
// in a buffer of exactly its size) nor crashes.
TEST(ShaderProgramTest, CorruptedStreamsAreRejectedOrRunSafely)
{
    // The stream combines declarations, a def, a relative read and matrix macros, which read
    // several consecutive constant registers, so that a changed bit can push register numbers,
    // masks and addresses to their limits.
    const auto tokens =
        Assemble("vs_1_1\ndcl_position v0\ndcl_normal v1\ndef c20, 1, 2, 3, 4\n"
                 "mov a0.x, v0.x\nm4x4 oPos, v0, c0\nmad r0, v1, c[a0.x + 3], -c20\n"
                 "rsq r1.x, r0.y\nfrc r1.xy, r0\nlit r2, r1\nmov oD0, r2\n"
                 "m3x2 oT0.xy, v1, c8\n")
            .tokens;
    // Guards the loop below against passing on a stream that came out empty or far too short.
    ASSERT_GT(tokens.size(), 30u);
    std::vector<float> constants(256 * 4, 0.5f);
    std::vector<float> inputs(70, 1.5f), out(70);
    int accepted = 0;
    // Starts at 1, so the version token stays intact and the damage reaches the code that reads
    // instructions.
    for (size_t i = 1; i < tokens.size(); ++i) {
        // Each word is replaced by 36 values: these four and one for each of its 32 bits flipped.
        // The end token among them can cut the program short at an instruction boundary and leave
        // a smaller valid one.
        std::vector<uint32_t> values = {0u, 0xFFFFFFFFu, 0x0000FFFFu, 0xFFFE0001u};
        for (int bit = 0; bit < 32; ++bit)
            values.push_back(tokens[i] ^ (1u << bit));
        for (uint32_t v : values) {
            // Allocated afresh for each value at exactly the stream's size, so that a memory
            // checker notices a read beyond it.
            std::unique_ptr<uint32_t[]> copy(new uint32_t[tokens.size()]);
            std::copy(tokens.begin(), tokens.end(), copy.get());
            copy[i] = v;
            std::string error;
            auto program = ShaderProgram::Create(copy.get(), tokens.size(), &error);
            if (!program) {
                EXPECT_FALSE(error.empty());
                continue;
            }
            ++accepted;
            ShaderProgram::Batch batch;
            // The count equals the length of the input and output arrays, so a read or write past
            // the batch's last vertex also leaves the arrays.
            batch.count = inputs.size();
            // A corrupted declaration can name an input register other than v0 and v1, so every
            // register gets the array, not just those of the intact program.
            for (int r = 0; r < ShaderProgram::kInputRegisters; ++r)
                for (int k = 0; k < 4; ++k)
                    batch.input[r][k] = inputs.data();
            // All 256 registers are backed by memory. A relative read can still compute a number
            // outside them, as a0.x comes from vertex data and the offset may be corrupted.
            batch.constants = constants.data();
            batch.constantCount = 256;
            // The outputs share one array because no value is checked here; the test is that the
            // run ends without touching foreign memory.
            batch.position[0] = batch.diffuse[1] = batch.texCoord[0][1] = out.data();
            program->Execute(batch);
        }
    }
    EXPECT_GT(accepted, 0); // some corruptions (swizzles, masks, numbers) stay valid
}

// A program that reads a0 before writing it reads 0 in every group.
TEST(ShaderExecutionTest, AddressRegisterStartsAtZeroInEveryGroup)
{
    // oT0 is read through a0 before the mov, so it must be c1 (7), and oPos is read after a0
    // becomes 2, so it must be c2 (9). If the 2 were carried over to later vertices, their oT0
    // would come from c3, which the caller doesn't set, and not be 7.
    auto program = Build("vs_1_1\ndcl_position v0\nmov oT0, c[a0.x + 1]\nmov a0.x, v0.x\n"
                         "mov oPos, c[a0.x]\n");
    ASSERT_NE(program, nullptr);
    std::vector<Vec4> vertices(130, {2, 0, 0, 1});
    auto r = RunVertices(*program, {vertices}, {{1, 1, 1, 1}, {7, 7, 7, 7}, {9, 9, 9, 9}},
                         vertices.size());
    for (const Result& v : r) {
        EXPECT_EQ(v.texCoord0.x, 7.0f);
        EXPECT_EQ(v.position.x, 9.0f);
    }
}

// ---------------------------------------------------------------- execution

// One instruction (or a few) applied to v0, v1, v2; r0 starts as (1, 1, 1, 1)
// and ends up in oT0, which is not clamped.
struct Case {
    const char* instruction; // writes r0; sources v0, v1, v2, c0-c7
    Vec4 v0, v1, v2;
    // Covers all four components: those that the instruction's mask leaves out must still hold the
    // 1 that r0 started with, as in `mov r0.yw, v0.x`, which gives (1, 7, 1, 7).
    Vec4 expected;
};

class InstructionTest : public testing::TestWithParam<Case> {};

// c2 to c5 each have a single 1 in a different place, so the result of a relative read shows which
// register it hit: (0, 1, 0, 0) can only be c3. Only c0 to c7 exist, so higher registers read 0.
// Changing a row changes expected values in both tables.
const std::vector<Vec4> kConstants = {
    {1, 2, 3, 4}, {0.5f, -1, 2, 0}, {1, 0, 0, 0}, {0, 1, 0, 0},
    {0, 0, 1, 0}, {0, 0, 0, 1},     {2, 0, 0, 0}, {0, 3, 0, 0},
};

TEST_P(InstructionTest, ComputesItsDefinedResult)
{
    const Case& c = GetParam();
    // The leading mov fills r0 with c0.x, which is 1, and the trailing one copies r0 to oT0. The
    // case's own lines stand between them and may use other temporaries as they like, but their
    // result must end up in r0.
    auto program = Build(std::string("vs_1_1\ndcl_position v0\ndcl_normal v1\ndcl_color v2\n"
                                     "mov r0, c0.x\n") +
                         c.instruction + "\nmov oT0, r0\n");
    ASSERT_NE(program, nullptr);
    // The same vertex at several places of a batch longer than one group.
    auto results = RunVertices(*program, {{c.v0}, {c.v1}, {c.v2}}, kConstants, 70);
    // Indices 63 and 64 lie on both sides of a multiple of 64, and 69 is the last vertex, in a
    // tail too short for a whole eight-wide vector (70 = 8 * 8 + 6).
    for (size_t i : {size_t(0), size_t(63), size_t(64), size_t(69)}) {
        const Vec4& got = results[i].texCoord0;
        for (int k = 0; k < 4; ++k) {
            float want = c.expected[k];
            // These need an exact match. The difference of two equal infinities is NaN, which no
            // tolerance accepts, and a relative tolerance around FLT_MAX would let clearly
            // different values through.
            if (std::isinf(want) || std::fabs(want) == FLT_MAX)
                EXPECT_EQ(got[k], want) << c.instruction << " component " << k;
            else
                EXPECT_NEAR(got[k], want, 1e-6f * std::max(1.0f, std::fabs(want)))
                    << c.instruction << " component " << k << " vertex " << i;
        }
    }
}

constexpr float kMax = FLT_MAX;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, InstructionTest,
    testing::Values(
        Case{"mov r0, v0", {1, 2, 3, 4}, {}, {}, {1, 2, 3, 4}},
        Case{"mov r0, -v0.wzyx", {1, 2, 3, 4}, {}, {}, {-4, -3, -2, -1}},
        Case{"mov r0.yw, v0.x", {7, 2, 3, 4}, {}, {}, {1, 7, 1, 7}},
        Case{"nop", {}, {}, {}, {1, 1, 1, 1}},
        Case{"add r0, v0, -v1", {1, 2, 3, 4}, {4, 3, 2, 1}, {}, {-3, -1, 1, 3}},
        Case{"sub r0, v0, v1.x", {1, 2, 3, 4}, {4, 3, 2, 1}, {}, {-3, -2, -1, 0}},
        Case{"mul r0, v0, c1", {1, 2, 3, 4}, {}, {}, {0.5f, -2, 6, 0}},
        Case{"mad r0, v0, v1, v2", {1, 2, 3, 4}, {2, 2, 2, 2}, {1, 0, -1, 0.5f}, {3, 4, 5, 8.5f}},
        Case{"dp3 r0, v0, v1", {1, 2, 3, 100}, {4, 5, 6, 100}, {}, {32, 32, 32, 32}},
        Case{"dp4 r0, v0, v1", {1, 2, 3, 4}, {4, 5, 6, 7}, {}, {60, 60, 60, 60}},
        Case{"min r0, v0, v1", {1, -2, 3, 0}, {0, 5, 3, -1}, {}, {0, -2, 3, -1}},
        Case{"max r0, v0, v1", {1, -2, 3, 0}, {0, 5, 3, -1}, {}, {1, 5, 3, 0}},
        Case{"slt r0, v0, v1", {1, -2, 3, 0}, {0, 5, 3, -1}, {}, {0, 1, 0, 0}},
        Case{"sge r0, v0, v1", {1, -2, 3, 0}, {0, 5, 3, -1}, {}, {1, 0, 1, 1}},
        // Reciprocal and reciprocal square root, including their special values.
        Case{"rcp r0, v0.x", {2, 0, 0, 0}, {}, {}, {0.5f, 0.5f, 0.5f, 0.5f}},
        Case{"rcp r0, v0.y", {0, -4, 0, 0}, {}, {}, {-0.25f, -0.25f, -0.25f, -0.25f}},
        Case{"rcp r0, v0.x", {1, 0, 0, 0}, {}, {}, {1, 1, 1, 1}},
        Case{"rcp r0, v0.x", {0, 0, 0, 0}, {}, {}, {kMax, kMax, kMax, kMax}},
        Case{"rcp r0, -v0.x", {0, 0, 0, 0}, {}, {}, {kMax, kMax, kMax, kMax}},
        Case{"rsq r0, v0.x", {4, 0, 0, 0}, {}, {}, {0.5f, 0.5f, 0.5f, 0.5f}},
        Case{"rsq r0, v0.x", {-4, 0, 0, 0}, {}, {}, {0.5f, 0.5f, 0.5f, 0.5f}},
        Case{"rsq r0, v0.x", {1, 0, 0, 0}, {}, {}, {1, 1, 1, 1}},
        Case{"rsq r0, v0.x", {0, 0, 0, 0}, {}, {}, {kMax, kMax, kMax, kMax}},
        // Without a replicate swizzle a scalar instruction reads x.
        Case{"rcp r0, v0", {4, 2, 1, 8}, {}, {}, {0.25f, 0.25f, 0.25f, 0.25f}},
        // Exponentials and logarithms.
        Case{"exp r0, v0.x", {3, 0, 0, 0}, {}, {}, {8, 8, 8, 8}},
        Case{"exp r0, v0.x", {-1, 0, 0, 0}, {}, {}, {0.5f, 0.5f, 0.5f, 0.5f}},
        Case{"log r0, v0.x", {8, 0, 0, 0}, {}, {}, {3, 3, 3, 3}},
        Case{"log r0, v0.x", {-0.25f, 0, 0, 0}, {}, {}, {-2, -2, -2, -2}},
        Case{"log r0, v0.x", {1, 0, 0, 0}, {}, {}, {0, 0, 0, 0}},
        Case{"log r0, v0.x", {0, 0, 0, 0}, {}, {}, {-kMax, -kMax, -kMax, -kMax}},
        Case{"logp r0, v0.x", {0.5f, 0, 0, 0}, {}, {}, {-1, -1, -1, -1}},
        Case{"logp r0, v0.x", {0, 0, 0, 0}, {}, {}, {-kMax, -kMax, -kMax, -kMax}},
        Case{"expp r0, v0.x", {2.5f, 0, 0, 0}, {}, {}, {4, 0.5f, 5.65685425f, 1}},
        Case{"expp r0, v0.x", {-1.25f, 0, 0, 0}, {}, {}, {0.25f, 0.75f, 0.42044820f, 1}},
        Case{"expp r0.yz, v0.x", {3, 0, 0, 0}, {}, {}, {1, 0, 8, 1}},
        // frc: fractional part towards minus infinity.
        Case{"frc r0.xy, v0", {1.25f, -1.25f, 9, 9}, {}, {}, {0.25f, 0.75f, 1, 1}},
        Case{"frc r0.y, v0.w", {0, 0, 0, -3}, {}, {}, {1, 0, 1, 1}},
        Case{"frc r0.xy, v0", {-0.5f, 3e9f, 0, 0}, {}, {}, {0.5f, 0, 1, 1}},
        Case{"frc r0.xy, v0", {-1e-8f, 8388607.5f, 0, 0}, {}, {}, {1, 0.5f, 1, 1}},
        // lit
        Case{"lit r0, v0", {2, 3, 0, 2}, {}, {}, {1, 2, 9, 1}},
        Case{"lit r0, v0", {-1, 3, 0, 2}, {}, {}, {1, 0, 0, 1}},
        Case{"lit r0, v0", {2, -1, 0, 2}, {}, {}, {1, 2, 0, 1}},
        Case{"lit r0, v0", {0.5f, 2, 0, 200}, {}, {}, {1, 0.5f, std::pow(2.0f, 127.9961f), 1}},
        Case{"lit r0, v0", {0.5f, 4, 0, 0}, {}, {}, {1, 0.5f, 1, 1}},
        // dst
        Case{"dst r0, v0, v1", {9, 2, 3, 9}, {9, 5, 9, 7}, {}, {1, 10, 3, 7}},
        // Matrix macros with c2-c5 as the identity and c6, c7 as scales.
        Case{"m4x4 r0, v0, c2", {1, 2, 3, 4}, {}, {}, {1, 2, 3, 4}},
        Case{"m4x3 r0.xyz, v0, c5", {1, 2, 3, 4}, {}, {}, {4, 2, 6, 1}},
        Case{"m3x4 r0, v0, c4", {1, 2, 3, 4}, {}, {}, {3, 0, 2, 6}},
        Case{"m3x3 r0.xyz, v0, c2", {1, 2, 3, 4}, {}, {}, {1, 2, 3, 1}},
        Case{"m3x2 r0.xy, v0, c6", {1, 2, 3, 4}, {}, {}, {2, 6, 1, 1}},
        // Relative addressing: a0.x is the nearest integer.
        Case{"mov a0.x, v0.x\nmov r0, c[a0.x + 2]", {1.4f, 0, 0, 0}, {}, {}, {0, 1, 0, 0}},
        Case{"mov a0.x, v0.x\nmov r0, c[a0.x + 2]", {1.6f, 0, 0, 0}, {}, {}, {0, 0, 1, 0}},
        Case{"mov a0.x, v0.x\nmov r0, -c[a0.x]", {0, 0, 0, 0}, {}, {}, {-1, -2, -3, -4}},
        Case{"mov a0.x, v0.x\nmov r0, c[a0.x + 1]", {-5, 0, 0, 0}, {}, {}, {0, 0, 0, 0}},
        Case{"mov a0.x, v0.x\nmov r0, c[a0.x + 1]", {300, 0, 0, 0}, {}, {}, {0, 0, 0, 0}},
        // NaN addresses register 0; an infinity goes to the end of the range
        // (far past c255, so the read gives 0), as does a huge finite value.
        Case{"mov a0.x, v0.x\nmov r0, c[a0.x + 2]", {kNaN, 0, 0, 0}, {}, {}, {1, 0, 0, 0}},
        Case{"mov a0.x, v0.x\nmov r0, -c[a0.x + 2]", {-kNaN, 0, 0, 0}, {}, {}, {-1, 0, 0, 0}},
        Case{"mov a0.x, v0.y\nmov r0, c[a0.x + 2]", {0, kInf, 0, 0}, {}, {}, {0, 0, 0, 0}},
        Case{"mov a0.x, v0.z\nmov r0, c[a0.x + 255]", {0, 0, -kInf, 0}, {}, {}, {0, 0, 0, 0}},
        Case{"mov a0.x, v0.w\nmov r0, c[a0.x + 255]", {0, 0, 0, -1e30f}, {}, {}, {0, 0, 0, 0}},
        // A destination that is also a source is read before it is written.
        Case{"mov r0, v0\nadd r0, r0.yxwz, r0", {1, 2, 3, 4}, {}, {}, {3, 3, 7, 7}},
        Case{"mov r0, v0\nm3x3 r1.xyz, r0, c2\nmov r0.xyz, r1", {1, 2, 3, 4}, {}, {}, {1, 2, 3, 4}},
        // def overrides the constants set by the caller.
        Case{"def c1, 10, 20, 30, 40\nmov r0, c1", {}, {}, {}, {10, 20, 30, 40}}));

TEST(ShaderExecutionTest, OutputsAreClampedAndUnwrittenOnesHaveDefaults)
{
    // The position passes through unchanged while the colours are limited to 0 to 1: v0 = (-0.5,
    // 2, 0.25, 7) gives diffuse (0, 1, 0.25, 1). Only oD1.x is written, so 2 becomes 1 there and
    // the component beside it keeps the default 0.
    auto program = Build("vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oD0, v0\nmov oD1.x, v0.y\n");
    ASSERT_NE(program, nullptr);
    auto r = RunVertices(*program, {{{-0.5f, 2, 0.25f, 7}}}, {}, 1);
    EXPECT_EQ(r[0].position.x, -0.5f);
    EXPECT_EQ(r[0].position.w, 7);
    EXPECT_EQ(r[0].diffuse.x, 0.0f);
    EXPECT_EQ(r[0].diffuse.y, 1.0f);
    EXPECT_EQ(r[0].diffuse.z, 0.25f);
    EXPECT_EQ(r[0].diffuse.w, 1.0f);
    EXPECT_EQ(r[0].specular.x, 1.0f);
    EXPECT_EQ(r[0].specular.y, 0.0f);
    EXPECT_EQ(r[0].fog, 1.0f); // no fog value: not fogged
    EXPECT_EQ(r[0].texCoord0.x, 0.0f);
}

// Both the whole-group and the partial-group output paths clamp, and a NaN
// colour comes out as 0.
TEST(ShaderExecutionTest, ColourClampTurnsNaNIntoZero)
{
    auto program = Build("vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oD0, v0\n");
    ASSERT_NE(program, nullptr);
    // x86 min and max return their second operand when either one is NaN, so the operand order in
    // a clamp decides whether a NaN ends as 0, as 1 or stays NaN. Reordering the clamp can break
    // this test while ordinary values still pass.
    const float nan = std::nanf("");
    for (size_t count : {size_t(64), size_t(3)}) {
        auto r = RunVertices(*program, {{{nan, 2, -1, 0.5f}}}, {}, count);
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(r[i].diffuse.x, 0.0f);
            EXPECT_EQ(r[i].diffuse.y, 1.0f);
            EXPECT_EQ(r[i].diffuse.z, 0.0f);
            EXPECT_EQ(r[i].diffuse.w, 0.5f);
        }
    }
}

TEST(ShaderExecutionTest, FogIsClamped)
{
    auto program = Build("vs_1_1\ndcl_fog v3\nmov oPos, v3\nmov oFog.x, v3.x\n");
    ASSERT_NE(program, nullptr);
    // The lists are indexed by register number, so three empty ones stand before that of v3. The
    // three vertices lie below, inside and above the range.
    auto r =
        RunVertices(*program, {{}, {}, {}, {{-2, 0, 0, 0}, {0.5f, 0, 0, 0}, {3, 0, 0, 0}}}, {}, 3);
    EXPECT_EQ(r[0].fog, 0.0f);
    EXPECT_EQ(r[1].fog, 0.5f);
    EXPECT_EQ(r[2].fog, 1.0f);
}

TEST(ShaderExecutionTest, MissingInputComponentsReadZeroZeroZeroOne)
{
    // v0 has only its x and v2 has no data at all, so the defaults must be filled in per component
    // and not only for a register that is missing as a whole.
    auto program = Build("vs_1_1\ndcl_position v0\ndcl_color v2\nmov oT0, v0\nmov oPos, v2\n");
    ASSERT_NE(program, nullptr);
    std::vector<float> x = {5, 6, 7};
    ShaderProgram::Batch batch;
    batch.count = 3;
    batch.input[0][0] = x.data(); // only x is given; v2 has nothing at all
    std::vector<float> t[4], p[4];
    for (int k = 0; k < 4; ++k) {
        // Filled with -1, which is no expected value, so an output that was never stored can't
        // pass for a computed 0.
        t[k].assign(3, -1);
        p[k].assign(3, -1);
        batch.texCoord[0][k] = t[k].data();
        batch.position[k] = p[k].data();
    }
    program->Execute(batch);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t[0][size_t(i)], x[size_t(i)]);
        EXPECT_EQ(t[1][size_t(i)], 0.0f);
        EXPECT_EQ(t[2][size_t(i)], 0.0f);
        EXPECT_EQ(t[3][size_t(i)], 1.0f);
        EXPECT_EQ(p[0][size_t(i)], 0.0f);
        EXPECT_EQ(p[3][size_t(i)], 1.0f);
    }
}

// Interleaved records are read in place through a stride, and the constants
// at or past constantCount read 0.
TEST(ShaderExecutionTest, StridedInputsAndShortConstantArrays)
{
    // c1 lies past the single constant given, so it must add 0 and oT0 must equal v0. The array
    // behind c0 holds four floats, and fetching c1 from it would read beyond its end.
    auto program = Build("vs_1_1\ndcl_position v0\nadd oT0, v0, c1\nmov oPos, c0\n");
    ASSERT_NE(program, nullptr);
    constexpr size_t n = 100;
    // Each record is seven floats, of which the first three are the position; the other four stay
    // 0. A wrong stride would therefore pick up zeros or another vertex's values.
    std::vector<float> records(n * 7);
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < 3; ++k)
            records[i * 7 + k] = float(i * 10 + k);
    // Vertex 12 holds (120, 121, 122), so a result tells both the record and the component it came
    // from.
    const float constants[4] = {9, 9, 9, 9};
    ShaderProgram::Batch batch;
    batch.count = n;
    for (int k = 0; k < 3; ++k)
        batch.input[0][k] = records.data() + k;
    // Counted in floats, not bytes, and shared by the components of the register, each of which
    // has its own start pointer into the first record. The w pointer is left unset, so w reads 1.
    batch.inputStride[0] = 7;
    batch.constants = constants;
    batch.constantCount = 1;
    std::vector<float> t[4], p(n);
    for (int k = 0; k < 4; ++k) {
        t[k].assign(n, -1);
        batch.texCoord[0][k] = t[k].data();
    }
    batch.position[0] = p.data();
    program->Execute(batch);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(t[0][i], float(i * 10));
        EXPECT_EQ(t[2][i], float(i * 10 + 2));
        EXPECT_EQ(t[3][i], 1.0f);
        EXPECT_EQ(p[i], 9.0f);
    }
}

// Operand forms the compiled program handles apart: components of one
// instruction reading what another of its components writes (in temporaries
// computed by a mul: a mov from an input would leave them reading the input
// in place), movs from inputs
// read in place until written, constant operands in every place, and
// relative sources in dot products. v0 = (1, 2, 3, 4), v1 = (0.5, -1, 2,
// 0.25), v2 = (1, 0, -1, 0.5), c0 = (1, 2, 3, 4), c1.x = 0.5.
INSTANTIATE_TEST_SUITE_P(
    Operands, InstructionTest,
    testing::Values(
        Case{"mul r0, v0, c0.x\nmov r0.xy, r0.yx", {1, 2, 3, 4}, {}, {}, {2, 1, 3, 4}},
        Case{"mul r0, v0, c0.x\nadd r0.yz, r0.xzyw, r0.y", {1, 2, 3, 4}, {}, {}, {1, 5, 4, 4}},
        Case{"mul r0, v0, c0.x\nmad r0, r0.wzyx, -r0.x, r0", {1, 2, 3, 4}, {}, {}, {-3, -1, 1, 3}},
        Case{"mul r0, v0, c0.x\ndp4 r0.yw, r0, r0.x", {1, 2, 3, 4}, {}, {}, {1, 10, 3, 10}},
        // Row 1 of the matrix is r1 itself, read before row 0 writes r1.x.
        Case{"mov r0, v0\nmul r1, v1, c0.x\nmov r2, v2\nm3x3 r1.xyz, v0, r0\nmov r0, r1",
             {1, 2, 3, 4},
             {0.5f, -1, 2, 0.25f},
             {1, 0, -1, 0.5f},
             {14, 4.5f, -2, 0.25f}},
        Case{"mov r3, v0\nmov r3.y, v1.x\nmul r0, r3, r3.y",
             {1, 2, 3, 4},
             {0.5f, -1, 2, 0.25f},
             {},
             {0.5f, 0.25f, 1.5f, 2}},
        Case{"mov r3, v0\nmov r0.x, r3.w\nmov r3.w, c0.y\nadd r0.yzw, r3.xxw, r0.x",
             {1, 2, 3, 4},
             {},
             {},
             {4, 5, 6, 6}},
        Case{"mov r3.xy, v0.yx\nmov r3.zw, -v0\nmov r0, r3", {1, 2, 3, 4}, {}, {}, {2, 1, -3, -4}},
        Case{"mad r0, c0, c1.x, -c0.w", {}, {}, {}, {-3.5f, -3, -2.5f, -2}},
        Case{"mad r0, v0, c1.x, c0", {1, 2, 3, 4}, {}, {}, {1.5f, 3, 4.5f, 6}},
        Case{"mad r0, c0, v0, c1.x", {1, 2, 3, 4}, {}, {}, {1.5f, 4.5f, 9.5f, 16.5f}},
        Case{"sub r0, c0.w, v0", {1, 2, 3, 4}, {}, {}, {3, 2, 1, 0}},
        Case{"dp4 r0, c0, v0", {1, 2, 3, 4}, {}, {}, {30, 30, 30, 30}},
        Case{"dp3 r0.xz, v0, c0.xyw", {1, 2, 3, 4}, {}, {}, {17, 1, 17, 1}},
        Case{"dp4 r0.y, v0, c[a0.x + 0]", {1, 2, 3, 4}, {}, {}, {1, 30, 1, 1}},
        Case{"rsq r0.yz, c0.w", {}, {}, {}, {1, 0.5f, 0.5f, 1}},
        Case{"rcp r0.w, -c1.x", {}, {}, {}, {1, 1, 1, -2}},
        Case{"frc r0.xy, -c1.x", {}, {}, {}, {0.5f, 0.5f, 1, 1}}));

// Colour outputs are clamped whatever step writes them last: a copy, a dot
// product replicated into every component, a scalar function or lit.
TEST(ShaderExecutionTest, ColourIsClampedWhicheverStepWritesItLast)
{
    // With v0 = (3, 2, 0, 1), exp gives 2^3 = 8, which becomes 1, and the dot product of v0 with
    // its negation gives -(9 + 4 + 0 + 1) = -14, which becomes 0. lit gives (1, 3, 2, 1), so oD1
    // would be (3, 2, 1, 1) without the clamp, and the fog value 2^2 = 4 also ends as 1.
    auto program = Build("vs_1_1\ndcl_position v0\nmov oPos, v0\nexp oD0.x, v0.x\n"
                         "dp4 oD0.yzw, v0, -v0\nlit r0, v0\nmov oD1, r0.yzwx\n"
                         "exp oFog, v0.y\n");
    ASSERT_NE(program, nullptr);
    auto r = RunVertices(*program, {{{3, 2, 0, 1}}}, {}, 133);
    // The last index, 132, falls in a tail of five vertices after sixteen whole vectors of eight
    // (133 = 16 * 8 + 5), where the clamp must hold as well.
    for (size_t i : {size_t(0), size_t(127), size_t(128), size_t(132)}) {
        EXPECT_EQ(r[i].diffuse.x, 1.0f);
        EXPECT_EQ(r[i].diffuse.y, 0.0f);
        EXPECT_EQ(r[i].diffuse.w, 0.0f);
        EXPECT_EQ(r[i].specular.x, 1.0f); // lit y = 3
        EXPECT_EQ(r[i].specular.y, 1.0f); // 2^1
        EXPECT_EQ(r[i].specular.w, 1.0f);
        EXPECT_EQ(r[i].fog, 1.0f);
        EXPECT_EQ(r[i].position.x, 3.0f);
    }
}

// Output arrays that share memory with the inputs or with each other give
// what separate arrays give: each vertex's inputs are read before its outputs
// land, and of two outputs sharing an array the later one (diffuse after
// position) is what stays.
TEST(ShaderExecutionTest, OutputsSharingArraysWithInputsOrEachOther)
{
    // oD0 reads v0 again after oPos is computed. If position.x were stored over v0.x too early,
    // diffuse.x would be 0.1 times the position instead of 0.1 times the input.
    auto program = Build("vs_1_1\ndcl_position v0\nmul r0, v0, c0.x\nadd oPos, r0, v0.yxzw\n"
                         "mul oD0, v0, c0.y\n");
    ASSERT_NE(program, nullptr);
    const size_t n = 301;
    std::vector<float> in[3];
    for (int k = 0; k < 3; ++k)
        for (size_t i = 0; i < n; ++i)
            in[k].push_back(float(i) * 0.01f + float(k));
    const float constants[4] = {3, 0.1f, 0, 0};
    // Array parameters are pointers here, so the run writes into the caller's vectors. Entries 0
    // to 3 of `out` take the position and 4 to 7 the diffuse colour.
    auto run = [&](std::vector<float> x[3], std::vector<float> out[8], bool shared) {
        ShaderProgram::Batch b;
        b.count = n;
        for (int k = 0; k < 3; ++k)
            b.input[0][k] = x[k].data();
        b.constants = constants;
        b.constantCount = 1;
        for (int k = 0; k < 4; ++k) {
            b.position[k] = out[k].data();
            b.diffuse[k] = out[4 + k].data();
        }
        if (shared) {
            b.position[0] = x[0].data(); // in place of v0.x
            b.diffuse[2] = x[1].data();  // in place of v0.y
            // Both outputs now go to out[3]. As v0.w is 1, position.w is 3 + 1 = 4 and diffuse.w
            // is 0.1, so the order of the stores shows in what remains.
            b.diffuse[3] = b.position[3];
        }
        program->Execute(b);
    };
    std::vector<float> separateIn[3] = {in[0], in[1], in[2]};
    std::vector<float> separate[8], shared[8];
    for (int k = 0; k < 8; ++k)
        separate[k].assign(n, -1.0f), shared[k].assign(n, -1.0f);
    run(separateIn, separate, false);
    // A fresh copy of the inputs, because the shared run overwrites two of its arrays.
    std::vector<float> sharedIn[3] = {in[0], in[1], in[2]};
    run(sharedIn, shared, true);
    // Each shared array is compared with the separate one of the output that landed in it last:
    // the array of v0.y with diffuse.z (entry 6), and the position.w array with diffuse.w (entry
    // 7). Entries 1 and 4 share nothing and show that the other outputs weren't disturbed.
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(sharedIn[0][i], separate[0][i]) << i;
        EXPECT_EQ(sharedIn[1][i], separate[6][i]) << i;
        EXPECT_EQ(shared[3][i], separate[7][i]) << i;
        EXPECT_EQ(shared[1][i], separate[1][i]) << i;
        EXPECT_EQ(shared[4][i], separate[4][i]) << i;
    }
}

// A temporary read before it is written reads 0 for every vertex, however
// the batch is split into groups: results never depend on other vertices.
TEST(ShaderExecutionTest, ResultsDoNotDependOnBatchSplitting)
{
    // r0 and r1.y are each read in the instruction that first writes them. Starting from 0, they
    // must come out as v0 and as x * y; values left over from earlier vertices would add up
    // instead.
    auto program = Build("vs_1_1\ndcl_position v0\nadd r0, r0, v0\nmul r1.x, v0.x, v0.y\n"
                         "add r1.y, r1.y, r1.x\nmov oT0, r0\nmov oPos, r1\n");
    ASSERT_NE(program, nullptr);
    std::vector<Vec4> vertices;
    // The largest product is below 1099 * 6 = 6594, which a float holds exactly, so the
    // comparisons below can ask for equality.
    for (int i = 0; i < 1100; ++i)
        vertices.push_back({float(i), float(i % 7), float(-i), 1});
    auto whole = RunVertices(*program, {vertices}, {}, vertices.size());
    // The sizes include a single vertex, those just around 64 and one long enough to split the
    // input into only two parts.
    for (size_t size : {1, 5, 63, 64, 65, 129, 600}) {
        for (size_t start = 0; start < vertices.size(); start += size) {
            // The last part is usually shorter: parts of 600 leave 500, and parts of 63 leave 29
            // after seventeen full ones.
            size_t count = std::min(size, vertices.size() - start);
            std::vector<Vec4> part(vertices.begin() + long(start),
                                   vertices.begin() + long(start + count));
            auto r = RunVertices(*program, {part}, {}, count);
            for (size_t i = 0; i < count; ++i) {
                EXPECT_EQ(r[i].texCoord0.x, vertices[start + i].x);
                EXPECT_EQ(r[i].position.y, whole[start + i].position.y);
                EXPECT_EQ(r[i].position.y, vertices[start + i].x * vertices[start + i].y);
            }
        }
    }
}

// A copy into another register is folded into the step that computed its
// source only where nothing else needs that source afterwards and nothing
// between the two touches the destination; each case would go wrong if the
// fold were made anyway.
struct CopyCase {
    // Instructions that write oD0, oD1 or both. An output that the body leaves alone is expected
    // as zeros, which is what an empty brace gives.
    const char* body;
    Vec4 diffuse, specular;
};

class CopyFoldTest : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyFoldTest, GivesWhatTheInstructionsSay)
{
    const CopyCase& c = GetParam();
    auto program = Build(std::string("vs_1_1\ndcl_position v0\nmov oPos, v0\n") + c.body);
    ASSERT_NE(program, nullptr);
    // Constants and inputs are sums of a few powers of two, so the products and sums in the cases
    // are exact and can be compared with EXPECT_EQ. The expected colours also lie between 0 and 1,
    // where clamping changes nothing.
    const std::vector<Vec4> constants = {
        {0.5f, 0.5f, 0.5f, 0.5f}, {0.25f, 0.25f, 0.25f, 0.25f}, {0.75f, 0.625f, 0.5f, 0.375f}};
    const auto r = RunVertices(*program, {{{0.125f, 0.25f, 0.0625f, 0.5f}}}, constants, 130);
    for (size_t i : {size_t(0), size_t(129)})
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(r[i].diffuse[k], c.diffuse[k]) << "oD0 component " << k;
            EXPECT_EQ(r[i].specular[k], c.specular[k]) << "oD1 component " << k;
        }
}

// In the second case, folding would move the write of oD0.x up into the mul, and the following
// `mov oD0, c1` would then replace 0.0625 by 0.25. In the fourth, r0 is first (0.375, 0.5, 0.3125,
// 0.75) and its swapped halves plus 0.25 give (0.75, 0.625). In the last, 0.125 rounds to address
// 0, so c2 is read.
INSTANTIATE_TEST_SUITE_P(Cases, CopyFoldTest,
                         testing::Values(
                             // The source read again after the copy.
                             CopyCase{"mul r1, v0, c0\nmov oD0, r1\nadd oD1, r1, c1\n",
                                      {0.0625f, 0.125f, 0.03125f, 0.25f},
                                      {0.3125f, 0.375f, 0.28125f, 0.5f}},
                             // The destination written between the source and the copy.
                             CopyCase{"mul r1.x, v0.x, c0.x\nmov oD0, c1\nmov oD0.x, r1.x\n",
                                      {0.0625f, 0.25f, 0.25f, 0.25f},
                                      {}},
                             // The source written again after the copy: both copies fold.
                             CopyCase{"mul r1, v0, c0\nmov oD0, r1\nmul r1, v0, c1\nmov oD1, r1\n",
                                      {0.0625f, 0.125f, 0.03125f, 0.25f},
                                      {0.03125f, 0.0625f, 0.015625f, 0.125f}},
                             // The destination read between them (components swapped in place).
                             CopyCase{"add r0, v0, c1\nadd r0.xy, r0.yx, c1\nmov oD0, r0\n",
                                      {0.75f, 0.625f, 0.3125f, 0.75f},
                                      {}},
                             // A relative read after a0 is set.
                             CopyCase{"mov a0.x, v0.x\nmov r2, c[a0.x + 2]\nmov oD0, r2\n",
                                      {0.75f, 0.625f, 0.5f, 0.375f},
                                      {}}));

// Outputs the caller does not read are not computed, and what feeds the read
// ones is kept, the address register included.
TEST(ShaderExecutionTest, OutputsNotReadComeOutAsNeverWritten)
{
    // Only oD0 is wanted, yet it depends on a0, so the first mov has to survive while the mul that
    // feeds just oD1 and oFog can go.
    auto a = Assemble("vs_1_1\ndcl_position v0\nmov a0.x, v0.x\nmul r0, v0, c0\n"
                      "mov oD1, r0\nmov oD0, c[a0.x + 2]\nmov oFog, r0.w\nmov oPos, v0\n");
    ASSERT_TRUE(a.ok) << a.errors;
    ShaderProgram::Outputs read;
    read.diffuse = true;
    std::string error;
    auto program = ShaderProgram::Create(a.tokens.data(), a.tokens.size(), &error, &read);
    ASSERT_NE(program, nullptr) << error;
    EXPECT_TRUE(program->Writes().specular) << "what the program writes stays reported";
    // If they were computed, specular.x would be 0.125 * 0.5 = 0.0625, position.y 0.25 and fog 0.5
    // * 0.5 = 0.25. Each differs from its default, so the checks below tell the two apart.
    const auto r = RunVertices(*program, {{{0.125f, 0.25f, 0.0625f, 0.5f}}},
                               {{0.5f, 0.5f, 0.5f, 0.5f}, {}, {0.75f, 0.625f, 0.5f, 0.375f}}, 9);
    for (const Result& v : r) {
        EXPECT_EQ(v.diffuse.x, 0.75f);
        EXPECT_EQ(v.diffuse.w, 0.375f);
        EXPECT_EQ(v.specular.x, 0.0f);
        EXPECT_EQ(v.position.y, 0.0f);
        EXPECT_EQ(v.fog, 1.0f);
    }
}

// A register given as packed colours reads what its four components given
// as byte / 255 read, over a batch that ends inside a vector.
TEST(ShaderExecutionTest, PackedColoursReadAsBytesOver255)
{
    auto program = Build("vs_1_1\ndcl_color v2\nmov oPos, v2.wzyx\nmul oT0, v2, c0.x\n");
    ASSERT_NE(program, nullptr);
    // 141 = 17 * 8 + 5, so the last five vertices don't fill a vector of eight.
    const size_t n = 141;
    std::vector<uint32_t> words(n);
    std::vector<float> components[4];
    for (size_t i = 0; i < n; ++i) {
        // Multiplying by a large odd number spreads the index over all four bytes; the cast keeps
        // the low 32 bits.
        words[i] = uint32_t(i * 0x9E3779B9u);
        // Bit positions of x, y, z and w in a word: alpha is the top byte, then red, green and
        // blue. For vertex 1 the word is 0x9E3779B9, so x comes from 0x37, y from 0x79, z from
        // 0xB9 and w from 0x9E.
        const int shift[4] = {16, 8, 0, 24};
        // Multiplies by the rounded reciprocal instead of dividing by 255, since the two can
        // differ in the last bit and the results are compared for equality.
        for (int k = 0; k < 4; ++k)
            components[k].push_back(float((words[i] >> shift[k]) & 0xFF) * (1.0f / 255.0f));
    }
    const float constants[4] = {3, 0, 0, 0};
    auto run = [&](bool packed) {
        // One block of eight rows of n floats: position x, y, z, w, then the texture coordinate's
        // four components.
        std::vector<float> out(8 * n);
        ShaderProgram::Batch b;
        b.count = n;
        // The register is given in one form or the other, never both, so the two runs differ in
        // nothing but how v2 is supplied.
        if (packed)
            b.inputColour[2] = words.data();
        else
            for (int k = 0; k < 4; ++k)
                b.input[2][k] = components[k].data();
        b.constants = constants;
        b.constantCount = 1;
        for (int k = 0; k < 4; ++k) {
            b.position[k] = out.data() + size_t(k) * n;
            b.texCoord[0][k] = out.data() + size_t(4 + k) * n;
        }
        program->Execute(b);
        return out;
    };
    const std::vector<float> packed = run(true), floats = run(false);
    // Equality of the two runs alone would not notice a mistake common to both, so the next checks
    // compare with the inputs directly. The shader reverses the components, which makes row 0,
    // position.x, the alpha of each word.
    EXPECT_EQ(packed, floats);
    EXPECT_EQ(packed[0], components[3][0]);
    EXPECT_EQ(packed[n - 1], components[3][n - 1]);
}

} // namespace
