/*
 * Spreads work over a set of threads that take tasks from the front of one queue. Async and
 * ParallelFor add tasks and raise their group's pending count, RunOne runs a task and lowers the
 * count, and Wait runs queued tasks itself until its group is done. One mutex guards the queue and
 * is let go while a task runs.
 */
#include "device9/WorkerPool.h"

#include "device9/Direct3D9.h"

#include <cstdlib>

namespace device9 {

namespace {

int DefaultThreads()
{
    // Unset or out-of-range text ends as 0, which Resolve turns into the core count. Trailing
    // characters are accepted, so "8x" gives 8.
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
        // Set under the mutex, so a worker about to sleep cannot miss it. Workers try the queue
        // before this flag, so tasks already queued still run.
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
    for (int i = 1; i < threads; ++i)
        workers.emplace_back([this] { WorkerLoop(); });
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
    // Lowered under the mutex, so Wait cannot see a count above 0 and then sleep through this
    // signal.
    if (--task.group->pending == 0)
        done.notify_all();
    return true;
}

void WorkerPool::WorkerLoop()
{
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

void WorkerPool::ParallelFor(size_t count, const std::function<void(size_t)>& body)
{
    if (count == 0)
        return;
    if (workers.empty() || count == 1) {
        for (size_t i = 0; i < count; ++i)
            body(i);
        return;
    }
    std::atomic<size_t> next{0};
    auto loop = [&] {
        for (size_t i = next++; i < count; i = next++)
            body(i);
    };
    TaskGroup group;
    const size_t helpers = std::min(count - 1, workers.size());
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Helpers go in front of older tasks and hold references to this call's locals, so Wait
        // must come before the return. Three items and 7 workers queue 2 helpers.
        for (size_t i = 0; i < helpers; ++i) {
            ++group.pending;
            queue.push_front(Task{&group, loop});
        }
    }
    wake.notify_all();
    loop();
    Wait(group);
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
