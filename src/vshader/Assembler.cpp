// The vs.1.1 assembler: one statement per line, `//` and `;` start comments,
// mnemonics and register names are case-insensitive. Each statement becomes
// its tokens at once and the stream so far is re-validated, so every problem
// is reported with the line that caused it; assembly goes on with the next
// line to report every problem in one pass.

#include "vshader/Assembler.h"

#include "vshader/ShaderProgram.h"
#include "vshader/Tokens.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vshader {

namespace {

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& ch : out)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// Returns a view into the same characters, so the text passed in must outlive the result. Blank
// input gives an empty view.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Accepts a decimal integer with nothing after it. from_chars takes a leading minus but no plus,
// so -1 parses and callers test for negative values themselves. A number too large for int fails;
// 12ab fails too, though *value is then already 12.
bool ParseNumber(std::string_view s, int* value)
{
    if (s.empty())
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *value);
    return ec == std::errc() && end == s.data() + s.size();
}

// Widens what from_chars takes to the usual shader spelling: +0.5f is cut to 0.5 before parsing.
// One leading plus and one final f or F are dropped.
bool ParseFloat(std::string_view s, float* value)
{
    s = Trim(s);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (!s.empty() && (s.back() == 'f' || s.back() == 'F'))
        s.remove_suffix(1);
    if (s.empty())
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *value);
    return ec == std::errc() && end == s.data() + s.size();
}

// Expects a lower-case letter. Position and colour letters share the indices 0 to 3 and may be
// mixed, so .xg means the same as .xy. ParseMask and ParseSource turn the -1 into an error.
int ComponentIndex(char ch)
{
    switch (ch) {
    case 'x':
    case 'r':
        return 0;
    case 'y':
    case 'g':
        return 1;
    case 'z':
    case 'b':
        return 2;
    case 'w':
    case 'a':
        return 3;
    default:
        return -1;
    }
}

struct Register {
    RegisterType type = RegTemp;
    int number = 0;
    bool relative = false;
};

struct UsageName {
    const char* name;
    Usage usage;
};
// Statement looks names up here after lower-casing the mnemonic and cutting its trailing digits,
// so entries must be lower case and must not end in a digit. The match is exact, which keeps
// position and positiont apart.
constexpr UsageName kUsages[] = {
    {"position", UsagePosition},
    {"blendweight", UsageBlendWeight},
    {"blendindices", UsageBlendIndices},
    {"normal", UsageNormal},
    {"psize", UsagePointSize},
    {"texcoord", UsageTexCoord},
    {"tangent", UsageTangent},
    {"binormal", UsageBinormal},
    {"tessfactor", UsageTessFactor},
    {"positiont", UsagePositionT},
    {"color", UsageColor},
    {"fog", UsageFog},
    {"depth", UsageDepth},
    {"sample", UsageSample},
};

// State of one assembly run. tokens starts with the version token and carries no end token between
// statements; Assemble appends to it, while Statement writes only to the vector it is given. A
// single Error call makes the whole run fail, because Assemble tests errorCount at the end.
class Assembler {
public:
    std::vector<uint32_t> tokens{kVersionToken};
    std::string errors;
    int errorCount = 0;

    void Error(int line, const std::string& what)
    {
        errors += "line " + std::to_string(line) + ": " + what + "\n";
        ++errorCount;
    }

    // Parses one statement (comment already removed); false after Error.
    bool Statement(int line, std::string_view text, std::vector<uint32_t>* out);

private:
    bool ParseRegister(int line, std::string_view text, Register* reg);
    bool ParseMask(int line, std::string_view text, uint8_t* mask);
    bool ParseDestination(int line, std::string_view text, uint32_t* token, Register* reg,
                          uint8_t* mask);
    bool ParseSource(int line, std::string_view text, uint32_t* token, Register* reg,
                     uint8_t* swizzle, bool* negate);
};

