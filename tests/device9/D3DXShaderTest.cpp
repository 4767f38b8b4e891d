// D3DXAssembleShader's side of the assembler: result and error buffers, the
// text's length and NUL, and the arguments it refuses. What the assembler
// makes of the text is tested with the vertex-shader library.

#include "device9/D3DXShader.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(D3DXShaderTest, ResultBufferHoldsTheWholeStream)
{
    ID3DXBuffer* code = nullptr;
    // Starts as a non-null dummy, so the null check below shows that a successful call clears the
    // error pointer itself.
    ID3DXBuffer* errors = reinterpret_cast<ID3DXBuffer*>(1);
    const char text[] = "vs.1.1\ndcl_position v0\nmov oPos, v0\n";
    ASSERT_EQ(D3DXAssembleShader(text, sizeof text - 1, nullptr, nullptr, 2, &code, &errors), S_OK);
    EXPECT_EQ(errors, nullptr);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->GetBufferSize(), 8u * 4u); // version, dcl (3), mov (3), end
    const auto* words = static_cast<const uint32_t*>(code->GetBufferPointer());
    EXPECT_EQ(words[0], 0xFFFE0101u);
    EXPECT_EQ(words[7], 0x0000FFFFu);
    // The caller starts with one reference and both calls return the new count, so it goes 1, 2,
    // 1, 0. The buffer must not be touched after the last Release.
    EXPECT_EQ(code->AddRef(), 2u);
    EXPECT_EQ(code->Release(), 1u);
    EXPECT_EQ(code->Release(), 0u);
}

TEST(D3DXShaderTest, ErrorBufferHoldsEveryLineAndItsNul)
{
    // The reverse of the success case: a failed call has to overwrite this dummy with null.
    ID3DXBuffer* code = reinterpret_cast<ID3DXBuffer*>(1);
    ID3DXBuffer* errors = nullptr;
    const std::string text = "vs_1_1\ndcl_position v0\nfoo r0\nmov r0, v0\nmov r99, v0";
    EXPECT_EQ(
        D3DXAssembleShader(text.data(), UINT(text.size()), nullptr, nullptr, 2, &code, &errors),
        D3DERR_INVALIDCALL);
    EXPECT_EQ(code, nullptr);
    ASSERT_NE(errors, nullptr);
    // The copy stops at the first NUL, so a buffer size of exactly one more than its length rules
    // out an earlier NUL or trailing bytes.
    const std::string message = static_cast<const char*>(errors->GetBufferPointer());
    EXPECT_EQ(errors->GetBufferSize(), message.size() + 1);
    EXPECT_EQ(message, "line 3: unknown instruction foo\nline 5: register r99 is out of range\n");
    errors->Release();
}

TEST(D3DXShaderTest, LengthLimitsTheTextAndANulEndsIt)
{
    // Reading as far as bogus would be an error, so S_OK shows that the assembler stopped before
    // it.
    const std::string text = "vs_1_1\ndcl_position v0\nmov oPos, v0\nbogus";
    auto limited = text.substr(0, text.find("bogus"));
    ID3DXBuffer* code = nullptr;
    // The pointer is to the full text and no NUL stands at the cut; only the length, 36 of 41
    // characters, hides the last word.
    EXPECT_EQ(
        D3DXAssembleShader(text.data(), UINT(limited.size()), nullptr, nullptr, 0, &code, nullptr),
        S_OK);
    ASSERT_NE(code, nullptr);
    code->Release();
    // Here the length covers all 42 characters, so only the embedded NUL can end the text. It is
    // added as a char because appending a C string would stop at it.
    std::string withNul = limited + '\0' + "bogus";
    EXPECT_EQ(D3DXAssembleShader(withNul.data(), UINT(withNul.size()), nullptr, nullptr, 0, &code,
                                 nullptr),
              S_OK);
    code->Release();
}

TEST(D3DXShaderTest, RejectsMacroDefinitionsIncludesAndNoText)
{
    const char text[] = "vs_1_1\n";
    // Only its non-null address matters, first as the macro argument and then as the include
    // argument.
    int dummy = 0;
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    EXPECT_EQ(D3DXAssembleShader(text, 7, &dummy, nullptr, 0, &code, &errors), D3DERR_INVALIDCALL);
    ASSERT_NE(errors, nullptr);
    EXPECT_STREQ(static_cast<const char*>(errors->GetBufferPointer()),
                 "line 0: macro definitions and include files are not supported\n");
    errors->Release();
    // A refusal must also work when the caller wants no error buffer.
    EXPECT_EQ(D3DXAssembleShader(text, 7, nullptr, &dummy, 0, &code, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXAssembleShader(nullptr, 0, nullptr, nullptr, 0, &code, &errors),
              D3DERR_INVALIDCALL);
    ASSERT_NE(errors, nullptr);
    EXPECT_STREQ(static_cast<const char*>(errors->GetBufferPointer()), "line 0: no shader text\n");
    errors->Release();
    EXPECT_EQ(code, nullptr);
}

} // namespace
