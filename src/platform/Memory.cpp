/*
 * Pins malloc's mapping threshold through mallopt, and does nothing where the C library lacks
 * M_MMAP_THRESHOLD.
 */
#include "platform/Memory.h"

#include <cstdlib>
#include <malloc.h>

namespace platform {

void LimitAllocatorGrowth()
{
#ifdef M_MMAP_THRESHOLD
    constexpr int kMapThreshold = 128 * 1024;
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr)
        mallopt(M_MMAP_THRESHOLD, kMapThreshold);
#endif
}

} // namespace platform
