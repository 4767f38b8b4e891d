// quillmoor-tool interrupted by a real signal in the middle of a run: the
// process ends by that signal (status 128 + the signal) and leaves neither the
// output nor its temporary file behind.

#include "ViewerProcess.h"
#include "support/TempFolder.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Interrupted {
    const char* name;
    std::vector<std::string> arguments; // OUT and DEMO stand for paths in the test's folder
    int signal;
    bool waitForData; // the temporary file has data before the signal (written while running)
};

void PrintTo(const Interrupted& run, std::ostream* out)
{
    *out << run.name;
}

class ToolInterruptTest : public ::testing::TestWithParam<Interrupted> {
protected:
    void SetUp() override
    {
        // A demo far longer than the test waits.
        std::ofstream(folder / "long.demo")
            << "quillmoor-demo 1\nterrain example\n1000000 1 0 17\n";
    }

    // The temporary file beside `out`, once it has (some) data.
    bool TemporaryAppeared(bool withData) const
    {
        for (const std::string& name : folder.Names())
            if (name.rfind("out.tmp-", 0) == 0 && (!withData || fs::file_size(folder / name) > 0))
                return true;
        return false;
    }

    TempFolder folder{"interrupt"};
};

TEST_P(ToolInterruptTest, EndsByTheSignalAndLeavesNoFile)
{
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam().arguments)
        arguments.push_back(argument == "OUT"    ? (folder / "out").string()
                            : argument == "DEMO" ? (folder / "long.demo").string()
                                                 : argument);
    e2e::ViewerProcess tool;
    ASSERT_TRUE(tool.Start(QUILLMOOR_TOOL_PATH, arguments, true));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!TemporaryAppeared(GetParam().waitForData) && tool.Running() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(tool.Running()) << "the run ended before it could be interrupted";
    ASSERT_TRUE(TemporaryAppeared(GetParam().waitForData));

    ASSERT_TRUE(tool.Signal(GetParam().signal));
    EXPECT_EQ(tool.Wait(10000), 128 + GetParam().signal);
    const std::vector<std::string> left = folder.Names();
    EXPECT_EQ(left, std::vector<std::string>{"long.demo"});
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ToolInterruptTest,
    ::testing::Values(
        // Writes about 170 MB while it runs: the signal comes with part of it written.
        Interrupted{"ExportObj", {"export", "--format", "obj", "-o", "OUT"}, SIGINT, true},
        Interrupted{"Render",
                    {"render", "--engine", "direct3d", "--frames", "1000000", "-o", "OUT"},
                    SIGTERM,
                    false},
        // The trace streams out as the frames run (the software device draws
        // them fastest, so that the first lines come soon).
        Interrupted{"TimedemoTrace",
                    {"timedemo", "DEMO", "--engine", "direct3d", "--trace", "OUT"},
                    SIGHUP,
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
