#include "device9/bin/RecordArena.h"

#include "device9/Pipeline.h"
#include "device9/bin/WorkerPool.h"

#include <algorithm>
#include <cstring>

namespace device9 {

uint32_t* RecordArena::Take(uint32_t* run, size_t room, size_t kept, size_t wanted, size_t* given)
{
    if (run && run == last) {
        const size_t at = size_t(run - blocks[block].words.get());
        if (at + room == top && at + wanted <= blocks[block].size) {
            top = at + wanted;
            *given = wanted;
            return run;
        }
    }
    // A new run: after the last one where it fits, else at the start of the
    // next block large enough, else of a new one.
    size_t b = block, at = top;
    while (b < blocks.size() && at + wanted > blocks[b].size) {
        ++b;
        at = 0;
    }
    if (b == blocks.size()) {
        Block fresh;
        fresh.size = std::max(kBlockWords, wanted);
        fresh.words.reset(new uint32_t[fresh.size]);
        blocks.push_back(std::move(fresh));
    }
    block = b;
    top = at + wanted;
    uint32_t* const words = blocks[b].words.get() + at;
    last = words;
    if (kept)
        std::memcpy(words, run, kept * sizeof(uint32_t));
    *given = wanted;
    return words;
}

void RecordArena::Trim(const uint32_t* run, size_t room, size_t used)
{
    if (!run || run != last)
        return;
    const size_t at = size_t(run - blocks[block].words.get());
    if (at + room == top)
        top = at + used;
}

void RecordArena::Reset()
{
    block = 0;
    top = 0;
    last = nullptr;
}

void RecordArena::Free()
{
    Reset();
    blocks.clear();
}

RecordArena* RecordArenas::ForThisThread()
{
    const size_t slot = size_t(WorkerPool::Slot());
    return slot < arenas.size() ? arenas[slot].get() : nullptr;
}

void RecordArenas::Reset(int threads)
{
    if (threads > 0 && arenas.size() < size_t(threads))
        arenas.resize(size_t(threads));
    for (auto& arena : arenas) {
        if (!arena)
            arena = std::make_unique<RecordArena>();
        arena->Reset();
    }
}

void RecordArenas::Free()
{
    for (auto& arena : arenas)
        if (arena)
            arena->Free();
}

// ---------------------------------------------------------------- RecordWords

RecordWords& RecordWords::operator=(const RecordWords& other)
{
    if (this != &other) {
        own.assign(other.begin(), other.end());
        arena = nullptr;
        words = own.data();
        room = own.size();
    }
    return *this;
}

void RecordWords::UseArenas(RecordArenas* from)
{
    Release();
    arenas = from;
}

void RecordWords::Release()
{
    if (!arenas)
        return; // outside a renderer the words are kept
    // A run goes back to its arena with the next reset; an allocation of its
    // own (a thread without an arena) keeps its memory for the next draw.
    arena = nullptr;
    words = nullptr;
    room = 0;
}

void RecordWords::Grow(size_t n)
{
    if (arenas && !arena && !words)
        arena = arenas->ForThisThread();
    if (arena) {
        words = arena->Take(words, room, room, n, &room);
        return;
    }
    if (own.size() < n)
        own.resize(n);
    words = own.data();
    room = own.size();
}

void RecordWords::Trim(size_t used)
{
    if (arena && used < room) {
        arena->Trim(words, room, used);
        room = used;
    }
}

} // namespace device9
