/*
 * Under DEVICE9_PHASE_TIMES, measures how long each thread slot spends in each phase of a frame
 * and prints the medians to stderr when the program ends. Scopes nested on a thread's stack add
 * their own time to that slot's atomic counters, and tile times feed a count and a shared maximum.
 * Ending a frame drains the counters into a row under a mutex. The rows are kept until the static
 * record is destroyed, which prints them.
 */
#include "device9/bin/PhaseTimes.h"

#ifdef DEVICE9_PHASE_TIMES

#include "device9/bin/WorkerPool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

namespace device9 {

namespace {

constexpr int kSlots = 64;
constexpr int kPhases = int(Phase::Count);
// Indexed by the Phase value, so the order must follow the enum; a name too few would still
// compile and leave a null pointer at the end.
constexpr const char* kNames[kPhases] = {"submit",    "geometry", "binning",  "geometry wait",
                                         "summarise", "tiles",    "for wake", "for idle",
                                         "reset",     "present",  "settle",   "query count"};

// The alignment keeps two slots' counters off one 64-byte cache line, so threads adding at once do
// not slow each other.
struct alignas(64) SlotTimes {
    std::atomic<int64_t> ns[kPhases];
    std::atomic<int64_t> tiles{0};
};

// One frame's totals: per slot each phase, then the slot's tile count.
using FrameRow = std::vector<std::array<int64_t, kPhases + 1>>;

class PhaseRecord {
public:
    SlotTimes slots[kSlots];
    std::atomic<int64_t> longestTile{0};

    void EndFrame()
    {
        const int64_t now = PhaseClock();
        std::lock_guard<std::mutex> lock(mutex);
        if (last == 0) {
            // The first frame's start is not known: it only starts the count.
            Drop();
            last = now;
            return;
        }
        const int n = std::min(WorkerPool::Instance().Threads(), kSlots);
        FrameRow row(static_cast<size_t>(n));
        for (int s = 0; s < n; ++s) {
            // Reading and zeroing are one atomic step: time added meanwhile by a worker lands in
            // this frame or the next and is not lost.
            for (int p = 0; p < kPhases; ++p)
                row[size_t(s)][size_t(p)] = slots[s].ns[p].exchange(0);
            row[size_t(s)][kPhases] = slots[s].tiles.exchange(0);
        }
        rows.push_back(std::move(row));
        // Pushed together with the row, so that one index finds a frame in both vectors; the
        // "rest" line relies on it.
        frameTimes.push_back(now - last);
        tileMaxima.push_back(longestTile.exchange(0));
        last = now;
    }

    ~PhaseRecord() { Print(); }

private:
    void Drop()
    {
        for (SlotTimes& s : slots) {
            for (auto& t : s.ns)
                t = 0;
            s.tiles = 0;
        }
        longestTile = 0;
    }

    // Sorts its own copy. An even count gives the upper middle: 1000, 2000, 3000 and 4000 ns give
    // 3.0.
    static double MedianUs(std::vector<int64_t> v)
    {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return double(v[v.size() / 2]) / 1000.0;
    }

    void Print()
    {
        if (rows.empty())
            return;
        // The frames run with the thread count of the last frame.
        const size_t n = rows.back().size();
        std::vector<const FrameRow*> used;
        for (const FrameRow& r : rows)
            if (r.size() == n)
                used.push_back(&r);
        std::fprintf(stderr,
                     "phase times: %zu frames, %zu threads, median frame %.1f us, "
                     "median longest tile %.1f us (medians per frame, us)\n",
                     used.size(), n, MedianUs(frameTimes), MedianUs(tileMaxima));
        std::fprintf(stderr, "%-14s", "phase");
        for (size_t s = 0; s < n; ++s)
            std::fprintf(stderr, " %8s%zu", s == 0 ? "caller" : "worker", s);
        std::fprintf(stderr, "\n");
        // `value` gets the frame's index in `rows`, not in `used`, so it can index `frameTimes`
        // too.
        const auto line = [&](const char* name, auto value) {
            std::fprintf(stderr, "%-14s", name);
            for (size_t s = 0; s < n; ++s) {
                std::vector<int64_t> v;
                for (size_t f = 0; f < rows.size(); ++f)
                    if (rows[f].size() == n)
                        v.push_back(value(f, s));
                std::fprintf(stderr, " %9.1f", MedianUs(std::move(v)));
            }
            std::fprintf(stderr, "\n");
        };
        for (int p = 0; p < kPhases; ++p)
            line(kNames[p], [&](size_t f, size_t s) { return rows[f][s][size_t(p)]; });
        // What is left of the frame: the caller's own work between draws, a
        // worker's sleep.
        line("rest", [&](size_t f, size_t s) {
            int64_t busy = 0;
            for (int p = 0; p < kPhases; ++p)
                busy += rows[f][s][size_t(p)];
            return frameTimes[f] - busy;
        });
        std::fprintf(stderr, "%-14s", "tiles (count)");
        for (size_t s = 0; s < n; ++s) {
            std::vector<int64_t> v;
            // The factor cancels MedianUs's division: 12 tiles become 12000 and print as 12.
            for (const FrameRow* r : used)
                v.push_back((*r)[s][kPhases] * 1000);
            std::fprintf(stderr, " %9.0f", MedianUs(std::move(v)));
        }
        std::fprintf(stderr, "\n");
    }

    std::mutex mutex;
    int64_t last = 0;
    std::vector<FrameRow> rows;
    std::vector<int64_t> frameTimes, tileMaxima;
};

PhaseRecord& Record()
{
    static PhaseRecord record;
    return record;
}

thread_local PhaseScope* currentScope = nullptr;

} // namespace

int64_t PhaseClock()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Relaxed order is enough, as only the sums matter; times of slots outside the table are dropped.
void AddPhaseTime(int slot, Phase phase, int64_t ns)
{
    if (slot >= 0 && slot < kSlots)
        Record().slots[slot].ns[int(phase)].fetch_add(ns, std::memory_order_relaxed);
}

void NoteTileTime(int64_t ns)
{
    const int slot = WorkerPool::Slot();
    if (slot < kSlots)
        Record().slots[slot].tiles.fetch_add(1, std::memory_order_relaxed);
    std::atomic<int64_t>& longest = Record().longestTile;
    int64_t seen = longest.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once another thread has stored a time at
    // least as long.
    while (ns > seen && !longest.compare_exchange_weak(seen, ns))
        ;
}

void EndPhaseFrame()
{
    Record().EndFrame();
}

PhaseScope::PhaseScope(Phase phase) : phase(phase), start(PhaseClock()), outer(currentScope)
{
    currentScope = this;
}

// The phase gets the time less that of nested scopes, while the outer scope is told the whole
// span. With 30 ns nested in 100, the inner phase gets 30 and the outer 70, so a slot's phases add
// up without counting twice. Scopes must end in reverse order of their start on the same thread.
PhaseScope::~PhaseScope()
{
    const int64_t spent = PhaseClock() - start;
    AddPhaseTime(WorkerPool::Slot(), phase, spent - inner);
    if (outer)
        outer->inner += spent;
    currentScope = outer;
}

} // namespace device9

#endif