// Takes a register name without mask, swizzle or minus. The fixed names are tried first, then
// c[...], then the kinds made of a prefix and a number. Every failure has already been reported
// when this returns false, so callers add no message.
bool Assembler::ParseRegister(int line, std::string_view text, Register* reg)
{
    std::string name = Lower(Trim(text));
    // Gives 1 on a match, 0 when the name does not fit this prefix and the next kind should be
    // tried, and -1 when it fits but the number is outside 0..count-1. The -1 ends the search, so
    // oD2 is reported once as out of range and not again as unknown.
    auto numbered = [&](std::string_view prefix, RegisterType type, int count) -> int {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            return 0;
        int n;
        if (!ParseNumber(std::string_view(name).substr(prefix.size()), &n))
            return 0;
        if (n < 0 || n >= count) {
            Error(line, "register " + std::string(Trim(text)) + " is out of range");
            return -1;
        }
        reg->type = type;
        reg->number = n;
        return 1;
    };
    if (name == "opos" || name == "ofog" || name == "opts") {
        reg->type = RegRastOut;
        reg->number = name == "opos" ? 0 : name == "ofog" ? 1 : 2;
        return true;
    }
    if (name == "a0") {
        reg->type = RegAddress;
        reg->number = 0;
        return true;
    }
    if (name.size() > 2 && name[0] == 'c' && name[1] == '[' && name.back() == ']') {
        // c[a0.x + n], c[a0.x], c[n + a0.x] or c[n]
        std::string inner;
        for (char ch : name.substr(2, name.size() - 3))
            if (!std::isspace(static_cast<unsigned char>(ch)))
                inner += ch;
        int offset = 0;
        bool relative = false;
        size_t at = inner.find("a0.x");
        if (at != std::string::npos) {
            relative = true;
            // Cutting out a0.x leaves +5 from a0.x+5 and 5+ from 5+a0.x; one plus is then removed
            // from the front or the back. A rest without one, such as -1 from a0.x-1, is replaced
            // by ?, which ParseNumber refuses. An empty rest keeps offset 0.
            std::string rest = inner.substr(0, at) + inner.substr(at + 4);
            if (!rest.empty()) {
                if (rest.front() == '+')
                    rest.erase(0, 1);
                else if (rest.back() == '+')
                    rest.pop_back();
                else
                    rest = "?";
                if (!ParseNumber(rest, &offset)) {
                    Error(line, "bad relative address " + std::string(Trim(text)));
                    return false;
                }
            }
        } else if (!ParseNumber(inner, &offset)) {
            Error(line, "bad constant register " + std::string(Trim(text)));
            return false;
        }
        // Only the offset can be checked here; the value of a0.x is known when the shader runs.
        if (offset < 0 || offset >= ShaderProgram::kConstantRegisters) {
            Error(line, "register " + std::string(Trim(text)) + " is out of range");
            return false;
        }
        reg->type = RegConst;
        reg->number = offset;
        reg->relative = relative;
        return true;
    }
    const struct {
        const char* prefix;
        RegisterType type;
        int count;
    } kinds[] = {
        {"od", RegAttrOut, 2},
        {"ot", RegTexCrdOut, ShaderProgram::kTexCoordOutputs},
        {"r", RegTemp, ShaderProgram::kTempRegisters},
        {"v", RegInput, ShaderProgram::kInputRegisters},
        {"c", RegConst, ShaderProgram::kConstantRegisters},
    };
    for (const auto& kind : kinds) {
        int found = numbered(kind.prefix, kind.type, kind.count);
        if (found > 0)
            return true;
        if (found < 0)
            return false;
    }
    Error(line, "unknown register " + std::string(Trim(text)));
    return false;
}

// Letters must be distinct and in the order x, y, z, w, as each index has to exceed the last one.
// Since last starts at -1, an unknown letter, also -1, fails the same test. For .xz the mask is 1
// | 4 = 5; .zx is rejected.
bool Assembler::ParseMask(int line, std::string_view text, uint8_t* mask)
{
    std::string letters = Lower(text);
    uint8_t m = 0;
    int last = -1;
    bool ok = !letters.empty() && letters.size() <= 4;
    for (char ch : letters) {
        int k = ComponentIndex(ch);
        if (k <= last) {
            ok = false;
            break;
        }
        last = k;
        m |= uint8_t(1u << k);
    }
    if (!ok) {
        Error(line, "bad write mask ." + std::string(text));
        return false;
    }
    *mask = m;
    return true;
}

