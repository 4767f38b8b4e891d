#pragma once

#include <cstddef>
#include <memory>

namespace device9 {

// Storage of `bytes` on whole cache lines; blocks of 1 MB or more start on a
// 2 MB boundary and ask for transparent huge pages (only a hint: without them
// the pages are small), so that walking a frame buffer or a texture by rows
// and tiles does not need a TLB entry every page. Null when the memory cannot
// be had.
void* AllocateAligned(size_t bytes);

struct FreeAligned {
    void operator()(void* p) const;
};

template <class T>
using AlignedArray = std::unique_ptr<T[], FreeAligned>;

} // namespace device9
