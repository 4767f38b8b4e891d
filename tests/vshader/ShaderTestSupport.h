/*
 * Lets a test go from source text to tokens, back to text, and on to computed outputs, with plain
 * values at each end. Failure is reported through the returned value: a flag with error text from
 * assembling, an empty string from disassembling or reading a file. The disassembler walks the
 * stream with one index and leaves operand formatting to small functions for register, mask and
 * swizzle. The runner turns records into the per-component streams that a batch points at,
 * executes once, and gathers the streams back into records. No state is kept between calls.
 */
#pragma once

// Helpers of the shader tests: assembling text, a disassembler that turns
// token streams back into assembly text, and running a program over a few
// vertices given as float4 records.

#include "vshader/Assembler.h"
#include "vshader/ShaderProgram.h"
#include "vshader/Tokens.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace shadertest {

struct Assembled {
    bool ok = false;
    std::vector<uint32_t> tokens;
    std::string errors;
};

inline Assembled Assemble(const std::string& text)
{
    Assembled out;
    out.ok = vshader::Assemble(text, &out.tokens, &out.errors);
    return out;
}

// The tokens between the version token and the end token.
inline std::vector<uint32_t> Body(const std::vector<uint32_t>& tokens)
{
    // A stream too short to hold both framing tokens gives an empty body, which also keeps the two
    // iterators from crossing. The tokens dropped are not checked to be a version and an end
    // token.
    if (tokens.size() < 2)
        return {};
    return std::vector<uint32_t>(tokens.begin() + 1, tokens.end() - 1);
}