bool Assembler::ParseDestination(int line, std::string_view text, uint32_t* token, Register* reg,
                                 uint8_t* mask)
{
    text = Trim(text);
    size_t dot = text.rfind('.');
    // The dot of a mask is the last one in the text, but in c[a0.x] that dot belongs to the
    // address. A ] after it tells the two apart, and then there is no mask.
    if (dot != std::string_view::npos && text.find(']', dot) != std::string_view::npos)
        dot = std::string_view::npos;
    if (!ParseRegister(line, text.substr(0, dot), reg))
        return false;
    *mask = 0xF;
    if (dot != std::string_view::npos && !ParseMask(line, text.substr(dot + 1), mask))
        return false;
    if (reg->type == RegInput || reg->type == RegConst) {
        Error(line, "register " + std::string(text.substr(0, dot)) + " cannot be written");
        return false;
    }
    *token = DestinationToken(reg->type, uint32_t(reg->number), *mask);
    return true;
}

bool Assembler::ParseSource(int line, std::string_view text, uint32_t* token, Register* reg,
                            uint8_t* swizzle, bool* negate)
{
    text = Trim(text);
    *negate = false;
    if (!text.empty() && text.front() == '-') {
        *negate = true;
        text = Trim(text.substr(1));
    }
    size_t dot = text.rfind('.');
    if (dot != std::string_view::npos && text.find(']', dot) != std::string_view::npos)
        dot = std::string_view::npos;
    if (!ParseRegister(line, text.substr(0, dot), reg))
        return false;
    *swizzle = kIdentitySwizzle;
    if (dot != std::string_view::npos) {
        std::string letters = Lower(text.substr(dot + 1));
        if (letters.empty() || letters.size() > 4) {
            Error(line, "bad swizzle ." + std::string(text.substr(dot + 1)));
            return false;
        }
        int comp[4];
        // A short swizzle repeats its last letter: .xy becomes x, y, y, y. Two bits per component,
        // lowest first, pack that as 0 | 1 << 2 | 1 << 4 | 1 << 6 = 0x54. Unlike in a write mask,
        // letters may repeat and come in any order.
        for (size_t k = 0; k < 4; ++k) {
            int c = ComponentIndex(letters[std::min(k, letters.size() - 1)]);
            if (c < 0) {
                Error(line, "bad swizzle ." + std::string(text.substr(dot + 1)));
                return false;
            }
            comp[k] = c;
        }
        *swizzle = uint8_t(comp[0] | comp[1] << 2 | comp[2] << 4 | comp[3] << 6);
    }
    // This also refuses a0 as an operand of its own; it can be read only inside c[...].
    if (reg->type != RegTemp && reg->type != RegInput && reg->type != RegConst) {
        Error(line, "register " + std::string(text.substr(0, dot)) + " cannot be read");
        return false;
    }
    *token = SourceToken(reg->type, uint32_t(reg->number), *swizzle, *negate, reg->relative);
    return true;
}

// Splits at commas outside brackets. The loop runs one step past the last character to push the
// final part, so a trailing or doubled comma yields an empty part, which Statement reports. The
// parts are views into s.
std::vector<std::string_view> SplitOperands(std::string_view s)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    int depth = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] == '[')
            ++depth;
        else if (i < s.size() && s[i] == ']')
            --depth;
        if (i == s.size() || (s[i] == ',' && depth == 0)) {
            parts.push_back(Trim(s.substr(start, i - start)));
            start = i + 1;
        }
    }
    return parts;
}

