#include "device9/bin/WorkerPool.h"

#include "device9/Direct3D9.h"
#include "device9/bin/PhaseTimes.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace device9 {

namespace {

// The pool's number for the thread: 0 for every thread but the workers,
// which are 1 to n - 1.
thread_local int poolSlot = 0;

// How long a thread that ran out of work spins before it sleeps: longer than
// the gaps between a frame's phases (the caller's own work between draws,
// the copy of a finished picture), short beside a frame's wait for the
// display.
constexpr std::chrono::microseconds kSpinTime{250};

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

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
    const unsigned cores = std::thread::hardware_concurrency();
    spins = cores == 0 || unsigned(threads) <= cores;
    runs.reset(new Run[size_t(threads)]);
    preferred.assign(size_t(threads), {});
    for (int i = 1; i < threads; ++i)
        workers.emplace_back([this, i] { WorkerLoop(i); });
}

template <class Ready>
bool WorkerPool::Spin(const Ready& ready) const
{
    if (!spins)
        return ready();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + kSpinTime;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready())
                return true;
            CpuRelax();
        }
        if (Clock::now() >= until)
            return ready();
    }
}

bool WorkerPool::Claim()
{
    size_t unclaimed = queued.load(std::memory_order_relaxed);
    while (unclaimed > 0)
        if (queued.compare_exchange_weak(unclaimed, unclaimed - 1, std::memory_order_acquire,
                                         std::memory_order_relaxed))
            return true;
    return false;
}

bool WorkerPool::RunShared()
{
    int seats = sharedSeats.load(std::memory_order_acquire);
    while (seats > 0) {
        if (!sharedSeats.compare_exchange_weak(seats, seats - 1, std::memory_order_acq_rel,
                                               std::memory_order_acquire))
            continue;
        try {
            (*sharedWork.load(std::memory_order_relaxed))();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!sharedError)
                sharedError = std::current_exception();
        }
        sharedRunning.fetch_sub(1, std::memory_order_release);
        return true;
    }
    return false;
}

bool WorkerPool::RunOne()
{
    // A thread takes the lock only for a task it has claimed: the threads
    // that spin as a task arrives do not all queue on the lock for it.
    if (!Claim())
        return false;
    Task task;
    {
        // The claim holds one task somewhere: the thread's own first, then
        // one of no slot, then the oldest of the slot with the most.
        std::lock_guard<std::mutex> lock(mutex);
        std::deque<Task>* from = &preferred[size_t(poolSlot) % preferred.size()];
        if (from->empty())
            from = &queue;
        if (from->empty())
            for (std::deque<Task>& other : preferred)
                if (other.size() > from->size())
                    from = &other;
        task = std::move(from->front());
        from->pop_front();
    }
    std::exception_ptr error;
    try {
        task.run();
    } catch (...) {
        error = std::current_exception();
    }
    task.run = nullptr;
    TaskGroup& group = *task.group;
    if (error) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!group.error)
            group.error = error;
    }
    // The group may be gone as soon as a spinning waiter sees 0; a waiter
    // that sleeps checked under the lock and is woken under it.
    if (group.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lock(mutex);
        done.notify_all();
    }
    return true;
}

void WorkerPool::WorkerLoop(int slot)
{
    poolSlot = slot;
    for (;;) {
        if (RunShared() || RunOne())
            continue;
        if (stopping.load(std::memory_order_acquire) && queued.load(std::memory_order_acquire) == 0)
            return;
        const auto work = [this] {
            return sharedSeats.load(std::memory_order_relaxed) > 0 ||
                   queued.load(std::memory_order_relaxed) > 0 ||
                   stopping.load(std::memory_order_relaxed);
        };
        // A spin that Rest cut short goes to sleep.
        if (Spin([&] { return work() || resting.load(std::memory_order_relaxed); }) && work())
            continue;
        std::unique_lock<std::mutex> lock(mutex);
        if (sharedSeats.load(std::memory_order_relaxed) > 0 ||
            queued.load(std::memory_order_relaxed) > 0 || stopping)
            continue;
        ++sleepers;
        wake.wait(lock);
        --sleepers;
    }
}

void WorkerPool::Async(TaskGroup& group, std::function<void()> task, int slot)
{
    if (workers.empty()) {
        try {
            task();
        } catch (...) {
            if (!group.error)
                group.error = std::current_exception();
        }
        return;
    }
    bool sleeping = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        EndRest();
        ++group.pending;
        (slot >= 0 && slot < threadCount ? preferred[size_t(slot)] : queue)
            .push_back(Task{&group, std::move(task)});
        queued.fetch_add(1, std::memory_order_release);
        sleeping = sleepers > 0;
    }
    if (sleeping)
        wake.notify_one();
}

