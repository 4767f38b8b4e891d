#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace device9 {

// Counts the tasks of one kind still running, so that a caller can wait for
// them (and help run queued work while it waits).
class TaskGroup {
public:
    std::atomic<int> pending{0};
};

// Persistent worker threads shared by every device. Process-wide because
// starting threads is slow and devices come and go: every engine switch and
// full-screen toggle makes a new device, and the pool keeps its threads (and
// their caches) across them. With one thread the caller runs everything
// itself; with n, n - 1 workers run beside the caller, which helps whenever
// it waits. Tests that change the thread count put it back with
// ProcessStateGuard (tests/support/ProcessState.h).
class WorkerPool {
public:
    static WorkerPool& Instance();

    // Restarts the pool with `threads` threads in all (caller included).
    void Resize(int threads);
    int Threads() const { return threadCount; }
    // The calling thread's number: 0 for every thread but the workers,
    // which are 1 to n - 1.
    static int Slot();

    // Runs task now (one thread) or queues it.
    void Async(TaskGroup& group, std::function<void()> task);
    // Runs body(i) for i in [0, count) on every thread, the caller included;
    // returns when all are done. The indices are cut into one run of
    // neighbours per thread: thread k (the caller is 0, the workers 1 to
    // n - 1) works through run k in order, then helps the others from the
    // far ends of theirs. So the same thread gets the same indices call
    // after call, and what they touch stays in its cache rather than moving
    // between cores. Run k + 1 starts at runStarts[k + 1] when n starts are
    // given (run 0 starts at 0; a start below the one before leaves its run
    // empty); the runs are of equal length otherwise.
    void ParallelFor(size_t count, const std::function<void(size_t)>& body,
                     std::span<const size_t> runStarts = {});
    // Returns when every task of `group` has finished.
    void Wait(TaskGroup& group);

    ~WorkerPool();

private:
    struct Task {
        TaskGroup* group;
        std::function<void()> run;
    };

    // The unclaimed indices of one run: first in the low 32 bits, end in the
    // high ones, on a cache line of its own.
    struct alignas(64) Run {
        std::atomic<uint64_t> range{0};
    };

    WorkerPool();
    void Stop();
    void WorkerLoop(int slot);
    bool RunOne(std::unique_lock<std::mutex>& lock);

    int threadCount = 1;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<Task> queue;
    bool stopping = false;
    std::unique_ptr<Run[]> runs; // one per thread, for ParallelFor
};

} // namespace device9
