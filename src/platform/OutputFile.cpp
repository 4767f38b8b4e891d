#include "platform/OutputFile.h"

#include "platform/Signals.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

std::string Reason(int error)
{
    return std::strerror(error);
}

// `path` with symbolic links in its last component followed, as opening it
// for writing would: a dangling link gives the file it would create.
bool FollowLinks(const std::string& path, std::string* resolved, std::string* error)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link;
        if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            *resolved = current;
            return true;
        }
        std::vector<char> text(size_t(link.st_size > 0 ? link.st_size : 4095) + 1);
        const ssize_t length = ::readlink(current.c_str(), text.data(), text.size());
        if (length < 0 || size_t(length) >= text.size()) {
            *error =
                "cannot follow the link " + path + ": " + Reason(length < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        std::string next(text.data(), size_t(length));
        if (next.empty() || next[0] != '/') {
            const size_t slash = current.rfind('/');
            next =
                (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + next;
        }
        current = std::move(next);
    }
    *error = "cannot write " + path + ": " + Reason(ELOOP);
    return false;
}

} // namespace

OutputFile::~OutputFile()
{
    Discard();
}

std::string OutputFile::Name() const
{
    return IsStandardOutput() ? "to standard output" : path;
}

std::string OutputFile::WriteError() const
{
    if (writeErrno == 0)
        return "cannot write " + Name();
    return "cannot write " + Name() + ": " + Reason(writeErrno);
}

ssize_t OutputFile::WriteToFile(void* cookie, const char* data, size_t size)
{
    auto* self = static_cast<OutputFile*>(cookie);
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(self->descriptor, data + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (self->writeErrno == 0)
                self->writeErrno = wrote < 0 ? errno : EIO;
            return ssize_t(done); // stdio takes a short count (never a negative one) as the error
        }
        done += size_t(wrote);
    }
    return ssize_t(done);
}

int OutputFile::CloseFile(void* cookie)
{
    auto* self = static_cast<OutputFile*>(cookie);
    int result = 0;
    if (self->ownsDescriptor && ::close(self->descriptor) != 0) {
        if (self->writeErrno == 0)
            self->writeErrno = errno;
        result = -1;
    }
    self->descriptor = -1;
    return result;
}

bool OutputFile::OpenStream(int file, bool owns, std::string* error)
{
    descriptor = file;
    ownsDescriptor = owns;
    writeErrno = 0;
    cookie_io_functions_t functions{};
    functions.write = WriteToFile;
    functions.close = CloseFile;
    stream = ::fopencookie(this, "wb", functions);
    if (!stream) {
        *error = "cannot write " + Name() + ": " + Reason(errno);
        if (owns)
            ::close(file);
        descriptor = -1;
        return false;
    }
    return true;
}

void OutputFile::Discard()
{
    if (stream)
        std::fclose(stream);
    stream = nullptr;
    if (!temporaryPath.empty())
        ::unlink(temporaryPath.c_str());
    // After the unlink: a signal in between only unlinks a name that is gone.
    UnregisterTemporaryOutput(temporarySlot);
    temporarySlot = -1;
    temporaryPath.clear();
}

bool OutputFile::Open(const std::string& given, std::string* error)
{
    Discard();
    path = given;
    target.clear();
    if (IsStandardOutput()) {
        // What the program printed before goes first.
        std::fflush(stdout);
        return OpenStream(STDOUT_FILENO, false, error);
    }
    if (path.empty()) {
        *error = "the output file name is empty";
        return false;
    }
    if (!FollowLinks(path, &target, error))
        return false;
    // Something that is not a regular file (/dev/null, a pipe, a terminal) is
    // written in place: a rename would replace the device node itself.
    struct stat existing;
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode)) {
            *error = "cannot write " + path + ": it is a directory";
            return false;
        }
        const int file = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (file < 0) {
            *error = "cannot write " + path + ": " + Reason(errno);
            return false;
        }
        return OpenStream(file, true, error);
    }

    std::string pattern = target + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int file = -1;
    {
        // Made and registered as one step, so that no quit signal can leave it behind.
        QuitSignalsBlocked blocked;
        file = ::mkostemp(name.data(), O_CLOEXEC);
        if (file >= 0) {
            temporaryPath = name.data();
            temporarySlot = RegisterTemporaryOutput(name.data());
        }
    }
    if (file < 0) {
        *error = "cannot create " + path + ": " + Reason(errno);
        return false;
    }
    // mkstemp makes the file private: an existing output keeps its
    // permissions, a new one gets the usual ones.
    mode_t mode = 0;
    if (exists) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(file, mode);
    if (!OpenStream(file, true, error)) {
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
    // fclose flushes through WriteToFile and closes through CloseFile, which
    // keep the reason of a failure.
    const bool closed = std::fclose(stream) == 0;
    const int closeErrno = errno;
    stream = nullptr;
    if (writeErrno != 0 || !closed) {
        *error =
            writeErrno != 0 ? WriteError() : "cannot write " + Name() + ": " + Reason(closeErrno);
        Discard();
        return false;
    }
    if (temporaryPath.empty())
        return true; // written in place
    if (std::rename(temporaryPath.c_str(), target.c_str()) != 0) {
        *error = "cannot rename the output to " + path + ": " + Reason(errno);
        Discard();
        return false;
    }
    UnregisterTemporaryOutput(temporarySlot);
    temporarySlot = -1;
    temporaryPath.clear();
    return true;
}

bool FinishStandardOutput(const char* program)
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int reason = errno;
    if (flushed && !std::ferror(stdout))
        return true;
    // An earlier flush failed and its data is gone; its errno may be too.
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program,
                 reason != 0 ? std::strerror(reason) : "an earlier write failed");
    return false;
}

} // namespace platform
