#pragma once

// Command lines read from one declarative table per command: every option's
// spellings, the kind and range of its value, its help line and where its
// value goes. The parser and the --help text both come from the table, so
// they cannot drift apart.
//
// Rules shared by every table:
// - an option takes its value as the next argument ("--level 4") or after an
//   equals sign ("--level=4"); a flag takes none;
// - an option given twice is an error naming it, whatever its kind;
// - "-h" and "--help" ask for the help text; then the options are still read
//   (a bad one is still an error) but nothing is required;
// - an argument that does not start with '-' (and "-" itself) is the
//   command's operand, when its table has one.
// Every error is one line naming the problem.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A whole decimal number 0..4294967295 (at most ten digits, no sign); anything
// else is nullopt.
std::optional<uint32_t> ParseUint32(std::string_view text);

// One name a choice option accepts and the number it stands for.
struct OptionChoice {
    const char* name;
    uint32_t value;
};

enum class OptionKind {
    Flag,   // no value
    Number, // a whole number from `low` to `high`
    Choice, // one of `choices`
    Text,   // any text but the empty one (a file name)
    Custom, // text that the option's `parse` accepts
};

// A value as its option's kind read it: the number of a Number, the choice's
// number of a Choice; `text` is the value as given (empty for a flag).
struct OptionValue {
    uint32_t number = 0;
    std::string_view text;
};

// One row of a command's table. An option's `name` starts with '-'; a name
// without one ("FILE") is the command's operand, the one argument that is not
// an option.
template <class Options>
struct Option {
    const char* name;
    const char* alias = nullptr; // another spelling ("--output" beside "-o")
    const char* value = nullptr; // the value's placeholder in the help ("N"); none for a flag
    OptionKind kind = OptionKind::Flag;
    uint32_t low = 0; // Number: the range
    uint32_t high = 0;
    std::span<const OptionChoice> choices = {}; // Choice: in the order the help lists them
    // Number and Custom: what the value must be, for the error
    // ("--threads takes <expects>, not 'x'"); a Number's default names its range.
    const char* expects = nullptr;
    // The help text; '\n' starts another line in the help's second column.
    const char* help = "";
    // Where the value goes (every kind but Custom).
    void (*store)(Options& options, const OptionValue& value) = nullptr;
    // Custom: reads the text into `options`; false refuses it.
    bool (*parse)(Options& options, std::string_view text) = nullptr;
    // When set the option is required and this is the error without it.
    const char* missing = nullptr;
    // Another option of the table that may not be given with this one, and
    // optionally why ("--frames and --demo exclude each other (<because>)").
    const char* excludes = nullptr;
    const char* because = nullptr;
};

// Options under one heading of the help text.
template <class Options>
struct OptionGroup {
    const char* heading; // "Terrain:"; nullptr for none
    std::span<const Option<Options>> options;
};

// A command's whole table and the text around it in the help.
template <class Options>
struct OptionTable {
    const char* usage;                            // the "Usage: ..." lines
    const char* about;                            // what the command does
    std::span<const OptionGroup<Options>> groups; // in the order of the help
    const char* notes;                            // after the options
    bool Options::*help;                          // set by -h and --help
};

namespace commandline {

// The pieces of the parser that do not depend on the options' type.

// How one table row reads its value: the row's fields without its type.
struct RowView {
    const char* name;
    const char* alias;
    OptionKind kind;
    uint32_t low;
    uint32_t high;
    std::span<const OptionChoice> choices;
    const char* expects;
};

// True with *value set when `text` suits the row; false with *error naming
// the problem. Custom rows are checked by their own parse, not here.
bool ReadValue(const RowView& row, std::string_view text, OptionValue* value, std::string* error);
// "--light-angle takes whole degrees from 0 to 360, not '400'": the error of
// a refused Custom value, and of a Number out of range.
std::string RefusedValue(const RowView& row, std::string_view text);

// Splits `argument` into an option's spelling and its "=value", if any.
struct Spelling {
    std::string_view name;
    std::optional<std::string_view> attached; // after '='
};
Spelling SplitSpelling(std::string_view argument);
bool IsOperand(std::string_view argument);

// One row of the help: "  -o, --output FILE  the output file ...".
void PrintHelpRow(FILE* out, const char* name, const char* alias, const char* value,
                  const char* help);

} // namespace commandline

// Reads `arguments` by `table` into *options (which holds the defaults).
// False with *error naming the problem in one line.
template <class Options>
bool ParseCommandLine(const OptionTable<Options>& table,
                      std::span<const std::string_view> arguments, Options* options,
                      std::string* error);

// The help text: usage, about, each group's options, -h/--help, notes.
template <class Options>
void PrintCommandHelp(FILE* out, const OptionTable<Options>& table);

// ---------------------------------------------------------------------------

namespace commandline {

template <class Options>
RowView ViewOf(const Option<Options>& row)
{
    return {row.name, row.alias, row.kind, row.low, row.high, row.choices, row.expects};
}

bool Spells(const char* name, const char* alias, std::string_view spelling);

// One pass over the arguments by one table: each argument in turn, then the
// checks of the whole (required rows, exclusions).
template <class Options>
class Reader {
public:
    Reader(const OptionTable<Options>& table, Options* options, std::string* error)
        : table(table), options(options), error(error)
    {
        for (const OptionGroup<Options>& group : table.groups)
            for (const Option<Options>& row : group.options)
                rows.push_back(&row);
        given.resize(rows.size());
    }

