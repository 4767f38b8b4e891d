/*
 * Blocks come from aligned_alloc and go back through free, which runs no element destructors.
 */
#include "device9/texture/AlignedMemory.h"

#include <algorithm>
#include <cstdlib>
#include <sys/mman.h>

namespace device9 {

void* AllocateAligned(size_t bytes)
{
    constexpr size_t kLine = 64, kHugePage = size_t(2) << 20;
    // A request for zero bytes still gets a block, so null means failure.
    bytes = std::max<size_t>(bytes, 1);
    const size_t align = bytes >= kHugePage / 2 ? kHugePage : kLine;
    // aligned_alloc wants a multiple of the alignment: 100 bytes become 128, 1.5 MB becomes 2 MB.
    const size_t rounded = (bytes + align - 1) / align * align;
    void* p = std::aligned_alloc(align, rounded);
#ifdef MADV_HUGEPAGE
    if (p && align == kHugePage)
        madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return p;
}

void FreeAligned::operator()(void* p) const
{
    std::free(p);
}

} // namespace device9
