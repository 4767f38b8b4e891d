#pragma once

#include <algorithm>
#include <atomic>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

// The processors the calling thread may run on: the count of its affinity
// mask (taskset, a container's CPU set), which the threads it starts
// inherit; the machine's count where the mask cannot be read.
inline int UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// Runs work(first, end) over [0, count) in blocks of `blockSize`, on up to
// one thread per usable processor (the caller among them). Callers give work
// whose result for an index depends only on the input, never on the split,
// so the outcome is the same bit for bit on any number of threads.
template <class Work>
void ForEachBlock(int count, int blockSize, const Work& work)
{
    const int blocks = (count + blockSize - 1) / blockSize;
    std::atomic<int> next{0};
    const auto run = [&] {
        for (int block = next++; block < blocks; block = next++)
            work(block * blockSize, std::min(count, (block + 1) * blockSize));
    };
    const int threads = std::min(blocks, UsableProcessors());
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(std::max(threads, 0)));
    for (int t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error&) {
            break; // fewer helpers: this thread takes the remaining blocks
        }
    }
    run();
    for (std::thread& helper : helpers)
        helper.join();
}
