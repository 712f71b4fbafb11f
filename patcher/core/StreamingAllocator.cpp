// The allocator thresholds for streamed bodies (glibc only).
#include "core/StreamingAllocator.h"

// Any C library header says which library it is.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void keepStreamingBuffersMapped()
{
#if defined(__GLIBC__)
    // Pieces of a body are at most a reply's read buffer (1 MiB for a game
    // file, less for the lists and the index): below 4 MiB they come from
    // the heap, and up to 64 MiB of free heap stays mapped.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}
