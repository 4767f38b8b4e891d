#pragma once

// Where a frame's time goes on each thread of the pool, for finding waits
// and imbalance: built only with the CMake option QUILLMOOR_PHASE_TIMES
// (which defines DEVICE9_PHASE_TIMES), for benchmarking. In every other
// build the marks below compile to nothing.
//
// Each thread adds the time it spends in a phase to its pool slot's total;
// a phase inside another (geometry run while waiting for it) counts only for
// the inner one. Present closes a frame; at exit the medians over the frames
// of each slot's totals go to standard error.

#include <cstdint>

namespace device9 {

enum class Phase : int {
    Submit,       // handing a draw over (its inline geometry not included)
    Geometry,     // vertices, clipping and set-up of a draw
    Binning,      // grouping its primitives by tile
    GeometryWait, // a flush waiting for geometry that others run
    Summarise,    // the tile lists of the queued draws
    Tiles,        // the tile loop
    ForWake,      // from a ParallelFor's start until the thread joins it
    ForIdle,      // from the thread's last index until the ParallelFor returns
    Reset,        // emptying the queue after a whole flush
    Present,      // copying the picture out
    Settle,     // bringing an occlusion query's tiles up to date (its tiles and waits not included)
    QueryCount, // counting a query's boxes on the calling thread
    Count
};

#ifdef DEVICE9_PHASE_TIMES

int64_t PhaseClock(); // nanoseconds
void AddPhaseTime(int slot, Phase phase, int64_t ns);
// The longest single tile of the frame.
void NoteTileTime(int64_t ns);
// Ends the frame on the calling thread's slot.
void EndPhaseFrame();

class PhaseScope {
public:
    explicit PhaseScope(Phase phase);
    ~PhaseScope();
    PhaseScope(const PhaseScope&) = delete;
    PhaseScope& operator=(const PhaseScope&) = delete;

private:
    Phase phase;
    int64_t start;
    int64_t inner = 0; // time of the phases inside this one
    PhaseScope* outer;
};

#define DEVICE9_PHASE_JOIN2(a, b) a##b
#define DEVICE9_PHASE_JOIN(a, b) DEVICE9_PHASE_JOIN2(a, b)
#define DEVICE9_PHASE(name)                                                                        \
    ::device9::PhaseScope DEVICE9_PHASE_JOIN(phaseScope, __LINE__)(::device9::Phase::name)
#define DEVICE9_PHASE_TIMING(statement) statement

#else

#define DEVICE9_PHASE(name) static_cast<void>(0)
#define DEVICE9_PHASE_TIMING(statement) static_cast<void>(0)

#endif

} // namespace device9
