// The command-line tables' shared rules, on a small table of the test's own.

#include "platform/CommandLine.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using platform::OptionKind;

// ParseCommandLine fills one of these: the rows' store functions write input, output, count and
// quiet, while help has no row and is set through the member pointer in kSampleTable.
struct Sample {
    bool help = false;
    bool quiet = false;
    std::string input;
    std::string output;
    uint32_t count = 0;
};

// INPUT has no leading dash, so it is the operand, and its missing text is the error when none is
// given. The exclusion is written on the --count row alone.
constexpr platform::Option<Sample> kSampleRows[] = {
    {.name = "INPUT",
     .kind = OptionKind::Text,
     .store = [](Sample& s, const platform::OptionValue& v) { s.input = std::string(v.text); },
     .missing = "no input"},
    {.name = "-o",
     .value = "FILE",
     .kind = OptionKind::Text,
     .store = [](Sample& s, const platform::OptionValue& v) { s.output = std::string(v.text); }},
    {.name = "--count",
     .value = "N",
     .kind = OptionKind::Number,
     .low = 2,
     .high = 9,
     .store = [](Sample& s, const platform::OptionValue& v) { s.count = v.number; },
     .excludes = "--quiet"},
    {.name = "--quiet", .store = [](Sample& s, const platform::OptionValue&) { s.quiet = true; }},
};
constexpr platform::OptionGroup<Sample> kSampleGroups[] = {{nullptr, kSampleRows}};
constexpr platform::OptionTable<Sample> kSampleTable = {"", "", kSampleGroups, nullptr,
                                                        &Sample::help};

TEST(CommandLineTest, ValuesMayLookLikeOptionsAndHelpNeedsNothingElse)
{
    // After -o the lone "-" is taken as its value. "--" does not end the options here: it is
    // refused like any unknown argument.
    const std::vector<std::string_view> arguments = {"-o", "-", "--count=3", "--", "in"};
    Sample sample;
    std::string error;
    EXPECT_FALSE(platform::ParseCommandLine(kSampleTable, arguments, &sample, &error));
    EXPECT_EQ(error, "unknown argument '--'");

    // "-o=x" is the joined form of -o, so it counts as a second -o; the first four arguments alone
    // parse.
    const std::vector<std::string_view> good = {"-o", "-", "--count=3", "-", "-o=x"};
    EXPECT_FALSE(platform::ParseCommandLine(kSampleTable, good, &sample, &error));
    EXPECT_EQ(error, "-o is given twice");
    sample = {};
    ASSERT_TRUE(platform::ParseCommandLine(kSampleTable, std::span(good).first(4), &sample, &error))
        << error;
    EXPECT_EQ(sample.output, "-");
    EXPECT_EQ(sample.count, 3u);
    EXPECT_EQ(sample.input, "-"); // "-" alone is an operand

    // --help reads the rest (a bad value is still an error) but requires
    // nothing and lets exclusions pass.
    sample = {};
    // The 4 lies within 2 to 9, so only the missing INPUT and the pair of --count and --quiet
    // could fail, and -h excuses both. Without -h the missing operand is the error reported, ahead
    // of the exclusion.
    const std::vector<std::string_view> help = {"--count", "4", "--quiet", "-h"};
    EXPECT_TRUE(platform::ParseCommandLine(kSampleTable, help, &sample, &error));
    EXPECT_TRUE(sample.help);
    EXPECT_FALSE(
        platform::ParseCommandLine(kSampleTable, std::span(help).first(3), &sample, &error));
    EXPECT_EQ(error, "no input");
    const std::vector<std::string_view> both = {"x", "--count", "4", "--quiet"};
    EXPECT_FALSE(platform::ParseCommandLine(kSampleTable, both, &sample, &error));
    EXPECT_EQ(error, "--count and --quiet exclude each other");
    // 10 is one above the row's high of 9, and the --help before it does not hide that.
    const std::vector<std::string_view> bad = {"--help", "--count", "10"};
    EXPECT_FALSE(platform::ParseCommandLine(kSampleTable, bad, &sample, &error));
    EXPECT_EQ(error, "--count takes a whole number from 2 to 9, not '10'");
}

TEST(CommandLineTest, Uint32AcceptsOnlyWholeNumbersInRange)
{
    EXPECT_EQ(platform::ParseUint32("0"), 0u);
    EXPECT_EQ(platform::ParseUint32("4294967295"), 4294967295u);
    EXPECT_EQ(platform::ParseUint32("0004294967295"), std::nullopt); // more than ten digits
    // 4294967296 has ten digits and is one too large; 99999999999 already has eleven digits.
    for (const char* bad : {"", "-1", "+1", "4294967296", "99999999999", "1.5", " 1", "1e3"})
        EXPECT_EQ(platform::ParseUint32(bad), std::nullopt) << bad;
}

} // namespace
