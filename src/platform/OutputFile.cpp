/*
 * Writes output beside its target and renames it into place, so the target changes in one step.
 * Open picks one of three routes: standard output, in place for something that is not a regular
 * file, or a temporary file. Commit finishes the same route, which it tells by the path and by
 * whether temporaryPath is empty. The caller writes through Stream() between the two; Discard
 * returns to the closed state on reopening, on destruction and after a failed write or rename.
 */
#include "platform/OutputFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

OutputFile::~OutputFile()
{
    Discard();
}

void OutputFile::Discard()
{
    // Standard output belongs to the whole process, so it is let go without being closed.
    if (stream && stream != stdout)
        std::fclose(stream);
    stream = nullptr;
    if (!temporaryPath.empty())
        ::unlink(temporaryPath.c_str());
    temporaryPath.clear();
}

bool OutputFile::Open(const std::string& target, std::string* error)
{
    Discard();
    path = target;
    if (IsStandardOutput()) {
        stream = stdout;
        return true;
    }
    if (path.empty()) {
        *error = "the output file name is empty";
        return false;
    }
    // Something that is not a regular file (/dev/null, a pipe, a terminal) is
    // written in place: a rename would replace the device node itself.
    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode)) {
            *error = "cannot write " + path + ": it is a directory";
            return false;
        }
        stream = std::fopen(path.c_str(), "wb");
        if (!stream) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    // The temporary file shares the target's folder because rename cannot cross file systems.
    // mkstemp fills in the X's in place, hence the writable, null-terminated copy.
    std::string pattern = path + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    temporaryPath = name.data();
    // mkstemp makes the file private; give it the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    stream = ::fdopen(fd, "wb");
    if (!stream) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
        Discard();
        return false;
    }
    return true;
}

bool OutputFile::Commit(std::string* error)
{
    if (!stream) {
        *error = "no output is open";
        return false;
    }
    if (IsStandardOutput()) {
        const bool ok = std::fflush(stream) == 0 && !std::ferror(stream);
        stream = nullptr;
        if (!ok)
            *error = std::string("cannot write to standard output: ") + std::strerror(errno);
        return ok;
    }
    // The error flag must be read before fclose ends the stream's life. fclose is checked as well,
    // since flushing the last buffered bytes can fail there.
    const bool written = !std::ferror(stream);
    const bool closed = std::fclose(stream) == 0;
    stream = nullptr;
    if (!written || !closed) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        Discard();
        return false;
    }
    if (temporaryPath.empty())
        return true; // written in place
    if (std::rename(temporaryPath.c_str(), path.c_str()) != 0) {
        *error = "cannot rename the output to " + path + ": " + std::strerror(errno);
        Discard();
        return false;
    }
    // The temporary name is gone after the rename; forgetting it keeps a later Discard from
    // unlinking that path.
    temporaryPath.clear();
    return true;
}

} // namespace platform