    bool Read(std::span<const std::string_view> arguments)
    {
        for (size_t next = 0; next < arguments.size();) {
            const std::string_view argument = arguments[next++];
            const bool taken = IsOperand(argument) ? TakeOperand(argument)
                                                   : TakeOption(argument, arguments, &next);
            if (!taken)
                return false;
        }
        return helpGiven || (CheckRequired() && CheckExclusions());
    }

private:
    // The index of the first row `matches` accepts, or rows.size().
    template <class Match>
    size_t Find(Match&& matches) const
    {
        size_t k = 0;
        while (k < rows.size() && !matches(*rows[k]))
            ++k;
        return k;
    }

    bool Fail(std::string message)
    {
        *error = std::move(message);
        return false;
    }

    bool TakeOperand(std::string_view argument)
    {
        const size_t k = Find([](const Option<Options>& row) { return row.name[0] != '-'; });
        if (k == rows.size())
            return Fail("unknown argument '" + std::string(argument) + "'");
        if (given[k])
            return Fail(std::string("more than one ") + rows[k]->name + ": '" +
                        std::string(*given[k]) + "' and '" + std::string(argument) + "'");
        given[k] = argument;
        OptionValue value;
        if (!ReadValue(ViewOf(*rows[k]), argument, &value, error))
            return false;
        rows[k]->store(*options, value);
        return true;
    }

    bool TakeOption(std::string_view argument, std::span<const std::string_view> arguments,
                    size_t* next)
    {
        const Spelling spelling = SplitSpelling(argument);
        const std::string name(spelling.name);
        if (Spells("--help", "-h", spelling.name)) {
            if (spelling.attached)
                return Fail(name + " takes no value");
            if (helpGiven)
                return Fail(name + " is given twice");
            helpGiven = true;
            options->*table.help = true;
            return true;
        }
        const size_t k = Find([&](const Option<Options>& row) {
            return row.name[0] == '-' && Spells(row.name, row.alias, spelling.name);
        });
        if (k == rows.size())
            return Fail("unknown argument '" + std::string(argument) + "'");
        const Option<Options>& row = *rows[k];
        if (given[k])
            return Fail(name + " is given twice");
        given[k] = spelling.name;

        if (row.kind == OptionKind::Flag) {
            if (spelling.attached)
                return Fail(name + " takes no value");
            row.store(*options, OptionValue{});
            return true;
        }
        std::string_view text;
        if (spelling.attached)
            text = *spelling.attached;
        else if (*next < arguments.size())
            text = arguments[(*next)++];
        else
            return Fail(name + " needs a value");
        if (row.kind == OptionKind::Custom)
            return row.parse(*options, text) || Fail(RefusedValue(ViewOf(row), text));
        OptionValue value;
        if (!ReadValue(ViewOf(row), text, &value, error))
            return false;
        row.store(*options, value);
        return true;
    }

    bool CheckRequired()
    {
        for (size_t k = 0; k < rows.size(); ++k)
            if (rows[k]->missing && !given[k])
                return Fail(rows[k]->missing);
        return true;
    }

    bool CheckExclusions()
    {
        for (size_t k = 0; k < rows.size(); ++k) {
            const Option<Options>& row = *rows[k];
            if (!row.excludes || !given[k])
                continue;
            const size_t other = Find([&](const Option<Options>& candidate) {
                return std::string_view(candidate.name) == row.excludes;
            });
            if (other == rows.size() || !given[other])
                continue;
            std::string message =
                std::string(row.name) + " and " + row.excludes + " exclude each other";
            if (row.because)
                message += std::string(" (") + row.because + ")";
            return Fail(std::move(message));
        }
        return true;
    }

    const OptionTable<Options>& table;
    Options* options;
    std::string* error;
    std::vector<const Option<Options>*> rows;
    // What was given of each row: the spelling used, or the operand's text.
    std::vector<std::optional<std::string_view>> given;
    bool helpGiven = false;
};

} // namespace commandline

template <class Options>
bool ParseCommandLine(const OptionTable<Options>& table,
                      std::span<const std::string_view> arguments, Options* options,
                      std::string* error)
{
    return commandline::Reader<Options>(table, options, error).Read(arguments);
}

template <class Options>
void PrintCommandHelp(FILE* out, const OptionTable<Options>& table)
{
    std::fprintf(out, "%s\n%s", table.usage, table.about);
    for (const OptionGroup<Options>& group : table.groups) {
        std::fputc('\n', out);
        if (group.heading)
            std::fprintf(out, "%s\n", group.heading);
        for (const Option<Options>& row : group.options)
            commandline::PrintHelpRow(out, row.name, row.alias, row.value, row.help);
    }
    std::fputc('\n', out);
    commandline::PrintHelpRow(out, "-h", "--help", nullptr, "this text");
    if (table.notes)
        std::fprintf(out, "\n%s", table.notes);
}

} // namespace platform
