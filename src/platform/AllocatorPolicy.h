// How the C library's allocator keeps memory the program has freed.
#pragma once

namespace pelmar {

// Called once at process start, before any thread exists: the allocator's settings are
// process-wide and are not meant to change under running threads.
void applyAllocatorPolicy();

} // namespace pelmar
