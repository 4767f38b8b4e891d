#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace device9 {

// Counts the tasks of one kind still running, so that a caller can wait for
// them (and help run queued work while it waits). The first exception that
// one of them throws is kept for Wait to throw.
class TaskGroup {
public:
    std::atomic<int> pending{0};
    std::exception_ptr error;
};

// Whether Present puts the workers to rest (SetRestAfterPresent).
bool RestsAfterPresent();

// Persistent worker threads shared by every device. Process-wide because
// starting threads is slow and devices come and go: every engine switch and
// full-screen toggle makes a new device, and the pool keeps its threads (and
// their caches) across them. With one thread the caller runs everything
// itself; with n, n - 1 workers run beside the caller, which helps whenever
// it waits. A thread that runs out of work spins for a moment before it
// sleeps, so that the next task (a frame's next draw, its tile loop) starts
// at once rather than after a wake-up; a frame's phases follow each other
// closer than that. Tests that change the thread count put it back with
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

    // Runs task now (one thread) or queues it; what it throws is kept for
    // Wait. With a slot (0 to n - 1; others mean none), the thread of that
    // slot takes it before the tasks of no slot, and the others only once
    // they have none of their own or of no slot left: work whose output
    // another task of that thread reads later (a draw's records and the
    // tiles it reaches) stays in that thread's cache.
    void Async(TaskGroup& group, std::function<void()> task, int slot = -1);
    // Runs body(i) for i in [0, count) on every thread, the caller included;
    // returns when all are done. The indices are cut into one run of
    // neighbours per thread: thread k (the caller is 0, the workers 1 to
    // n - 1) works through run k in order, then helps the others from the
    // far ends of theirs. So the same thread gets the same indices call
    // after call, and what they touch stays in its cache rather than moving
    // between cores. Run k + 1 starts at runStarts[k + 1] when n starts are
    // given (run 0 starts at 0; a start below the one before leaves its run
    // empty); the runs are of equal length otherwise. Returns when all are
    // done; an exception thrown by body stops the indices not yet taken and
    // is thrown here once the others are done.
    void ParallelFor(size_t count, const std::function<void(size_t)>& body,
                     std::span<const size_t> runStarts = {});
    // Returns when every task of `group` has finished; throws the first
    // exception one of them threw (once). Runs queued tasks meanwhile, but
    // before each calls meanwhile() if given, for as long as it returns true
    // (it did some work).
    void Wait(TaskGroup& group, const std::function<bool()>& meanwhile = {});
    // The caller will not hand over work for a while (the viewer, once a
    // picture is copied into its window, handles input before it draws
    // again): the workers out of work sleep now instead of spinning, until
    // the next task or loop arrives.
    void Rest();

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
    // Takes one of the queued tasks that no thread has claimed yet.
    bool Claim();
    // Runs one queued task if one can be claimed; whether it did.
    bool RunOne();
    // New work arrives: the threads spin again when they run out.
    void EndRest();
    // Runs RunOnAll's loop if a seat at it is free; whether it did.
    bool RunShared();
    // Gives `helpers` workers a seat at `work` and runs work on the calling
    // thread too; returns when all are done.
    void RunOnAll(size_t helpers, const std::function<void()>& work);
    // Spins until ready() or a while has passed; whether ready() held.
    template <class Ready>
    bool Spin(const Ready& ready) const;

    int threadCount = 1;
    bool spins = false; // not with more threads than processors
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<Task> queue;                  // tasks of no slot
    std::vector<std::deque<Task>> preferred; // per slot, its own tasks
    std::atomic<size_t> queued{0};           // queued tasks no thread has claimed yet
    std::atomic<bool> resting{false};        // Rest: no spinning until the next task or loop
    int sleepers = 0;                        // workers waiting on `wake` (under mutex)
    std::atomic<bool> stopping{false};
    std::unique_ptr<Run[]> runs; // one per thread, for ParallelFor
    // RunOnAll's loop, the seats at it that no worker has taken, the workers
    // still in it, and the first exception one of them threw (under mutex).
    std::atomic<const std::function<void()>*> sharedWork{nullptr};
    std::atomic<int> sharedSeats{0};
    std::atomic<int> sharedRunning{0};
    std::exception_ptr sharedError;
};

} // namespace device9
