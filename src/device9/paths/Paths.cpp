#include "device9/paths/Paths.h"

#include <mutex>

namespace device9 {

namespace {

// The paths the processor can run, asked once.
uint32_t ProcessorPaths()
{
    static const uint32_t runnable = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("popcnt") ||
            !__builtin_cpu_supports("bmi") || !__builtin_cpu_supports("bmi2"))
            return kAllPaths & ~kAvx2Paths;
        const bool avx512 =
            __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
        return avx512 ? kAllPaths : kAllPaths & ~kAvx512Paths;
    }();
    return runnable;
}

// The bits in force for `bits` set.
uint32_t Resolve(uint32_t bits)
{
    bits &= ProcessorPaths();
    uint32_t effective = 0;
    for (int i = 0; i < kPathCount; ++i) {
        const Path p = Path(1u << i);
        if ((bits & Needs(p)) == Needs(p))
            effective |= Bit(p);
    }
    return effective;
}

// The bits set by the innermost guard; guards run on one thread at a time.
uint32_t requested = kAllPaths;

// The counts of one thread, which alone adds to them; others only read.
// Blocks outlive their threads and are taken over by later ones, so that
// the sums never lose a count. Each has cache lines of its own: threads
// counting side by side would otherwise take a shared line from each other
// at every count.
struct alignas(64) Tally {
    std::atomic<uint64_t> taken[kPathCount] = {};
    std::atomic<bool> owned{false};
    Tally* next = nullptr;
};

std::atomic<Tally*> tallies{nullptr};
std::mutex tallyLock; // taking and linking blocks

Tally* Claim()
{
    std::lock_guard<std::mutex> lock(tallyLock);
    for (Tally* t = tallies.load(std::memory_order_acquire); t; t = t->next)
        if (!t->owned.load(std::memory_order_relaxed)) {
            t->owned.store(true, std::memory_order_relaxed);
            return t;
        }
    Tally* t = new Tally; // kept for the life of the process
    t->owned.store(true, std::memory_order_relaxed);
    t->next = tallies.load(std::memory_order_relaxed);
    tallies.store(t, std::memory_order_release);
    return t;
}

// Hands the thread's block back when the thread ends.
struct TallyOwner {
    Tally* tally = nullptr;
    ~TallyOwner()
    {
        if (tally) {
            std::lock_guard<std::mutex> lock(tallyLock);
            tally->owned.store(false, std::memory_order_relaxed);
        }
    }
};

thread_local Tally* threadTally = nullptr;
thread_local TallyOwner threadTallyOwner;

Tally& ThreadTally()
{
    if (!threadTally) {
        threadTally = Claim();
        threadTallyOwner.tally = threadTally;
    }
    return *threadTally;
}

} // namespace

namespace paths {

uint32_t Initial()
{
    return Resolve(kAllPaths);
}

} // namespace paths

const char* PathName(Path p)
{
    switch (p) {
    case Path::FusedVertexPass:
        return "FusedVertexPass";
    case Path::ShaderAvx2:
        return "ShaderAvx2";
    case Path::PackedRecords:
        return "PackedRecords";
    case Path::StripLanes:
        return "StripLanes";
    case Path::DepthRejection:
        return "DepthRejection";
    case Path::UntexturedRows:
        return "UntexturedRows";
    case Path::UntexturedRowsAvx2:
        return "UntexturedRowsAvx2";
    case Path::BlendedRows:
        return "BlendedRows";
    case Path::BlendedRowsAvx2:
        return "BlendedRowsAvx2";
    case Path::FogZeroRows:
        return "FogZeroRows";
    case Path::OpaqueTexturedRows:
        return "OpaqueTexturedRows";
    case Path::OpaqueTexturedRowsAvx2:
        return "OpaqueTexturedRowsAvx2";
    case Path::QueriesOnCaller:
        return "QueriesOnCaller";
    case Path::OnePixelRecords:
        return "OnePixelRecords";
    case Path::LayeredRows:
        return "LayeredRows";
    case Path::LayeredRowsAvx512:
        return "LayeredRowsAvx512";
    case Path::QueryRows:
        return "QueryRows";
    case Path::ShaderCode:
        return "ShaderCode";
    }
    return "unknown path";
}

bool Runnable(Path p)
{
    return (paths::Initial() & Bit(p)) != 0;
}

void Count(Path p, uint64_t n)
{
    std::atomic<uint64_t>& taken = ThreadTally().taken[IndexOf(p)];
    // Only this thread adds to its block: no read-modify-write needed.
    taken.store(taken.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

uint64_t Taken(Path p)
{
    uint64_t sum = 0;
    for (Tally* t = tallies.load(std::memory_order_acquire); t; t = t->next)
        sum += t->taken[IndexOf(p)].load(std::memory_order_relaxed);
    return sum;
}

PathGuard::PathGuard(uint32_t bits) : saved(requested)
{
    Set(bits);
}

PathGuard::~PathGuard()
{
    Set(saved);
}

void PathGuard::Set(uint32_t bits)
{
    requested = bits & kAllPaths;
    paths::Effective().store(Resolve(requested), std::memory_order_relaxed);
}

} // namespace device9
