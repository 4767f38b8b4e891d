/*
 * Checks that output written through a stream reaches its target path only on commit. Each test
 * opens a path inside a fresh temporary folder, writes, and then commits or lets the object go out
 * of scope. Counting the folder's entries afterwards shows whether a temporary file was left
 * behind.
 */
#include "platform/OutputFile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
protected:
    // mkdtemp fills in the X's in place, so the pattern has to be a writable array.
    void SetUp() override
    {
        char pattern[] = "/tmp/quillmoor-output-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    // Reads to end of file; on a pipe that means until the writer closes its end.
    std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path folder;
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
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(OutputFileTest, AbandonedOutputLeavesTheOldFileAndNoTemporary)
{
    const fs::path target = folder / "out.txt";
    std::ofstream(target) << "old";
    {
        // The inner scope destroys the file without a Commit, which is what abandons the output.
        platform::OutputFile file;
        std::string error;
        ASSERT_TRUE(file.Open(target, &error)) << error;
        std::fputs("new", file.Stream());
    }
    EXPECT_EQ(Read(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A rename would put a regular file where the pipe (or /dev/null) was.
TEST_F(OutputFileTest, PipeIsWrittenInPlaceAndStaysAPipe)
{
    const fs::path pipe = folder / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string received;
    // Opening a pipe for writing normally blocks until a reader has it open, so the reader must be
    // running before Open.
    std::thread reader([&] { received = Read(pipe); });
    platform::OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(pipe, &error)) << error;
    std::fputs("through the pipe", file.Stream());
    ASSERT_TRUE(file.Commit(&error)) << error;
    // The string belongs to the reader thread until the join; only then may it be compared.
    reader.join();
    EXPECT_EQ(received, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(OutputFileTest, FolderOrMissingFolderIsAnError)
{
    // The same object takes both calls, so a refused Open must leave it usable for another.
    platform::OutputFile file;
    std::string error;
    EXPECT_FALSE(file.Open(folder, &error));
    EXPECT_NE(error.find("directory"), std::string::npos) << error;
    EXPECT_FALSE(file.Open(folder / "missing" / "out.txt", &error));
    EXPECT_FALSE(error.empty());
}

} // namespace
