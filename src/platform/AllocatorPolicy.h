// How the C library's allocator keeps memory the program has freed.
#pragma once

namespace pelmar {

// Called once at process start, before any thread exists: the allocator's settings are
// process-wide and are not meant to change under running threads.
void applyAllocatorPolicy();

// Gives the pages of memory freed and kept for reuse back to the system. It walks the
// allocator's free lists, holding each arena's lock meanwhile: for quiet moments, and
// best off the window's thread (see QuietMemoryReturn).
void returnFreedMemory();

} // namespace pelmar
