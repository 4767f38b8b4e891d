/*
 * Turns option text into checked values and prints help rows. ReadValue picks the check by the
 * row's kind and, when it refuses, returns false with a complete message in *error. SplitSpelling,
 * IsOperand and Spells sort and match single arguments, and no function here keeps state between
 * calls.
 */
#include "platform/CommandLine.h"

#include <cstring>

namespace platform {

std::optional<uint32_t> ParseUint32(std::string_view text)
{
    // 4294967295 has ten digits, so longer text is refused before any arithmetic, even when the
    // extra digits are leading zeros. Ten digits cannot overflow the 64-bit sum, which leaves the
    // range test after the loop reliable.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    if (value > 0xFFFFFFFFull)
        return std::nullopt;
    return uint32_t(value);
}

namespace commandline {

std::string RefusedValue(const RowView& row, std::string_view text)
{
    const std::string expects = row.expects ? row.expects
                                            : "a whole number from " + std::to_string(row.low) +
                                                  " to " + std::to_string(row.high);
    return std::string(row.name) + " takes " + expects + ", not '" + std::string(text) + "'";
}

bool ReadValue(const RowView& row, std::string_view text, OptionValue* value, std::string* error)
{
    // Stored before any check, so the text is set even when the value is then refused.
    value->text = text;
    switch (row.kind) {
    case OptionKind::Flag:
    case OptionKind::Custom:
        return true;
    case OptionKind::Number: {
        const std::optional<uint32_t> number = ParseUint32(text);
        // Both bounds are inclusive, and the empty result must be tested before it is
        // dereferenced.
        if (!number || *number < row.low || *number > row.high) {
            *error = RefusedValue(row, text);
            return false;
        }
        value->number = *number;
        return true;
    }
    case OptionKind::Choice: {
        for (const OptionChoice& choice : row.choices)
            if (text == choice.name) {
                value->number = choice.value;
                return true;
            }
        // "--format must be raw32, png16 or obj, not 'tiff'"
        *error = std::string(row.name) + " must be ";
        for (size_t k = 0; k < row.choices.size(); ++k) {
            if (k > 0)
                *error += k + 1 == row.choices.size() ? " or " : ", ";
            *error += row.choices[k].name;
        }
        *error += ", not '" + std::string(text) + "'";
        return false;
    }
    case OptionKind::Text:
        if (text.empty()) {
            *error = row.name[0] == '-' ? std::string("the file name of ") + row.name + " is empty"
                                        : std::string("the ") + row.name + " argument is empty";
            return false;
        }
        return true;
    }
    return false;
}

Spelling SplitSpelling(std::string_view argument)
{
    // Only the first '=' splits: "--a=b=c" gives the value "b=c". "--a=" gives an empty value,
    // which differs from no value at all.
    const size_t equals = argument.find('=');
    if (equals == std::string_view::npos)
        return {argument, std::nullopt};
    return {argument.substr(0, equals), argument.substr(equals + 1)};
}

bool IsOperand(std::string_view argument)
{
    // The empty test comes first because it guards the read of argument[0]; a lone "-" also counts
    // as an operand.
    return argument.empty() || argument[0] != '-' || argument == "-";
}

bool Spells(const char* name, const char* alias, std::string_view spelling)
{
    return spelling == name || (alias && spelling == alias);
}

void PrintHelpRow(FILE* out, const char* name, const char* alias, const char* value,
                  const char* help)
{
    // "  -o, --output FILE" in a first column of 21, the help beside it after
    // at least two spaces; a longer first column puts the help below.
    constexpr int kColumn = 21;
    std::string left = "  ";
    left += name;
    if (alias)
        left += std::string(", ") + alias;
    if (value)
        left += std::string(" ") + value;
    std::fputs(left.c_str(), out);
    int at = int(left.size());
    const char* line = help;
    while (true) {
        const char* end = std::strchr(line, '\n');
        const int length = end ? int(end - line) : int(std::strlen(line));
        // "  --seed N" is 10 wide, so its help follows 11 spaces. A left part over 19 wide cannot
        // keep two spaces before column 21, so it gets its own line. Later help lines start from 0
        // and are padded by the full 21.
        if (at + 2 > kColumn) {
            std::fputc('\n', out);
            at = 0;
        }
        std::fprintf(out, "%*s%.*s\n", kColumn - at, "", length, line);
        at = 0;
        if (!end)
            break;
        line = end + 1;
    }
}

} // namespace commandline
} // namespace platform
