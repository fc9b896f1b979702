#include "platform/AllocatorPolicy.h"

#include <malloc.h>

namespace pelmar {

void applyAllocatorPolicy()
{
    // Opening a message builds and drops a few megabytes at a time (the provider's answer,
    // its decoded bodies, the rendered text). With glibc's defaults that memory goes back to
    // the system after each message and comes back as fresh page faults with the next one,
    // which costs more than the decoding itself. Keeping up to 4 MB for reuse, and serving
    // blocks of that size from the heap rather than from their own mappings, ends the churn
    // at a small, bounded cost in resident memory.
    constexpr int retainedBytes = 4 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, retainedBytes);
    mallopt(M_TRIM_THRESHOLD, retainedBytes);
}

} // namespace pelmar
