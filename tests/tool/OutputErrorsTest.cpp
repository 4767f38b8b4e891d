// quillmoor-tool's outputs when they cannot be written, and outputs that are
// symbolic links, run as the real executable: one line with the reason on
// standard error and a non-zero status, and nothing half-written left.

#include "ViewerProcess.h"
#include "support/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class ToolOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(folder / "short.demo") << "quillmoor-demo 1\nterrain example\n3 0 0\n";
    }

    // Runs `sh -c script` with $TOOL and $DIR set; returns the status and
    // what went to standard error (the script's "2>" is kept apart).
    int RunScript(const std::string& script, std::string* errors)
    {
        e2e::ViewerProcess shell;
        const fs::path errorFile = folder / "errors";
        if (!shell.Start("/bin/sh",
                         {"-c", "TOOL=\"$0\" DIR=\"$1\"; " + script + " 2>\"$DIR/errors\"",
                          QUILLMOOR_TOOL_PATH, folder.Path().string()}))
            return -1;
        const std::optional<int> status = shell.Wait(60000);
        std::ifstream in(errorFile);
        std::ostringstream text;
        text << in.rdbuf();
        *errors = text.str();
        fs::remove(errorFile);
        return status.value_or(-1);
    }

    TempFolder folder{"outputs"};
};

struct LostOutput {
    const char* name;
    const char* script; // runs $TOOL with its output on /dev/full
    const char* error;  // the one line on standard error
};

void PrintTo(const LostOutput& run, std::ostream* out)
{
    *out << run.script;
}

class ToolLostOutputTest : public ToolOutputTest,
                           public ::testing::WithParamInterface<LostOutput> {};

TEST_P(ToolLostOutputTest, GivesOneLineWithTheReasonAndStatus2)
{
    std::string errors;
    EXPECT_EQ(RunScript(GetParam().script, &errors), 2);
    EXPECT_EQ(errors, std::string(GetParam().error) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ToolLostOutputTest,
    ::testing::Values(
        LostOutput{"Help", "\"$TOOL\" --help >/dev/full",
                   "quillmoor-tool: cannot write to standard output: No space left on device"},
        LostOutput{"Timedemo", "\"$TOOL\" timedemo \"$DIR/short.demo\" >/dev/full",
                   "quillmoor-tool: cannot write to standard output: No space left on device"},
        LostOutput{"Raw32", "\"$TOOL\" export --level 3 -o /dev/full",
                   "quillmoor-tool: export: cannot write /dev/full: No space left on device"},
        LostOutput{"Raw32ToStandardOutput", "\"$TOOL\" export --level 3 -o - >/dev/full",
                   "quillmoor-tool: export: cannot write to standard output: No space left on "
                   "device"},
        LostOutput{"Obj", "\"$TOOL\" export --level 3 --format obj -o /dev/full",
                   "quillmoor-tool: export: cannot write /dev/full: No space left on device"},
        // The height range goes first, as on every png16 export.
        LostOutput{"Png16", "\"$TOOL\" export --level 3 --format png16 -o /dev/full",
                   "height range -3.44740701 .. 2.30972219\n"
                   "quillmoor-tool: export: cannot write /dev/full: No space left on device"},
        LostOutput{"Render", "\"$TOOL\" render --engine direct3d --frames 1 -o /dev/full",
                   "quillmoor-tool: render: cannot write /dev/full: No space left on device"},
        LostOutput{"Trace", "\"$TOOL\" timedemo \"$DIR/short.demo\" --trace /dev/full >/dev/null",
                   "quillmoor-tool: timedemo: cannot write /dev/full: No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

// The link stays, the file it names gets the output and keeps its permission
// bits, and nothing else appears in either folder.
TEST_F(ToolOutputTest, LinkedOutputWritesTheFileItNamesAndKeepsItsPermissions)
{
    fs::create_directories(folder / "real");
    std::ofstream(folder / "real" / "heights.raw") << "old";
    fs::permissions(folder / "real" / "heights.raw",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real/heights.raw", folder / "link.raw");
    std::string errors;
    ASSERT_EQ(RunScript("\"$TOOL\" export --level 3 -o \"$DIR/link.raw\"", &errors), 0) << errors;
    EXPECT_TRUE(fs::is_symlink(folder / "link.raw"));
    EXPECT_EQ(fs::file_size(folder / "real" / "heights.raw"), 65u * 65u * 4u);
    EXPECT_EQ(fs::status(folder / "real" / "heights.raw").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "real"), fs::directory_iterator()), 1);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"link.raw", "real", "short.demo"}));
}

} // namespace
