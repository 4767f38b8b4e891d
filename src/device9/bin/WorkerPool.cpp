#include "device9/bin/WorkerPool.h"

#include "device9/Direct3D9.h"
#include "device9/bin/PhaseTimes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace device9 {

namespace {

// The pool's number for the thread: 0 for every thread but the workers,
// which are 1 to n - 1.
thread_local int poolSlot = 0;

int DefaultThreads()
{
    if (const char* text = std::getenv("QUILLMOOR_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && n > 0 && n <= 1024)
            return int(n);
    }
    return 0;
}

int Resolve(int n)
{
    if (n > 0)
        return n;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? int(cores) : 1;
}

} // namespace

int WorkerPool::Slot()
{
    return poolSlot;
}

WorkerPool& WorkerPool::Instance()
{
    static WorkerPool pool;
    return pool;
}

WorkerPool::WorkerPool()
{
    Resize(DefaultThreads());
}

WorkerPool::~WorkerPool()
{
    Stop();
}

void WorkerPool::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (auto& t : workers)
        t.join();
    workers.clear();
    stopping = false;
}

void WorkerPool::Resize(int threads)
{
    threads = Resolve(threads);
    Stop();
    threadCount = threads;
    runs.reset(new Run[size_t(threads)]);
    for (int i = 1; i < threads; ++i)
        workers.emplace_back([this, i] { WorkerLoop(i); });
}

bool WorkerPool::RunOne(std::unique_lock<std::mutex>& lock)
{
    if (queue.empty())
        return false;
    Task task = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    task.run();
    lock.lock();
    if (--task.group->pending == 0)
        done.notify_all();
    return true;
}

void WorkerPool::WorkerLoop(int slot)
{
    poolSlot = slot;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (RunOne(lock))
            continue;
        if (stopping)
            return;
        wake.wait(lock);
    }
}

void WorkerPool::Async(TaskGroup& group, std::function<void()> task)
{
    if (workers.empty()) {
        task();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++group.pending;
        queue.push_back(Task{&group, std::move(task)});
    }
    wake.notify_one();
}

void WorkerPool::Wait(TaskGroup& group)
{
    std::unique_lock<std::mutex> lock(mutex);
    while (group.pending > 0) {
        if (!RunOne(lock))
            done.wait(lock);
    }
}

void WorkerPool::ParallelFor(size_t count, const std::function<void(size_t)>& body,
                             std::span<const size_t> runStarts)
{
    if (count == 0)
        return;
    if (workers.empty() || count == 1 || count > UINT32_MAX) {
        for (size_t i = 0; i < count; ++i)
            body(i);
        return;
    }
    const size_t n = size_t(threadCount);
    const bool given = runStarts.size() == n;
    // Runs in order, each from the end of the one before, the last to the
    // end: every index is in exactly one run, whatever the starts say.
    size_t start = 0;
    for (size_t k = 0; k < n; ++k) {
        const size_t wanted = k + 1 == n ? count
                              : given    ? std::min(runStarts[k + 1], count)
                                         : count * (k + 1) / n;
        const size_t end = std::max(start, wanted);
        runs[k].range.store(uint64_t(start) | uint64_t(end) << 32, std::memory_order_relaxed);
        start = end;
    }
    // Claims the next index of run k from its front (its owner) or its back
    // (a helper).
    const auto claim = [this](size_t k, bool front, size_t* index) {
        std::atomic<uint64_t>& range = runs[k].range;
        uint64_t v = range.load(std::memory_order_relaxed);
        for (;;) {
            const uint32_t first = uint32_t(v), end = uint32_t(v >> 32);
            if (first >= end)
                return false;
            const uint64_t next = front ? v + 1 : uint64_t(first) | uint64_t(end - 1) << 32;
            if (range.compare_exchange_weak(v, next, std::memory_order_acq_rel,
                                            std::memory_order_relaxed)) {
                *index = front ? first : end - 1;
                return true;
            }
        }
    };
#ifdef DEVICE9_PHASE_TIMES
    // When each thread joined and left; a second loop on the caller (a task
    // that no worker took) does not count.
    const int64_t began = PhaseClock();
    std::vector<std::atomic<int64_t>> left(n);
    for (auto& t : left)
        t = 0;
#endif
    const auto loop = [&] {
        const size_t own = size_t(poolSlot) % n;
#ifdef DEVICE9_PHASE_TIMES
        const bool first = left[own].load() == 0;
        if (first)
            AddPhaseTime(int(own), Phase::ForWake, PhaseClock() - began);
#endif
        size_t i = 0;
        while (claim(own, true, &i))
            body(i);
        for (size_t k = 1; k < n; ++k)
            while (claim((own + k) % n, false, &i))
                body(i);
#ifdef DEVICE9_PHASE_TIMES
        if (first)
            left[own] = PhaseClock();
#endif
    };
    TaskGroup group;
    const size_t helpers = std::min(count - 1, workers.size());
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < helpers; ++i) {
            ++group.pending;
            queue.push_front(Task{&group, loop});
        }
    }
    wake.notify_all();
    loop();
    Wait(group);
#ifdef DEVICE9_PHASE_TIMES
    const int64_t ended = PhaseClock();
    for (size_t k = 0; k < n; ++k)
        if (left[k] != 0)
            AddPhaseTime(int(k), Phase::ForIdle, ended - left[k]);
#endif
}

void SetWorkerThreads(int n)
{
    WorkerPool::Instance().Resize(n);
}

int WorkerThreads()
{
    return WorkerPool::Instance().Threads();
}

} // namespace device9