void WorkerPool::Wait(TaskGroup& group, const std::function<bool()>& meanwhile)
{
    while (group.pending.load(std::memory_order_acquire) > 0) {
        // The caller's own work first: taken after a queued task, it would
        // wait for that task to end while the others run out of work.
        if (meanwhile && meanwhile())
            continue;
        if (RunOne())
            continue;
        bool worked = false;
        Spin([&] {
            worked = meanwhile && meanwhile();
            return worked || group.pending.load(std::memory_order_acquire) == 0 ||
                   queued.load(std::memory_order_relaxed) > 0;
        });
        if (worked || group.pending.load(std::memory_order_acquire) == 0 ||
            queued.load(std::memory_order_relaxed) > 0)
            continue;
        std::unique_lock<std::mutex> lock(mutex);
        if (group.pending.load(std::memory_order_acquire) == 0 ||
            queued.load(std::memory_order_relaxed) > 0)
            continue;
        done.wait(lock);
    }
    // Every task has finished: nothing writes the error any more.
    if (group.error) {
        std::exception_ptr error = std::move(group.error);
        group.error = nullptr;
        std::rethrow_exception(error);
    }
}

void WorkerPool::Rest()
{
    resting.store(true, std::memory_order_relaxed);
}

void WorkerPool::EndRest()
{
    // Read first: most hand-overs find it clear, and a read leaves the line
    // with the spinning threads that read it.
    if (resting.load(std::memory_order_relaxed))
        resting.store(false, std::memory_order_relaxed);
}

void WorkerPool::RunOnAll(size_t helpers, const std::function<void()>& work)
{
#ifdef DEVICE9_PHASE_TIMES
    // When each thread joined and left; a second loop on the caller (a task
    // that no worker took) does not count.
    const int64_t began = PhaseClock();
    std::vector<std::atomic<int64_t>> left(static_cast<size_t>(threadCount));
    for (auto& t : left)
        t = 0;
    const std::function<void()> loop = [&] {
        const size_t own = size_t(poolSlot);
        const bool first = left[own].load() == 0;
        if (first)
            AddPhaseTime(int(own), Phase::ForWake, PhaseClock() - began);
        work();
        if (first)
            left[own] = PhaseClock();
    };
#else
    const std::function<void()>& loop = work;
#endif
    // The helpers take seats at the loop without the lock: with the lock,
    // those that find it held sleep in the kernel and start late.
    EndRest();
    sharedWork.store(&loop, std::memory_order_relaxed);
    sharedRunning.store(int(helpers), std::memory_order_relaxed);
    sharedSeats.store(int(helpers), std::memory_order_release);
    bool sleeping = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        sleeping = sleepers > 0;
    }
    if (sleeping)
        wake.notify_all();
    std::exception_ptr error;
    try {
        loop();
    } catch (...) {
        error = std::current_exception();
    }
    // Seats no worker took are the caller's (their loops find nothing left);
    // then the helpers still read the caller's frame: wait for them
    // whatever happened.
    while (RunShared()) {
    }
    Spin([this] { return sharedRunning.load(std::memory_order_acquire) == 0; });
    while (sharedRunning.load(std::memory_order_acquire) > 0)
        std::this_thread::yield();
    sharedWork.store(nullptr, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!error && sharedError)
            error = sharedError;
        sharedError = nullptr;
    }
#ifdef DEVICE9_PHASE_TIMES
    const int64_t ended = PhaseClock();
    for (size_t k = 0; k < left.size(); ++k)
        if (left[k] != 0)
            AddPhaseTime(int(k), Phase::ForIdle, ended - left[k]);
#endif
    if (error)
        std::rethrow_exception(error);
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
    // After an exception no index is claimed any more.
    const auto stop = [this, n] {
        for (size_t k = 0; k < n; ++k)
            runs[k].range.store(0, std::memory_order_relaxed);
    };
    const auto loop = [&] {
        const size_t own = size_t(poolSlot) % n;
        size_t i = 0;
        try {
            while (claim(own, true, &i))
                body(i);
            for (size_t k = 1; k < n; ++k)
                while (claim((own + k) % n, false, &i))
                    body(i);
        } catch (...) {
            stop();
            throw;
        }
    };
    RunOnAll(std::min(count - 1, workers.size()), loop);
}

void SetWorkerThreads(int n)
{
    WorkerPool::Instance().Resize(n);
}

int WorkerThreads()
{
    return WorkerPool::Instance().Threads();
}

namespace {
std::atomic<bool> restAfterPresent{false};
} // namespace

void SetRestAfterPresent(bool on)
{
    restAfterPresent.store(on, std::memory_order_relaxed);
}

bool RestsAfterPresent()
{
    return restAfterPresent.load(std::memory_order_relaxed);
}

} // namespace device9
