#include "platform/Signals.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A registered temporary file. `state` goes free -> claimed (the path is being
// copied) -> ready; the handler reads only ready slots.
struct TemporarySlot {
    enum : int { kFree, kClaimed, kReady };
    std::atomic<int> state{kFree};
    char path[4096] = {};
};

constexpr int kSlots = 16;
TemporarySlot slots[kSlots];

std::atomic<int> firstSignal{0};
std::atomic<int> signalCount{0};
std::atomic<bool> endOnFirst{false};
std::atomic<int> childrenEnd{0}; // live QuitSignalEndsChildren guards

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

void RemoveRegisteredOutputs()
{
    for (TemporarySlot& slot : slots)
        if (slot.state.load(std::memory_order_acquire) == TemporarySlot::kReady)
            ::unlink(slot.path);
}

// Kills the children of the main thread, as listed by the kernel in
// /proc/self/task/PID/children; only open, read, close and kill are used.
void KillChildren()
{
    char path[64] = "/proc/self/task/";
    size_t at = std::strlen(path);
    char digits[16];
    size_t count = 0;
    unsigned long pid = static_cast<unsigned long>(::getpid());
    do {
        digits[count++] = char('0' + pid % 10);
        pid /= 10;
    } while (pid > 0);
    while (count > 0)
        path[at++] = digits[--count];
    std::memcpy(path + at, "/children", sizeof "/children");
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return;
    char list[1024];
    const ssize_t length = ::read(file, list, sizeof list - 1);
    ::close(file);
    long child = 0;
    for (ssize_t k = 0; k <= length; ++k) {
        if (k < length && list[k] >= '0' && list[k] <= '9') {
            child = child * 10 + (list[k] - '0');
        } else if (child > 0) {
            ::kill(pid_t(child), SIGKILL);
            child = 0;
        }
    }
}

// Runs on whichever thread the signal reaches; calls only async-signal-safe
// functions. Ending the process: the signal is blocked while its handler
// runs, so after the default action is restored the re-raised signal is
// delivered as soon as the handler returns.
void OnQuitSignal(int signal)
{
    const int savedErrno = errno;
    int none = 0;
    firstSignal.compare_exchange_strong(none, signal);
    const int earlier = signalCount.fetch_add(1);
    if (childrenEnd.load() > 0)
        KillChildren();
    if (endOnFirst.load() || earlier > 0) {
        RemoveRegisteredOutputs();
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(signal, &fallback, nullptr);
        ::raise(signal);
    }
    errno = savedErrno;
}

} // namespace

void HandleQuitSignals(QuitSignalAction action)
{
    endOnFirst.store(action == QuitSignalAction::RemoveOutputsAndEnd);
    struct sigaction handler {};
    handler.sa_handler = OnQuitSignal;
    sigemptyset(&handler.sa_mask);
    for (int signal : kQuitSignals)
        sigaddset(&handler.sa_mask, signal);
    // Interrupted reads and writes resume, so no other code sees EINTR.
    handler.sa_flags = SA_RESTART;
    for (int signal : kQuitSignals)
        ::sigaction(signal, &handler, nullptr);
}

bool QuitSignalled()
{
    return firstSignal.load() != 0;
}

int QuitSignalNumber()
{
    return firstSignal.load();
}

int RegisterTemporaryOutput(const char* path)
{
    const size_t length = std::strlen(path);
    if (length >= sizeof slots[0].path)
        return -1;
    for (int k = 0; k < kSlots; ++k) {
        int expected = TemporarySlot::kFree;
        if (!slots[k].state.compare_exchange_strong(expected, TemporarySlot::kClaimed))
            continue;
        std::memcpy(slots[k].path, path, length + 1);
        slots[k].state.store(TemporarySlot::kReady, std::memory_order_release);
        return k;
    }
    return -1;
}

void UnregisterTemporaryOutput(int slot)
{
    if (slot >= 0 && slot < kSlots)
        slots[slot].state.store(TemporarySlot::kFree, std::memory_order_release);
}

QuitSignalEndsChildren::QuitSignalEndsChildren()
{
    childrenEnd.fetch_add(1);
}

QuitSignalEndsChildren::~QuitSignalEndsChildren()
{
    childrenEnd.fetch_sub(1);
}

QuitSignalsBlocked::QuitSignalsBlocked()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : kQuitSignals)
        sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
}

QuitSignalsBlocked::~QuitSignalsBlocked()
{
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace platform