// Expects a trimmed, non-empty statement. The mnemonic runs up to the first blank; version lines,
// dcl_ and def are dealt with before the opcode table is asked. On false, *out may hold part of a
// statement, so the caller must drop it.
bool Assembler::Statement(int line, std::string_view text, std::vector<uint32_t>* out)
{
    size_t split = 0;
    while (split < text.size() && !std::isspace(static_cast<unsigned char>(text[split])))
        ++split;
    std::string mnemonic = Lower(text.substr(0, split));
    std::string_view rest = Trim(text.substr(split));
    std::vector<std::string_view> operands;
    if (!rest.empty())
        operands = SplitOperands(rest);
    for (std::string_view op : operands)
        if (op.empty()) {
            Error(line, "empty operand");
            return false;
        }

    // Assemble has consumed the version line before it calls this, so another one is an error, and
    // catching it here gives a clearer message than an unknown instruction.
    if (mnemonic == "vs.1.1" || mnemonic == "vs_1_1" || mnemonic.rfind("vs.", 0) == 0 ||
        mnemonic.rfind("vs_", 0) == 0 || mnemonic.rfind("ps.", 0) == 0 ||
        mnemonic.rfind("ps_", 0) == 0) {
        Error(line, mnemonic == "vs.1.1" || mnemonic == "vs_1_1"
                        ? "version line repeated"
                        : "unsupported version " + mnemonic + " (only vs.1.1 / vs_1_1)");
        return false;
    }

    if (mnemonic.rfind("dcl_", 0) == 0) {
        std::string name = mnemonic.substr(4);
        size_t digits = name.size();
        // dcl_texcoord1 splits into texcoord and 1; without digits the index stays 0. Digits too
        // long for int fail in ParseNumber and become -1, which the range test below reports.
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
            --digits;
        int index = 0;
        if (digits < name.size() && !ParseNumber(std::string_view(name).substr(digits), &index))
            index = -1;
        name.resize(digits);
        const UsageName* usage = nullptr;
        for (const UsageName& u : kUsages)
            if (name == u.name)
                usage = &u;
        if (!usage) {
            Error(line, "unknown declaration " + mnemonic);
            return false;
        }
        if (index < 0 || index > 15) {
            Error(line, "usage index of " + mnemonic + " is out of range");
            return false;
        }
        if (operands.size() != 1) {
            Error(line, mnemonic + " takes one register");
            return false;
        }
        Register reg;
        std::string_view target = operands[0];
        size_t dot = target.find('.');
        if (!ParseRegister(line, target.substr(0, dot), &reg))
            return false;
        if (reg.type != RegInput) {
            Error(line, mnemonic + " must declare an input register v#");
            return false;
        }
        uint8_t mask = 0xF;
        if (dot != std::string_view::npos && !ParseMask(line, target.substr(dot + 1), &mask))
            return false;
        out->push_back(OpDcl);
        out->push_back(UsageToken(usage->usage, uint8_t(index)));
        out->push_back(DestinationToken(RegInput, uint32_t(reg.number), mask));
        return true;
    }

    if (mnemonic == "def") {
        if (operands.size() != 5) {
            Error(line, "def takes a constant register and four numbers");
            return false;
        }
        Register reg;
        if (!ParseRegister(line, operands[0], &reg))
            return false;
        // c[3] passes as c3, but c[a0.x] does not, since the register has to be known when
        // assembling.
        if (reg.type != RegConst || reg.relative) {
            Error(line, "def must name a constant register c#");
            return false;
        }
        out->push_back(OpDef);
        out->push_back(DestinationToken(RegConst, uint32_t(reg.number), 0xF));
        for (int k = 1; k <= 4; ++k) {
            float v;
            if (!ParseFloat(operands[size_t(k)], &v)) {
                Error(line, "bad number " + std::string(operands[size_t(k)]));
                return false;
            }
            uint32_t bits;
            // The number enters the stream as its raw bits, so 1.0 becomes 0x3F800000; memcpy
            // copies them without breaking the aliasing rules.
            std::memcpy(&bits, &v, 4);
            out->push_back(bits);
        }
        return true;
    }

    const OpcodeInfo* info = FindOpcode(mnemonic);
    if (!info) {
        Error(line, "unknown instruction " + std::string(text.substr(0, split)));
        return false;
    }
    const size_t expected = info->opcode == OpNop ? 0 : size_t(info->sources) + 1;
    if (operands.size() != expected) {
        Error(line, std::string(info->name) + " takes " + std::to_string(expected) +
                        (expected == 1 ? " operand" : " operands"));
        return false;
    }
    out->push_back(info->opcode);
    if (info->opcode == OpNop)
        return true;
    uint32_t token;
    Register reg;
    uint8_t mask;
    if (!ParseDestination(line, operands[0], &token, &reg, &mask))
        return false;
    // The .x has to be written out: plain a0 gets the default mask 0xF and fails here.
    if (reg.type == RegAddress && (info->opcode != OpMov || mask != 0x1)) {
        Error(line, "a0 can only be written by mov a0.x");
        return false;
    }
    // 0x2 is .y and 0x3 is .xy. With no mask written the value is 0xF, so frc needs one.
    if (info->opcode == OpFrc && mask != 0x2 && mask != 0x3) {
        Error(line, "frc writes only .y or .xy");
        return false;
    }
    // A nonzero fullMask is the one mask the instruction takes; zero sets no such limit.
    if (info->fullMask && mask != info->fullMask) {
        Error(line, std::string(info->name) + " takes no write mask of its own");
        return false;
    }
    out->push_back(token);
    for (int s = 0; s < info->sources; ++s) {
        uint8_t swizzle;
        bool negate;
        if (!ParseSource(line, operands[size_t(s) + 1], &token, &reg, &swizzle, &negate))
            return false;
        // Source 1 is the matrix. Its rows are this register and the ones after it, decoded as
        // identity sources, which leaves no place for a swizzle or a minus.
        if (info->matrixRows && s == 1 && (swizzle != kIdentitySwizzle || negate)) {
            Error(line, std::string(info->name) + " takes no swizzle or negation on its matrix");
            return false;
        }
        out->push_back(token);
    }
    return true;
}

} // namespace

