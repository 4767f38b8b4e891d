// Quit signals, each raised for real in a child process of the test (a death
// test, forked without re-running it), since a handler once installed stays
// for the whole process.

#include "platform/Signals.h"

#include "XServer.h"
#include "platform/OutputFile.h"
#include "platform/SdlDialogs.h"
#include "support/TempFolder.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class QuitSignalTest : public ::testing::TestWithParam<int> {
protected:
    TempFolder folder{"signals"};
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
    EXPECT_TRUE(folder.Names().empty());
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
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"done"});
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT    ? "Interrupt"
                                                : info.param == SIGTERM ? "Terminate"
                                                                        : "HangUp");
                         });

// SDL's own box runs in a child process and SDL waits for it, retrying when a
// signal interrupts the wait; the quit signal ends that child, so the question
// returns and the program goes on to end.
TEST(QuitSignalBoxTest, EndsSdlsOwnBoxAndTheQuestionReturns)
{
    platformtest::XServer server;
    ASSERT_TRUE(server.Running());
    EXPECT_EXIT(
        {
            platform::HandleQuitSignals(platform::QuitSignalAction::NoteAndReturn);
            static std::atomic<bool> answered{false};
            // The box's process is the main thread's only child. The signaller
            // runs no program of its own: a pipe of it open while SDL forks
            // would be held by the box.
            const std::string childrenList =
                "/proc/self/task/" + std::to_string(::getpid()) + "/children";
            std::thread signaller([childrenList] {
                const auto children = [&childrenList] {
                    std::vector<pid_t> pids;
                    std::ifstream list(childrenList);
                    for (pid_t child = 0; list >> child;)
                        pids.push_back(child);
                    return pids;
                };
                for (int i = 0; i < 500 && children().empty(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (children().empty())
                    std::_Exit(3); // the box never showed
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                ::raise(SIGTERM);
                // The box must go at once; one that stays fails the test.
                for (int k = 0; k < 250 && !answered; ++k)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (!answered) {
                    for (pid_t child : children()) // it would hold the test's pipe open
                        ::kill(child, SIGKILL);
                    std::_Exit(4);
                }
            });
            platform::SdlDialogs dialogs(platform::SdlDialogs::Kinds::SdlOnly);
            dialogs.AskYesNo("Go on?", "Question");
            answered = true;
            signaller.join();
            const bool gone =
                platformtest::Shell("xwininfo -root -children").find("\"Question\"") ==
                std::string::npos;
            std::exit(platform::QuitSignalled() && gone ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
