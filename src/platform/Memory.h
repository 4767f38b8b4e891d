#pragma once

namespace platform {

// Fixes the C library's threshold above which malloc maps blocks of their own
// at its starting value of 128 KiB. By default the threshold rises to the
// size of each large mapped block freed, so after the first engine switch the
// frame buffers, heightmaps and vertex data of later engines come from the
// heaps of whichever threads allocate them, and the software device's workers
// and Mesa's threads leave those heaps fragmented: resident memory then rises
// with every engine switch although nothing leaks. With the threshold fixed,
// large blocks go back to the system when freed. Call it first thing in main,
// before any thread starts. A MALLOC_MMAP_THRESHOLD_ set in the environment
// wins.
void LimitAllocatorGrowth();

} // namespace platform
