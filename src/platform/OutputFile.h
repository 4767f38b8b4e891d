#pragma once

#include <cstdio>
#include <string>

namespace platform {

// An output that appears whole or not at all: a file is written under a
// temporary name in its own folder and renamed over `path` by Commit; until
// then (and after any failure) the temporary file is removed on destruction,
// and also by a quit signal where the process ends on one (Signals.h).
//
// A symbolic link is followed: the file it points to is replaced (the
// temporary file is made beside it) and the link stays. An existing file
// keeps its permission bits. The path "-" is standard output, and an existing
// path that is not a regular file (a device such as /dev/null, a pipe) is
// written in place.
//
// Every write goes through the stream's own write function, which keeps the
// reason of the first failure, so a failed write (whoever made it: fwrite,
// fprintf, libpng) is reported with its cause.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // False with *error set when the output cannot be made.
    bool Open(const std::string& path, std::string* error);
    FILE* Stream() const { return stream; }
    bool IsStandardOutput() const { return path == "-"; }
    // A write or close of the stream has failed.
    bool WriteFailed() const { return writeErrno != 0; }
    // One line naming the output and the reason of its first failed write, as
    // "cannot write PATH: No space left on device" ("cannot write PATH" while
    // no write has failed).
    std::string WriteError() const;
    // Flushes, closes and renames; false with *error set on any write failure.
    bool Commit(std::string* error);

private:
    static ssize_t WriteToFile(void* cookie, const char* data, size_t size);
    static int CloseFile(void* cookie);
    bool OpenStream(int descriptor, bool ownsDescriptor, std::string* error);
    void Discard();
    std::string Name() const;

    std::string path;          // as given, for messages
    std::string target;        // the file replaced on Commit: `path` with links followed
    std::string temporaryPath; // empty when written in place
    int temporarySlot = -1;    // registration with the quit-signal handler
    FILE* stream = nullptr;
    int descriptor = -1;
    bool ownsDescriptor = false;
    int writeErrno = 0; // errno of the first failed write or close
};

// Flushes standard output; false with one line on standard error naming the
// reason (prefixed by `program`) when anything written to it was lost. Call it
// before a successful exit, so that a full disk or a closed pipe gives a
// non-zero status.
bool FinishStandardOutput(const char* program);

} // namespace platform
