/*
 * Tests an output file that is filled through a C stream and put in place by Commit. The order is
 * Open, write to Stream, Commit; destroying the object without Commit drops the output. Regular
 * targets go through a temporary file, so many tests count the names in the folder to catch
 * leftovers, while pipes and devices are written directly. Failures come back as a false result
 * with a message in the caller's string.
 */
#include "platform/OutputFile.h"

#include "support/TempFolder.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Google Test builds a new fixture for each test, so the name counts see just what that test made.
class OutputFileTest : public ::testing::Test {
protected:
    // Reads to end of file, which on a pipe means until the writer closes it. A file that cannot
    // be opened gives an empty string.
    std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TempFolder folder{"output"};
};

TEST_F(OutputFileTest, AppearsWholeOnCommitAndNotBefore)
{
    const fs::path target = folder / "out.txt";
    platform::OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(target, &error)) << error;
    std::fputs("hello", file.Stream());
    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(file.Commit(&error)) << error;
    EXPECT_EQ(Read(target), "hello");
    // One name means the temporary is gone as well as the target being there.
    EXPECT_EQ(folder.Names().size(), 1u);
}

TEST_F(OutputFileTest, AbandonedOutputLeavesTheOldFileAndNoTemporary)
{
    const fs::path target = folder / "out.txt";
    std::ofstream(target) << "old";
    {
        // The inner scope ends without Commit, so the destructor has to discard the new text
        // before the checks.
        platform::OutputFile file;
        std::string error;
        ASSERT_TRUE(file.Open(target, &error)) << error;
        std::fputs("new", file.Stream());
    }
    EXPECT_EQ(Read(target), "old");
    EXPECT_EQ(folder.Names().size(), 1u);
}

// A rename would put a regular file where the pipe (or /dev/null) was.
TEST_F(OutputFileTest, PipeIsWrittenInPlaceAndStaysAPipe)
{
    const fs::path pipe = folder / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string received;
    // Opening a pipe blocks until the other end is opened too, so the reader needs its own thread,
    // started before Open.
    std::thread reader([&] { received = Read(pipe); });
    platform::OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(pipe, &error)) << error;
    std::fputs("through the pipe", file.Stream());
    ASSERT_TRUE(file.Commit(&error)) << error;
    // Returns only once the reader has met end of file, so Commit must have closed the stream.
    // After it, received can be read without a race.
    reader.join();
    EXPECT_EQ(received, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(folder.Names().size(), 1u);
}

TEST_F(OutputFileTest, FolderOrMissingFolderIsAnError)
{
    platform::OutputFile file;
    std::string error;
    EXPECT_FALSE(file.Open(folder.Path(), &error));
    EXPECT_NE(error.find("directory"), std::string::npos) << error;
    // Open does not create missing parent folders.
    EXPECT_FALSE(file.Open(folder / "missing" / "out.txt", &error));
    EXPECT_FALSE(error.empty());
}

// The link stays a link and the file it points to (in another folder) is
// replaced; the temporary file was made beside that file, so nothing is left
// beside the link.
TEST_F(OutputFileTest, SymbolicLinkWritesTheFileItPointsTo)
{
    fs::create_directories(folder / "real");
    fs::create_directories(folder / "links");
    std::ofstream(folder / "real" / "out.txt") << "old";
    // A relative link is resolved from the folder holding the link, not from the working
    // directory. The second link points to the first, so its path takes two steps.
    fs::create_symlink("../real/out.txt", folder / "links" / "out.txt");
    fs::create_symlink("out.txt", folder / "links" / "second");
    // The name is also the text written, so the second pass cannot pass on what the first one
    // left.
    for (const char* name : {"out.txt", "second"}) {
        platform::OutputFile file;
        std::string error;
        ASSERT_TRUE(file.Open(folder / "links" / name, &error)) << error;
        std::fputs(name, file.Stream());
        ASSERT_TRUE(file.Commit(&error)) << error;
        EXPECT_TRUE(fs::is_symlink(folder / "links" / name));
        EXPECT_EQ(Read(folder / "real" / "out.txt"), name);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder / "real"), fs::directory_iterator()),
                  1);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder / "links"), fs::directory_iterator()),
                  2);
    }
}

TEST_F(OutputFileTest, DanglingLinkCreatesTheFileItNames)
{
    // The target does not exist yet, so Open must follow the link by its text rather than need a
    // real file behind it.
    fs::create_symlink("made.txt", folder / "link");
    platform::OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(folder / "link", &error)) << error;
    std::fputs("made", file.Stream());
    ASSERT_TRUE(file.Commit(&error)) << error;
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_EQ(Read(folder / "made.txt"), "made");
}

TEST_F(OutputFileTest, ExistingFileKeepsItsPermissionsAndANewOneGetsTheUmasks)
{
    const fs::path kept = folder / "kept.txt";
    std::ofstream(kept) << "old";
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    // The umask belongs to the whole process, hence the restore after the loop. A new file gets
    // 0666 without the bits of 027, which is 0640.
    const mode_t mask = ::umask(027);
    // Nothing is written: committing an empty stream is enough to replace or create the file.
    for (const fs::path& path : {kept, folder / "new.txt"}) {
        platform::OutputFile file;
        std::string error;
        ASSERT_TRUE(file.Open(path, &error)) << error;
        ASSERT_TRUE(file.Commit(&error)) << error;
    }
    ::umask(mask);
    struct stat status;
    ASSERT_EQ(::stat(kept.c_str(), &status), 0);
    // The mask drops the file type bits that stat returns in the same field.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat((folder / "new.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// The reason of the failed write is kept, whoever wrote: a plain fwrite, or a
// flush when the stream closes.
TEST_F(OutputFileTest, FullDeviceGivesTheReasonInOneLine)
{
    // Ten bytes fit in the stream's buffer and fail only when flushed; 1 MB overflows it, so
    // fwrite itself fails and the reason must last until Commit.
    for (const size_t size : {size_t(10), size_t(1) << 20}) {
        platform::OutputFile file;
        std::string error;
        ASSERT_TRUE(file.Open("/dev/full", &error)) << error;
        const std::string data(size, 'x');
        std::fwrite(data.data(), 1, data.size(), file.Stream());
        EXPECT_FALSE(file.Commit(&error));
        EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
        EXPECT_TRUE(file.WriteFailed());
    }
}

TEST(OutputFileDeathTest, StandardOutputOnAFullDeviceGivesTheReason)
{
    // Points descriptor 1 at the full device. Exit code 3 marks a failed setup, distinct from the
    // 0 and 1 expected below.
    const auto onFullDevice = [] {
        const int full = ::open("/dev/full", O_WRONLY);
        if (full < 0 || ::dup2(full, 1) < 0)
            std::exit(3);
    };
    // The statement runs in a child process, so the test program keeps its own standard output.
    // The result goes to stderr, which is what the pattern is matched against.
    EXPECT_EXIT(
        {
            onFullDevice();
            platform::OutputFile file;
            std::string error;
            if (!file.Open("-", &error))
                std::exit(3);
            std::fputs("lost", file.Stream());
            std::fprintf(stderr, "%s\n", file.Commit(&error) ? "written" : error.c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^cannot write to standard output: No space left on device\n$");
    // Here the text bypasses OutputFile, and FinishStandardOutput must both print the reason,
    // prefixed with the given name, and return false.
    EXPECT_EXIT(
        {
            onFullDevice();
            std::puts("lost");
            std::exit(platform::FinishStandardOutput("program") ? 0 : 1);
        },
        ::testing::ExitedWithCode(1),
        "^program: cannot write to standard output: No space left on device\n$");
}

} // namespace
