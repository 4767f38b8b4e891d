#pragma once

// Where a renderer's draws keep their packed records (RecordWords): one
// arena per thread of the pool, in which the draws that thread sets up lie
// end to end in large blocks that every frame reuses from the start. So the
// memory the records hold is what one frame's records take, touched only as
// far as they reach, rather than each draw slot's room for the largest draw
// it ever held.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace device9 {

class RecordArena {
public:
    // A run of at least `wanted` words holding the first `kept` words of
    // `run` (a run of `room` words this arena gave, or null): `run` itself,
    // grown in place, when it is the last run taken and its block has the
    // room. The run's room goes to *given.
    uint32_t* Take(uint32_t* run, size_t room, size_t kept, size_t wanted, size_t* given);
    // The last run taken, `run`, needs only its first `used` words: the
    // next run starts after them.
    void Trim(const uint32_t* run, size_t room, size_t used);
    // Every run given back; the blocks are kept for the next ones.
    void Reset();
    // Every run given back, and the blocks too.
    void Free();

private:
    static constexpr size_t kBlockWords = size_t(1) << 18; // 1 MiB
    struct Block {
        std::unique_ptr<uint32_t[]> words; // uninitialised
        size_t size = 0;
    };
    std::vector<Block> blocks;
    size_t block = 0;               // the block runs are taken from
    size_t top = 0;                 // its first word not given
    const uint32_t* last = nullptr; // the last run taken, in that block
};

// A renderer's arenas, one for each thread of the pool.
class RecordArenas {
public:
    // The calling thread's arena, or null for a thread the arenas were not
    // made for.
    RecordArena* ForThisThread();
    // Arenas for `threads` threads; every run given back. Only while no
    // draw is being set up.
    void Reset(int threads);
    // Every run and block given back (RecordArena::Free).
    void Free();

private:
    std::vector<std::unique_ptr<RecordArena>> arenas; // by WorkerPool::Slot
};

} // namespace device9
