/*
 * Runs a program as a child process and collects its exit status and, on request, its output.
 * Start forks and execs; Wait then polls for the end, draining standard output through a pipe as
 * it goes and reading standard error from a temporary file afterwards. A positive pid means a
 * child not yet reaped, and Wait and Kill set it back to -1 once they have reaped it.
 */
#include "ViewerProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

bool ViewerProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                          bool captureOutput, const std::string& workingDirectory)
{
    if (pid > 0)
        return false;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int fds[2] = {-1, -1};
    if (captureOutput && pipe2(fds, O_CLOEXEC) != 0)
        return false;
    int errorFd = -1;
    if (captureOutput) {
        char name[] = "/tmp/quillmoor-viewer-stderr-XXXXXX";
        errorFd = mkstemp(name);
        if (errorFd < 0)
            return false;
        errorPath = name;
    }
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
        // A viewer whose test dies is killed with it, so no run leaves one behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl; a changed parent id shows
        // that it died before, when no signal would come.
        if (getppid() != parent)
            _exit(127);
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0)
            _exit(127);
        if (captureOutput) {
            // The copies made by dup2 lack close-on-exec, so descriptors 1 and 2 survive execv
            // while the pipe's own ends close there.
            dup2(fds[1], 1);
            dup2(errorFd, 2);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (errorFd >= 0)
        close(errorFd);
    if (captureOutput) {
        // While the parent held a write end too, read would never return 0 to mark the end of the
        // output.
        close(fds[1]);
        if (pid > 0) {
            outputPipe = fds[0];
            // An empty pipe must not block ReadOutput, or Wait would overrun its time limit.
            fcntl(outputPipe, F_SETFL, O_NONBLOCK);
        } else {
            close(fds[0]);
        }
    }
    status.reset();
    output.clear();
    errorOutput.clear();
    return pid > 0;
}

void ViewerProcess::ReadErrorOutput()
{
    if (errorPath.empty())
        return;
    const int fd = open(errorPath.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    ssize_t got = 0;
    while (fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0)
        errorOutput.append(buffer, size_t(got));
    if (fd >= 0)
        close(fd);
    // Clearing the path as well makes later Wait calls return early here, so the text is appended
    // once.
    unlink(errorPath.c_str());
    errorPath.clear();
}

void ViewerProcess::ReadOutput()
{
    if (outputPipe < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(outputPipe, buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0) { // the viewer closed its end: it has ended
            close(outputPipe);
            outputPipe = -1;
        }
        return;
    }
}

std::optional<int> ViewerProcess::Wait(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid > 0) {
        ReadOutput();
        int raw = 0;
        const pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            pid = -1;
            // Exit status 1 gives 1; death by SIGKILL (9) gives 128 + 9 = 137.
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        // Tested after waitpid, so a limit of 0 still checks the child once.
        if (done < 0 || std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        // Wake for output at once (a long output fills the pipe), else after 10 ms.
        if (outputPipe >= 0) {
            pollfd ready = {outputPipe, POLLIN, 0};
            poll(&ready, 1, 10);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The rest of the output, now that the writer is gone.
    if (outputPipe >= 0) {
        // Blocking again, ReadOutput goes on to end of file instead of stopping at a momentarily
        // empty pipe.
        fcntl(outputPipe, F_SETFL, 0);
        ReadOutput();
    }
    ReadErrorOutput();
    return status;
}

bool ViewerProcess::Running()
{
    // This may reap the child; its result stays in status, which a later Wait returns.
    return pid > 0 && !Wait(0);
}

bool ViewerProcess::Signal(int signal)
{
    return pid > 0 && kill(pid, signal) == 0;
}

void ViewerProcess::Kill()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        int raw = 0;
        waitpid(pid, &raw, 0);
        pid = -1;
    }
    if (outputPipe >= 0) {
        close(outputPipe);
        outputPipe = -1;
    }
    if (!errorPath.empty()) {
        unlink(errorPath.c_str());
        errorPath.clear();
    }
}

} // namespace e2e