bool Assemble(std::string_view text, std::vector<uint32_t>* tokens, std::string* errors)
{
    Assembler as;
    bool versionSeen = false;
    int line = 0;
    size_t start = 0;
    // A last line without a newline sets start to size + 1, which ends the loop. After a final
    // newline there is one more pass over an empty line, which is skipped.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view statement = text.substr(start, end - start);
        start = end + 1;
        ++line;
        // find gives npos, the largest size_t, for an absent mark, so min picks the earlier
        // comment or, with none, keeps the whole line.
        size_t comment = std::min(statement.find("//"), statement.find(';'));
        statement = Trim(statement.substr(0, comment));
        if (statement.empty())
            continue;
        if (!versionSeen) {
            std::string first = Lower(statement);
            if (first != "vs.1.1" && first != "vs_1_1") {
                as.Error(line, first.rfind("vs", 0) == 0 || first.rfind("ps", 0) == 0
                                   ? "unsupported version " + std::string(statement) +
                                         " (only vs.1.1 / vs_1_1)"
                                   : "missing version line vs.1.1 or vs_1_1 before " +
                                         std::string(statement));
                // Without a supported version the remaining lines are not assembled, so this is
                // the only error reported.
                break;
            }
            versionSeen = true;
            // The version line adds no words, because as.tokens already starts with kVersionToken.
            continue;
        }
        std::vector<uint32_t> words;
        if (!as.Statement(line, statement, &words))
            continue;
        // Validate the stream with this statement added, so that what the
        // validator rejects is reported at this line.
        size_t before = as.tokens.size();
        as.tokens.insert(as.tokens.end(), words.begin(), words.end());
        // Create is given a complete stream, so the end token goes on for the check and comes off
        // again before the next statement is appended.
        as.tokens.push_back(kEndToken);
        std::string why;
        bool valid = ShaderProgram::Create(as.tokens.data(), as.tokens.size(), &why) != nullptr;
        as.tokens.pop_back();
        if (!valid) {
            // A message of the form "word N: text" counts tokens, which means little to someone
            // reading shader text, so that prefix is cut and the line number takes its place.
            size_t colon = why.find(": ");
            as.Error(line, why.rfind("word ", 0) == 0 && colon != std::string::npos
                               ? why.substr(colon + 2)
                               : why);
            // Taking the rejected words out keeps later lines from being refused for the same
            // fault.
            as.tokens.resize(before);
        }
    }
    // The error count is still zero here only if the text held nothing but blanks and comments;
    // the line named is then the last one counted.
    if (!versionSeen && as.errorCount == 0)
        as.Error(line, "missing version line vs.1.1 or vs_1_1");

    if (as.errorCount > 0) {
        if (tokens)
            tokens->clear();
        if (errors)
            *errors = std::move(as.errors);
        return false;
    }
    as.tokens.push_back(kEndToken);
    if (tokens)
        *tokens = std::move(as.tokens);
    if (errors)
        errors->clear();
    return true;
}

} // namespace vshader
