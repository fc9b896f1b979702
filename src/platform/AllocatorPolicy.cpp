#include "platform/AllocatorPolicy.h"

#include <malloc.h>

namespace pelmar {

void applyAllocatorPolicy()
{
    // Opening a message builds and drops a few megabytes at a time (the provider's answer,
    // its decoded bodies, the rendered text), and sending one builds a message as large as
    // its attachments. Any block glibc serves from its own mapping is unmapped when freed
    // and pays fresh page faults for every page the next time, which costs more than the
    // work itself (a 5 MB message took eighteen times as long to build). glibc's dynamic
    // threshold avoids that only after the first large block of each size has been freed,
    // and any mallopt() call here switches it off for good, so the threshold is set once
    // at the highest value glibc accepts (32 MB on 64-bit) - far above what one message
    // needs - and freed memory is kept up to twice that for reuse, the same bound the
    // dynamic threshold would reach on its own.
    constexpr int mappedFromBytes = 4 * 1024 * 1024 * int(sizeof(long));
    constexpr int retainedBytes = 2 * mappedFromBytes;
    if (mallopt(M_MMAP_THRESHOLD, mappedFromBytes) == 1)
        mallopt(M_TRIM_THRESHOLD, retainedBytes);
}

void returnFreedMemory()
{
    malloc_trim(0);
}

} // namespace pelmar
