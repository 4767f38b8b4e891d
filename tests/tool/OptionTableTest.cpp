// The option tables of quillmoor-tool: the one repeat rule over every row,
// and every command's help listing exactly the options its table holds.

#include "platform/CommandLine.h"
#include "tool/Commands.h"
#include "tool/ExportCommand.h"
#include "tool/RenderCommand.h"
#include "tool/TimedemoCommand.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::Option;
using platform::OptionKind;
using platform::OptionTable;

// A value the row accepts.
template <class Options>
std::string GoodValue(const Option<Options>& row)
{
    // The value only has to pass the row's own check: a number row gets its lower bound, the
    // smallest value its range admits, and a choice row its first name. Flag rows take no value,
    // and CheckRepeats asks for none. The "x" of the default branch also shows up in the message
    // CheckRepeats expects for a positional argument.
    switch (row.kind) {
    case OptionKind::Number:
        return std::to_string(row.low);
    case OptionKind::Choice:
        return row.choices[0].name;
    case OptionKind::Custom:
        return "1,2,3,4"; // --camera, the one custom row
    default:
        return "x";
    }
}

// Flattens the groups into one list in table order. The result points at the rows themselves, not
// at copies, so it must not outlive them.
template <class Options>
std::vector<const Option<Options>*> Rows(const OptionTable<Options>& table)
{
    std::vector<const Option<Options>*> rows;
    for (const auto& group : table.groups)
        for (const auto& row : group.options)
            rows.push_back(&row);
    return rows;
}

// Returns the parser's message, or an empty string when the line is accepted. The options object
// is new on each call, so one check cannot see an option set by an earlier one.
template <class Options>
std::string Parse(const OptionTable<Options>& table, const std::vector<std::string>& arguments)
{
    // The views borrow the characters of `arguments`, which outlives the call because the caller
    // holds it.
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    Options options;
    std::string error;
    if (platform::ParseCommandLine(table, views, &options, &error))
        return "";
    return error;
}

// Each row alone is accepted (at worst something else is then missing), and
// given twice, in either spelling, is refused by name.
template <class Options>
void CheckRepeats(const OptionTable<Options>& table)
{
    for (const Option<Options>* row : Rows(table)) {
        SCOPED_TRACE(row->name);
        std::vector<std::string> once;
        // A name without a leading dash is a positional argument such as FILE: only its value goes
        // on the command line, never its name.
        if (row->name[0] == '-')
            once.push_back(row->name);
        if (row->kind != OptionKind::Flag)
            once.push_back(GoodValue(*row));
        // The whole message cannot be compared here, because a row given alone may leave a
        // required argument out and fail for that reason.
        EXPECT_EQ(Parse(table, once).find("unknown argument"), std::string::npos);

        std::vector<std::string> twice = once;
        // The second use takes the alias where there is one, which proves that both spellings
        // count as the same option.
        if (row->alias)
            twice.push_back(row->alias);
        else if (row->name[0] == '-')
            twice.push_back(row->name);
        if (row->kind != OptionKind::Flag)
            twice.push_back(GoodValue(*row));
        // `twice` starts as a copy of `once`, so index once.size() is the first word added, the
        // second spelling. With {"--seed", "0"} in `once` that is index 2. A positional row is
        // reported by its two values instead, both "x" from GoodValue.
        const std::string expected =
            row->name[0] == '-' ? twice[once.size()] + " is given twice"
                                : std::string("more than one ") + row->name + ": 'x' and 'x'";
        EXPECT_EQ(Parse(table, twice), expected);
    }
    // Help is checked apart from the rows, and the message names the spelling that came second.
    EXPECT_EQ(Parse(table, {"--help", "-h"}), "-h is given twice");
}

TEST(OptionTableTest, EveryOptionGivenTwiceIsAnErrorNamingIt)
{
    CheckRepeats(tool::ExportOptionTable());
    CheckRepeats(tool::RenderOptionTable());
    CheckRepeats(tool::TimedemoOptionTable());
}

// The first column of the help's option lines: "  -o, --output FILE  ..."
// gives -o and --output, "  FILE  ..." gives FILE.
std::set<std::string> ListedNames(const std::string& help)
{
    std::set<std::string> names;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        // An option line is indented by exactly two spaces. A third space marks the continuation
        // of a description, and headings and blank lines fail the other two tests.
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ')
            continue;
        // The column ends at the next double space. Without one, find gives npos and the length is
        // still huge after subtracting 2, so substr takes the rest of the line.
        const std::string left = line.substr(2, line.find("  ", 2) - 2);
        std::istringstream words(left);
        std::string word;
        bool first = true;
        while (words >> word) {
            // The first word is taken whatever it looks like, so that FILE counts as a name; later
            // words count only with a dash.
            if (!first && word[0] != '-')
                break; // the value's placeholder
            if (word.back() == ',')
                word.pop_back();
            names.insert(word);
            first = false;
        }
    }
    return names;
}

std::string HelpOf(void (*print)(FILE*))
{
    // open_memstream allocates the buffer and sets `text` and `size` when the stream is flushed or
    // closed. The stream must therefore be closed before they are read, and the buffer freed here.
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    print(out);
    std::fclose(out);
    std::string help(text, size);
    std::free(text);
    return help;
}

template <class Options>
void CheckHelpListsTheTable(const OptionTable<Options>& table, void (*print)(FILE*))
{
    // -h and --help are added by hand. Comparing whole sets catches an option the help leaves out
    // as well as one it lists but the table lacks.
    std::set<std::string> names = {"-h", "--help"};
    for (const Option<Options>* row : Rows(table)) {
        names.insert(row->name);
        if (row->alias)
            names.insert(row->alias);
    }
    EXPECT_EQ(ListedNames(HelpOf(print)), names);
}

TEST(OptionTableTest, EachCommandsHelpListsExactlyTheOptionsItsParserTakes)
{
    CheckHelpListsTheTable(tool::ExportOptionTable(), tool::PrintExportHelp);
    CheckHelpListsTheTable(tool::RenderOptionTable(), tool::PrintRenderHelp);
    CheckHelpListsTheTable(tool::TimedemoOptionTable(), tool::PrintTimedemoHelp);
    // This loop takes the commands from the tool's own list, so a command added there is covered
    // without a change here.
    for (const tool::Command& command : tool::Commands()) {
        const std::string help = HelpOf(command.printHelp);
        EXPECT_NE(help.find(std::string("quillmoor-tool ") + command.name), std::string::npos)
            << command.name;
        // Every line fits an 80-column terminal.
        std::istringstream lines(help);
        std::string line;
        while (std::getline(lines, line))
            EXPECT_LT(line.size(), 80u) << command.name << ": " << line;
    }
}

} // namespace
