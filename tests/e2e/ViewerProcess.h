#pragma once

// The viewer (or the companion tool) as a child process of the test: started
// with arguments, sent signals, waited for with a time limit, and killed when
// the test ends without it quitting. The one helper of the tests that run a
// program of ours.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

class ViewerProcess {
public:
    ViewerProcess() = default;
    // Kills the viewer if it still runs.
    ~ViewerProcess() { Kill(); }
    ViewerProcess(const ViewerProcess&) = delete;
    ViewerProcess& operator=(const ViewerProcess&) = delete;

    // Starts `program` with `arguments` and the test's environment. Its
    // standard output and standard error are kept for Output() and
    // ErrorOutput() when `captureOutput` is set; otherwise they go where the
    // test's go. A `workingDirectory` other than "" is the child's current
    // directory (a child that cannot enter it exits with status 127).
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               bool captureOutput = false, const std::string& workingDirectory = "");

    // Waits up to `timeoutMs` for the viewer to end. Its exit status, or
    // 128 + the signal that ended it; nothing while it still runs.
    std::optional<int> Wait(int timeoutMs);
    bool Running();
    // Sends `signal` to the running child; false when it has ended.
    bool Signal(int signal);
    // SIGKILL and reap (once).
    void Kill();

    // Everything the viewer wrote to standard output, once it has ended.
    const std::string& Output() const { return output; }
    const std::string& ErrorOutput() const { return errorOutput; }

private:
    void ReadOutput();
    void ReadErrorOutput();

    pid_t pid = -1;
    int outputPipe = -1;
    std::optional<int> status;
    std::string output;
    // Standard error goes to a file, read once the viewer has ended.
    std::string errorPath;
    std::string errorOutput;
};

} // namespace e2e
