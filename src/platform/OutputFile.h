#pragma once

#include <cstdio>
#include <string>

namespace platform {

// An output that appears whole or not at all: a file is written under a
// temporary name in its own folder and renamed over `path` by Commit; until
// then (and after any failure) the temporary file is removed on destruction.
// The path "-" is standard output, and an existing path that is not a regular
// file (a device such as /dev/null, a pipe) is written in place.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // False with *error set when the temporary file cannot be created.
    bool Open(const std::string& path, std::string* error);
    FILE* Stream() const { return stream; }
    bool IsStandardOutput() const { return path == "-"; }
    // Flushes, closes and renames; false with *error set on any write failure.
    bool Commit(std::string* error);

private:
    void Discard();

    std::string path;
    std::string temporaryPath;
    FILE* stream = nullptr;
};

} // namespace platform
