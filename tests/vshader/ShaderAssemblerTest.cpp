/*
 * Checks the vertex shader assembler from text to tokens. One table pairs single instructions with
 * their expected words, and another pairs bad sources with the exact error text; each feeds a
 * parameterized test that runs once per entry. Separate tests cover the version line and
 * declarations. A last test feeds random fragments to the assembler and passes whatever it accepts
 * on to ShaderProgram::Create, so the assembler and the validator are held to the same rules.
 */
#include "ShaderTestSupport.h"

#include <gtest/gtest.h>
#include <random>

using shadertest::Assemble;
using shadertest::Body;

namespace {

// One instruction and the words it must assemble to. The text has no version line or declarations,
// since the test adds them.
struct Encoding {
    const char* text;
    std::vector<uint32_t> body; // tokens after the version token, without the end token
};

class AssemblerEncodingTest : public testing::TestWithParam<Encoding> {};

// Declares v0 and v1 ahead of the instruction, because reading an undeclared input register is an
// error. An entry that reads another v register would need its own declaration here.
TEST_P(AssemblerEncodingTest, MatchesHandEncodedTokens)
{
    const Encoding& e = GetParam();
    auto a = Assemble(std::string("vs_1_1\ndcl_position v0\ndcl_normal v1\n") + e.text + "\n");
    ASSERT_TRUE(a.ok) << e.text << ": " << a.errors;
    auto body = Body(a.tokens);
    // Drop the two dcl statements (3 words each).
    ASSERT_GE(body.size(), 6u);
    std::vector<uint32_t> tail(body.begin() + 6, body.end());
    // Compares the whole remainder, so extra words after the instruction fail as well as wrong
    // ones.
    EXPECT_EQ(tail, e.body) << e.text;
}

// In a register word the low bits hold the register number. A destination has its write mask in
// bits 16-19, x lowest: .xz is 1 + 4 = 5, as in 0x80050000. A source has its swizzle in bits
// 16-23, two bits per component from x up: .bgra is 2, 1, 0, 3, or 2 + 4 + 0 + 192 = 0xC6.
// Negation sets bit 24, and a0.x addressing sets bit 13, so c[a0.x + 5] ends in 2005.
INSTANTIATE_TEST_SUITE_P(
    Instructions, AssemblerEncodingTest,
    testing::Values(
        // Published examples of the token format.
        Encoding{"dp4 oPos.x, v0, c0", {0x00000009, 0xC0010000, 0x90E40000, 0xA0E40000}},
        Encoding{"mov oD0, r0", {0x00000001, 0xD00F0000, 0x80E40000}},
        Encoding{"mov r0, -r1.x", {0x00000001, 0x800F0000, 0x81000001}},
        // Every instruction.
        Encoding{"nop", {0x00000000}},
        Encoding{"add r1, v0, c1", {0x00000002, 0x800F0001, 0x90E40000, 0xA0E40001}},
        Encoding{"sub r1, v0, c1", {0x00000003, 0x800F0001, 0x90E40000, 0xA0E40001}},
        Encoding{"mad r2, v0, c1, r3",
                 {0x00000004, 0x800F0002, 0x90E40000, 0xA0E40001, 0x80E40003}},
        Encoding{"mul r1, v0, c1", {0x00000005, 0x800F0001, 0x90E40000, 0xA0E40001}},
        Encoding{"rcp r0.x, v0.w", {0x00000006, 0x80010000, 0x90FF0000}},
        Encoding{"rsq r0.x, v0.z", {0x00000007, 0x80010000, 0x90AA0000}},
        Encoding{"dp3 r0.x, v1, c11", {0x00000008, 0x80010000, 0x90E40001, 0xA0E4000B}},
        Encoding{"min r0, v0, c1", {0x0000000A, 0x800F0000, 0x90E40000, 0xA0E40001}},
        Encoding{"max r0, v0, c1", {0x0000000B, 0x800F0000, 0x90E40000, 0xA0E40001}},
        Encoding{"slt r0, v0, c1", {0x0000000C, 0x800F0000, 0x90E40000, 0xA0E40001}},
        Encoding{"sge r0, v0, c1", {0x0000000D, 0x800F0000, 0x90E40000, 0xA0E40001}},
        Encoding{"exp r0, v0.y", {0x0000000E, 0x800F0000, 0x90550000}},
        Encoding{"log r0, v0.y", {0x0000000F, 0x800F0000, 0x90550000}},
        Encoding{"lit r0, v0", {0x00000010, 0x800F0000, 0x90E40000}},
        Encoding{"dst r0, v0, v1", {0x00000011, 0x800F0000, 0x90E40000, 0x90E40001}},
        Encoding{"frc r0.xy, v0", {0x00000013, 0x80030000, 0x90E40000}},
        Encoding{"frc r0.y, v0.x", {0x00000013, 0x80020000, 0x90000000}},
        Encoding{"m4x4 oPos, v0, c0", {0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000}},
        Encoding{"m4x3 r0.xyz, v0, c4", {0x00000015, 0x80070000, 0x90E40000, 0xA0E40004}},
        Encoding{"m3x4 r0, v1, c4", {0x00000016, 0x800F0000, 0x90E40001, 0xA0E40004}},
        Encoding{"m3x3 r0.xyz, v1, c4", {0x00000017, 0x80070000, 0x90E40001, 0xA0E40004}},
        Encoding{"m3x2 r0.xy, v1, c4", {0x00000018, 0x80030000, 0x90E40001, 0xA0E40004}},
        Encoding{"expp r0, v0.x", {0x0000004E, 0x800F0000, 0x90000000}},
        Encoding{"logp r0, v0.x", {0x0000004F, 0x800F0000, 0x90000000}},
        Encoding{"def c4, 1, 0.5, -2, 0",
                 {0x00000051, 0xA00F0004, 0x3F800000, 0x3F000000, 0xC0000000, 0x00000000}},
        // Every register type and the ends of their ranges.
        Encoding{"mov r11, v1", {0x00000001, 0x800F000B, 0x90E40001}},
        Encoding{"mov r11.w, c255.w", {0x00000001, 0x8008000B, 0xA0FF00FF}},
        Encoding{"mov a0.x, c3.x", {0x00000001, 0xB0010000, 0xA0000003}},
        Encoding{"mov r0, c[a0.x + 5]", {0x00000001, 0x800F0000, 0xA0E42005}},
        Encoding{"mov r0, c[a0.x]", {0x00000001, 0x800F0000, 0xA0E42000}},
        Encoding{"mov r0, -c[ 7 + a0.x ].x", {0x00000001, 0x800F0000, 0xA1002007}},
        Encoding{"mov oFog.x, v0.y", {0x00000001, 0xC0010001, 0x90550000}},
        Encoding{"mov oPts.x, v0.y", {0x00000001, 0xC0010002, 0x90550000}},
        Encoding{"mov oD1, v1", {0x00000001, 0xD00F0001, 0x90E40001}},
        Encoding{"mov oT0.xy, v0", {0x00000001, 0xE0030000, 0x90E40000}},
        Encoding{"mov oT7, v0", {0x00000001, 0xE00F0007, 0x90E40000}},
        // Swizzles: short ones repeat their last letter; rgba means xyzw.
        Encoding{"mov r0, v0.xy", {0x00000001, 0x800F0000, 0x90540000}},
        Encoding{"mov r0, v0.xyz", {0x00000001, 0x800F0000, 0x90A40000}},
        Encoding{"mov r0, v0.wzyx", {0x00000001, 0x800F0000, 0x901B0000}},
        Encoding{"mov r0, v0.xyzw", {0x00000001, 0x800F0000, 0x90E40000}},
        Encoding{"mov r0, v0.bgra", {0x00000001, 0x800F0000, 0x90C60000}},
        Encoding{"mov r0, -v0.a", {0x00000001, 0x800F0000, 0x91FF0000}},
        // Masks: ordered subsets of xyzw (or rgba).
        Encoding{"mov r0.xz, v0", {0x00000001, 0x80050000, 0x90E40000}},
        Encoding{"mov r0.yw, v0", {0x00000001, 0x800A0000, 0x90E40000}},
        Encoding{"mov r0.xyzw, v0", {0x00000001, 0x800F0000, 0x90E40000}},
        Encoding{"mov r0.rgb, v0", {0x00000001, 0x80070000, 0x90E40000}},
        // Case, spacing and comments.
        Encoding{"  MOV   oPOS , V0   // comment", {0x00000001, 0xC00F0000, 0x90E40000}},
        Encoding{"mov r0, v1 ; comment", {0x00000001, 0x800F0000, 0x90E40001}}));

TEST(AssemblerTest, ReferenceDeclarationAndBothVersionSpellings)
{
    // All three spellings must give the same version word, and the comment and blank line ahead of
    // it must leave no trace in the tokens.
    for (const char* version : {"vs.1.1", "vs_1_1", "VS_1_1"}) {
        auto a = Assemble(std::string("// leading comment\n\n") + version + "\ndcl_normal v1\n");
        ASSERT_TRUE(a.ok) << version << ": " << a.errors;
        // This is the complete stream: version word, the three words of the declaration, and the
        // end token. The encoding tests look only at the part between the first and the last.
        EXPECT_EQ(a.tokens, (std::vector<uint32_t>{0xFFFE0101, 0x0000001F, 0x80000003, 0x900F0001,
                                                   0x0000FFFF}));
    }
}

TEST(AssemblerTest, DeclarationUsagesAndIndices)
{
    // The digit after the usage name is its index and is independent of the register number:
    // texcoord3 goes to v5 here. Without a digit the index is 0.
    auto a = Assemble("vs_1_1\ndcl_position v0\ndcl_texcoord3 v5\ndcl_color1 v2.xyz\n"
                      "dcl_texcoord v6\ndcl_blendweight v7\n");
    ASSERT_TRUE(a.ok) << a.errors;
    // Each declaration is three words: the opcode 0x1F, the usage, and the register. The usage is
    // in the low bits and its index starts at bit 16, so dcl_texcoord3 gives 0x80030005. The mask
    // of v2.xyz turns the usual F of the register word into 7.
    EXPECT_EQ(Body(a.tokens),
              (std::vector<uint32_t>{0x1F, 0x80000000, 0x900F0000, 0x1F, 0x80030005, 0x900F0005,
                                     0x1F, 0x8001000A, 0x90070002, 0x1F, 0x80000005, 0x900F0006,
                                     0x1F, 0x80000001, 0x900F0007}));
}

// A source that must be refused, with the full error text it must produce. The message leaves out
// the final newline, which the test adds.
struct Failure {
    const char* text;
    const char* message; // expected line of the error buffer
};

class AssemblerErrorTest : public testing::TestWithParam<Failure> {};

// Calls the assembler directly instead of through the helper, so that it can pass in a token
// vector that already has contents.
TEST_P(AssemblerErrorTest, FailsAndNamesLineAndProblem)
{
    const Failure& f = GetParam();
    // Filled beforehand so that the check for an empty vector means something: a failed assembly
    // must clear old tokens, not merely add none.
    std::vector<uint32_t> tokens = {1, 2, 3};
    std::string errors;
    EXPECT_FALSE(vshader::Assemble(f.text, &tokens, &errors));
    EXPECT_TRUE(tokens.empty());
    // The error text is compared as a whole, so a second complaint about the same line, or a
    // follow-up error on a later one, fails the test.
    EXPECT_EQ(errors, std::string(f.message) + "\n") << f.text;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, AssemblerErrorTest,
    testing::Values(
        Failure{"", "line 1: missing version line vs.1.1 or vs_1_1"},
        Failure{"// nothing\n\n", "line 3: missing version line vs.1.1 or vs_1_1"},
        Failure{"dcl_position v0\nmov oPos, v0",
                "line 1: missing version line vs.1.1 or vs_1_1 before dcl_position v0"},
        Failure{"vs_2_0\nmov oPos, v0",
                "line 1: unsupported version vs_2_0 (only vs.1.1 / vs_1_1)"},
        Failure{"vs_1_1\ndcl_position v0\nmadd r0, v0, v0, v0", "line 3: unknown instruction madd"},
        Failure{"vs_1_1\ndcl_position v0\nmov q0, v0", "line 3: unknown register q0"},
        Failure{"vs_1_1\ndcl_position v0\nmov r0, v0.xq", "line 3: bad swizzle .xq"},
        Failure{"vs_1_1\ndcl_position v0\nmov r0, v0.xyzwx", "line 3: bad swizzle .xyzwx"},
        Failure{"vs_1_1\ndcl_position v0\nmov r0.yx, v0", "line 3: bad write mask .yx"},
        Failure{"vs_1_1\ndcl_position v0\nmov r0.xx, v0", "line 3: bad write mask .xx"},
        Failure{"vs_1_1\ndcl_position v0\nmov r0., v0", "line 3: bad write mask ."},
        Failure{"vs_1_1\ndcl_position v0\nmov r12, v0", "line 3: register r12 is out of range"},
        Failure{"vs_1_1\ndcl_position v16", "line 2: register v16 is out of range"},
        Failure{"vs_1_1\nmov r0, c256", "line 2: register c256 is out of range"},
        Failure{"vs_1_1\nmov oT8, c0", "line 2: register oT8 is out of range"},
        Failure{"vs_1_1\nmov oD2, c0", "line 2: register oD2 is out of range"},
        Failure{"vs_1_1\nmov r0, c[a0.x + 300]", "line 2: register c[a0.x + 300] is out of range"},
        Failure{"vs_1_1\nmov r0, c[a0.y + 1]", "line 2: bad constant register c[a0.y + 1]"},
        Failure{"vs_1_1\nmov r0, v1", "line 2: v1 is read but not declared"},
        Failure{"vs_1_1\ndcl_position v0\ndcl_normal v0", "line 3: v0 is declared twice"},
        Failure{"vs_1_1\ndcl_position v0\nmov r0, v0\ndcl_normal v1",
                "line 4: dcl after the first instruction"},
        Failure{"vs_1_1\ndcl_sideways v0", "line 2: unknown declaration dcl_sideways"},
        Failure{"vs_1_1\ndcl_position r0",
                "line 2: dcl_position must declare an input register v#"},
        Failure{"vs_1_1\nmov v0, c0", "line 2: register v0 cannot be written"},
        Failure{"vs_1_1\nmov c0, r0", "line 2: register c0 cannot be written"},
        Failure{"vs_1_1\nmov r0, oPos", "line 2: register oPos cannot be read"},
        Failure{"vs_1_1\nadd a0.x, c0, c1", "line 2: a0 can only be written by mov a0.x"},
        Failure{"vs_1_1\nmov r0, r1\nadd r0, r1", "line 3: add takes 3 operands"},
        Failure{"vs_1_1\nfrc r0.x, c0", "line 2: frc writes only .y or .xy"},
        Failure{"vs_1_1\nm4x4 r0.xy, c0, c4", "line 2: m4x4 takes no write mask of its own"},
        Failure{"vs_1_1\nm4x4 r0, c0, c4.x",
                "line 2: m4x4 takes no swizzle or negation on its matrix"},
        Failure{"vs_1_1\nm4x4 r0, r0, c4", "line 2: m4x4 destination must differ from its source"},
        Failure{"vs_1_1\nm4x4 r0, c0, c253", "line 2: m4x4 reads past the last register"},
        Failure{"vs_1_1\ndef r0, 1, 2, 3, 4", "line 2: def must name a constant register c#"},
        Failure{"vs_1_1\ndef c0, 1, 2, x, 4", "line 2: bad number x"},
        Failure{"vs_1_1\ndef c0, 1, 2, 3",
                "line 2: def takes a constant register and four numbers"},
        Failure{"vs_1_1\nmov r0,, c0", "line 2: empty operand"},
        Failure{"vs_1_1\nvs_1_1", "line 2: version line repeated"},
        // Every bad line is reported, each with its number.
        Failure{"vs_1_1\ndcl_position v0\nfoo r0\nmov r0, v0\nmov r99, v0",
                "line 3: unknown instruction foo\nline 5: register r99 is out of range"}));

// Arbitrary text never crashes the assembler, and whatever it accepts is a
// stream the validator accepts too.
TEST(AssemblerTest, GarbageNeverCrashes)
{
    // Fragments rather than random characters, so that many of the texts come close to valid
    // statements and reach deeper than the first name lookup. Some carry their own spaces or
    // commas, and others join into odd names.
    const std::string pieces[] = {"vs_1_1", "\n",   "mov",  " r0",   ", v0", ".x", "-",   "c[",
                                  "a0.x",   "+ 3]", "dcl_", "color", "def",  ",",  "1.5", "m4x4",
                                  " oPos",  "//",   ";",    "frc",   "]",    ".",  "v",   "999"};
    // A fixed seed, with the generator's output reduced by % and not by a library distribution,
    // gives the same texts on each platform, so a failure can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
        // Odd rounds start with a valid version line and a declaration, so their fragments are
        // parsed as statements. Even rounds start empty and mostly exercise the handling of a
        // missing version.
        std::string text = round % 2 ? "vs_1_1\ndcl_position v0\n" : "";
        // From 0 to 11 fragments, so the empty text and the bare prefix can occur too.
        int n = int(random() % 12);
        for (int i = 0; i < n; ++i)
            text += pieces[random() % std::size(pieces)];
        auto a = Assemble(text);
        if (a.ok) {
            std::string error;
            // A null result means that the validator refused a stream the assembler had accepted.
            // The message then shows the source text along with the validator's reason.
            EXPECT_NE(vshader::ShaderProgram::Create(a.tokens.data(), a.tokens.size(), &error),
                      nullptr)
                << text << ": " << error;
        } else {
            // A refusal must come with a reason, because callers have nothing else to show the
            // shader's author.
            EXPECT_FALSE(a.errors.empty()) << text;
        }
    }
}

} // namespace