// The path is taken relative to the environment variable's directory, or to the working directory
// when it is unset. A file that cannot be opened yields an empty string, so a caller that needs
// the content should check for that.
inline std::string ReadSourceFile(const std::string& relative)
{
    const char* root = std::getenv("QUILLMOOR_SOURCE_DIR");
    std::ifstream file(std::string(root ? root : ".") + "/" + relative);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// ---------------------------------------------------------------- disassembler

inline std::string RegisterName(uint32_t token, bool source)
{
    using namespace vshader;
    const RegisterType type = TokenRegisterType(token);
    const uint32_t n = TokenRegisterNumber(token);
    // Tested before the type, because a relative operand is always printed as a constant indexed
    // by a0.x. Destinations pass false and so never take this form.
    if (source && (token & kRelativeBit))
        return "c[a0.x + " + std::to_string(n) + "]";
    switch (type) {
    case RegTemp:
        return "r" + std::to_string(n);
    case RegInput:
        return "v" + std::to_string(n);
    case RegConst:
        return "c" + std::to_string(n);
    case RegAddress:
        return "a0";
    case RegRastOut:
        return n == 0 ? "oPos" : n == 1 ? "oFog" : "oPts";
    case RegAttrOut:
        return "oD" + std::to_string(n);
    case RegTexCrdOut:
        return "oT" + std::to_string(n);
    }
    return "?";
}

// Bit 0 is x and bit 3 is w, so 0x5 gives ".xz". A full mask is left out, as in "r0".
inline std::string MaskText(uint8_t mask)
{
    if (mask == 0xF)
        return "";
    std::string s = ".";
    for (int k = 0; k < 4; ++k)
        if (mask & (1 << k))
            s += "xyzw"[k];
    return s;
}

// Each component takes two bits, x's selector lowest: 0x1B reads 3, 2, 1, 0 and gives ".wzyx". All
// four letters are written even when they repeat, so a replicated x comes out as ".xxxx".
inline std::string SwizzleText(uint8_t swizzle)
{
    if (swizzle == vshader::kIdentitySwizzle)
        return "";
    std::string s = ".";
    for (int k = 0; k < 4; ++k)
        s += "xyzw"[(swizzle >> (2 * k)) & 3];
    return s;
}

inline std::string Destination(uint32_t token)
{
    return RegisterName(token, false) + MaskText(vshader::TokenMask(token));
}

inline std::string Source(uint32_t token)
{
    using namespace vshader;
    return std::string(TokenModifier(token) == kNegate ? "-" : "") + RegisterName(token, true) +
           SwizzleText(TokenSwizzle(token));
}

// Assembly text of a token stream, one statement a line; "" if it cannot
// be read.
inline std::string Disassemble(const std::vector<uint32_t>& tokens)
{
    using namespace vshader;
    static const char* const kUsageNames[] = {
        "position", "blendweight", "blendindices", "normal", "psize", "texcoord", "tangent",
        "binormal", "tessfactor",  "positiont",    "color",  "fog",   "depth",    "sample"};
    if (tokens.empty() || tokens[0] != kVersionToken)
        return "";
    std::string out = "vs_1_1\n";
    size_t i = 1;
    // Only reaching the end token counts as success; running off the stream falls through to the
    // empty string at the bottom.
    while (i < tokens.size()) {
        const uint32_t t = tokens[i++];
        if (t == kEndToken)
            return out;
        // The payload is skipped by its length in tokens, held in bits 16 to 30, since its words
        // could otherwise be taken for instructions.
        if ((t & 0xFFFF) == kCommentOpcode) {
            i += (t >> 16) & 0x7FFF;
            continue;
        }
        const uint16_t op = uint16_t(t & 0xFFFF);
        if (op == OpDcl) {
            if (i + 2 > tokens.size())
                return "";
            // Usage is in the low five bits and its index in bits 16 to 19. Usage 5 with index 1
            // prints "dcl_texcoord1"; index 0 is omitted.
            const uint32_t usage = tokens[i] & 0x1F, index = (tokens[i] >> 16) & 0xF;
            // Five bits can reach 31, but the name table has 14 entries.
            if (usage >= 14)
                return "";
            out += std::string("dcl_") + kUsageNames[usage] + (index ? std::to_string(index) : "") +
                   " " + Destination(tokens[i + 1]) + "\n";
            i += 2;
            continue;
        }
        if (op == OpDef) {
            // One register token and four floats must follow.
            if (i + 5 > tokens.size())
                return "";
            out += "def " + RegisterName(tokens[i], false);
            for (int k = 1; k <= 4; ++k) {
                float v;
                std::memcpy(&v, &tokens[i + size_t(k)], 4);
                char number[32];
                // Nine significant digits are enough for any finite float to parse back to the
                // same bits.
                std::snprintf(number, sizeof number, ", %.9g", double(v));
                out += number;
            }
            out += "\n";
            i += 5;
            continue;
        }
        const OpcodeInfo* info = FindOpcode(op);
        if (!info)
            return "";
        out += std::string(info->name);
        if (op != OpNop) {
            // The destination comes on top of the sources, so a two-source instruction needs three
            // more tokens.
            if (i + size_t(info->sources) + 1 > tokens.size())
                return "";
            out += " " + Destination(tokens[i++]);
            for (int s = 0; s < info->sources; ++s)
                out += ", " + Source(tokens[i++]);
        }
        out += "\n";
    }
    return "";
}

// ---------------------------------------------------------------- running

struct Vec4 {
    float x = 0, y = 0, z = 0, w = 0;
    float operator[](int k) const { return k == 0 ? x : k == 1 ? y : k == 2 ? z : w; }
};

// Outputs of one vertex.
struct Result {
    Vec4 position, diffuse, specular;
    float fog = 0;
    Vec4 texCoord0;
};

// Every output component of every result as its bits, so that two runs can
// be compared exactly (a NaN equal to itself).
inline std::vector<uint32_t> Bits(const std::vector<Result>& results)
{
    // Each result adds 17 words, fog last. Comparing bits also tells -0 from +0, which a float
    // comparison would not.
    std::vector<uint32_t> bits;
    for (const Result& r : results) {
        for (const Vec4* v : {&r.position, &r.diffuse, &r.specular, &r.texCoord0})
            for (int k = 0; k < 4; ++k)
                bits.push_back(std::bit_cast<uint32_t>((*v)[k]));
        bits.push_back(std::bit_cast<uint32_t>(r.fog));
    }
    return bits;
}

// Runs `program` once per vertex: inputs[v][i] is input register v of vertex
// i (registers with no entries read the defaults), constants c0 upwards; in
// the build `build` of the interpreter. Registers with entries in `colours`
// read those packed colours (0xAARRGGBB) instead.
inline std::vector<Result>
RunVertices(const vshader::ShaderProgram& program, const std::vector<std::vector<Vec4>>& inputs,
            const std::vector<Vec4>& constants, size_t count,
            vshader::ShaderProgram::Build build = vshader::ShaderProgram::Build::Fastest,
            const std::vector<std::vector<uint32_t>>& colours = {})
{
    using vshader::ShaderProgram;
    // These vectors own the memory the batch points to, so they must outlive Execute. Each pointer
    // is taken only after its vector is filled, because growing it could move the data.
    std::vector<float> in[ShaderProgram::kInputRegisters][4];
    std::vector<uint32_t> words[ShaderProgram::kInputRegisters];
    ShaderProgram::Batch batch;
    batch.count = count;
    batch.build = build;
    for (size_t r = 0; r < colours.size(); ++r) {
        if (colours[r].empty())
            continue;
        for (size_t i = 0; i < count; ++i)
            words[r].push_back(colours[r][i % colours[r].size()]);
        batch.inputColour[r] = words[r].data();
    }
    for (size_t r = 0; r < inputs.size(); ++r) {
        if (inputs[r].empty())
            continue;
        for (int k = 0; k < 4; ++k) {
            // A list shorter than count repeats: three entries over five vertices are read as 0,
            // 1, 2, 0, 1.
            for (size_t i = 0; i < count; ++i)
                in[r][k].push_back(inputs[r][i % inputs[r].size()][k]);
            batch.input[r][k] = in[r][k].data();
        }
    }
    std::vector<float> c;
    for (const Vec4& v : constants)
        for (int k = 0; k < 4; ++k)
            c.push_back(v[k]);
    batch.constants = c.data();
    // Counted in registers, not floats: two constants make eight floats but a count of 2.
    batch.constantCount = int(constants.size());
    std::vector<float> out[17];
    for (auto& o : out)
        o.assign(count, -99.0f);
    // Streams 0 to 3 hold position, 4 to 7 diffuse, 8 to 11 specular, 12 fog and 13 to 16 the
    // first texture coordinate. The gathering loop below relies on the same layout. The -99 fill
    // makes a component that Execute leaves unwritten stand out from a computed zero.
    for (int k = 0; k < 4; ++k) {
        batch.position[k] = out[k].data();
        batch.diffuse[k] = out[4 + k].data();
        batch.specular[k] = out[8 + k].data();
        batch.texCoord[0][k] = out[13 + k].data();
    }
    batch.fog = out[12].data();
    program.Execute(batch);
    std::vector<Result> results(count);
    for (size_t i = 0; i < count; ++i) {
        Result& r = results[i];
        r.position = {out[0][i], out[1][i], out[2][i], out[3][i]};
        r.diffuse = {out[4][i], out[5][i], out[6][i], out[7][i]};
        r.specular = {out[8][i], out[9][i], out[10][i], out[11][i]};
        r.fog = out[12][i];
        r.texCoord0 = {out[13][i], out[14][i], out[15][i], out[16][i]};
    }
    return results;
}

} // namespace shadertest
