#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace device9 {

// Counts the tasks of one kind still running, so that a caller can wait for
// them (and help run queued work while it waits).
class TaskGroup {
public:
    std::atomic<int> pending{0};
};

// Persistent worker threads shared by every device. With one thread the
// caller runs everything itself; with n, n - 1 workers run beside the caller,
// which helps whenever it waits.
class WorkerPool {
public:
    static WorkerPool& Instance();

    // Restarts the pool with `threads` threads in all (caller included).
    void Resize(int threads);
    int Threads() const { return threadCount; }

    // Runs task now (one thread) or queues it.
    void Async(TaskGroup& group, std::function<void()> task);
    // Runs body(i) for i in [0, count) on every thread, the caller included;
    // returns when all are done.
    void ParallelFor(size_t count, const std::function<void(size_t)>& body);
    // Returns when every task of `group` has finished.
    void Wait(TaskGroup& group);

    ~WorkerPool();

private:
    struct Task {
        TaskGroup* group;
        std::function<void()> run;
    };

    WorkerPool();
    void Stop();
    void WorkerLoop();
    bool RunOne(std::unique_lock<std::mutex>& lock);

    int threadCount = 1;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<Task> queue;
    bool stopping = false;
};

} // namespace device9
