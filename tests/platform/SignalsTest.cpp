// Quit signals, each raised for real in a child process of the test (a death
// test, forked without re-running it), since a handler once installed stays
// for the whole process.

#include "platform/Signals.h"

#include "platform/OutputFile.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class QuitSignalTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("quillmoor-signals-" + std::to_string(::getpid()) +
                                              "-" + std::to_string(GetParam()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path folder;
};

// The viewer's way: the signal is only noted, and the program goes on to end
// as on a close request.
TEST_P(QuitSignalTest, IsNotedAndTheProgramGoesOn)
{
    const int signal = GetParam();
    EXPECT_EXIT(
        {
            platform::HandleQuitSignals(platform::QuitSignalAction::NoteAndReturn);
            const bool before = platform::QuitSignalled();
            ::raise(signal);
            const bool noted = platform::QuitSignalled() && platform::QuitSignalNumber() == signal;
            std::exit(!before && noted ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A second signal ends a program that did not return (a blocking box), and
// what it was writing goes with it.
TEST_P(QuitSignalTest, SecondOneEndsTheProcessAndRemovesTemporaryFiles)
{
    const int signal = GetParam();
    EXPECT_EXIT(
        {
            platform::HandleQuitSignals(platform::QuitSignalAction::NoteAndReturn);
            platform::OutputFile file;
            std::string error;
            if (!file.Open(folder / "out", &error))
                std::exit(3);
            std::fputs("partial", file.Stream());
            ::raise(signal);
            ::raise(signal);
            std::exit(0);
        },
        ::testing::KilledBySignal(signal), "");
    EXPECT_TRUE(Files().empty());
}

// The tool's way, from a thread other than the main one: the temporary file
// goes, an output already committed stays, and the process ends by the signal.
TEST_P(QuitSignalTest, EndsTheToolAndKeepsOnlyCommittedOutputs)
{
    const int signal = GetParam();
    EXPECT_EXIT(
        {
            platform::HandleQuitSignals(platform::QuitSignalAction::RemoveOutputsAndEnd);
            std::string error;
            platform::OutputFile done;
            if (!done.Open(folder / "done", &error) || !done.Commit(&error))
                std::exit(3);
            platform::OutputFile open;
            if (!open.Open(folder / "open", &error))
                std::exit(3);
            std::thread([signal] { ::raise(signal); }).join();
            std::exit(0);
        },
        ::testing::KilledBySignal(signal), "");
    EXPECT_EQ(Files(), std::vector<std::string>{"done"});
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT    ? "Interrupt"
                                                : info.param == SIGTERM ? "Terminate"
                                                                        : "HangUp");
                         });

} // namespace
