// Room for texts too large for the allocator's heap, such as a rendered 20 MB message body,
// without paying a page fault for every 4 KB of it each time one is made.
#pragma once

#include <QString>

namespace pelmar {

// Leaves `text` empty with room for at least `characters` characters. A block `text` owns
// alone that is large enough is kept as it is, so buffers passed from step to step are
// made once. A new block above glibc's mapping threshold is rounded to whole huge pages
// and the kernel is asked to back it with them: glibc maps such a block afresh each time
// and frees it on release, and filling it one small page at a time costs more than the
// work that fills it (on virtual machines many times more).
void reserveLargeString(QString &text, qsizetype characters);

// Gives back a block that reserveLargeString() may hand out again on this thread, instead
// of unmapping it; what it holds is discarded. One block is kept at a time, and the kernel
// may take its memory back whenever it needs it (the pages are marked free, not unmapped),
// so making the next block of that size costs neither faults nor zeroing unless memory ran
// short. Blocks small enough for the heap are simply released: the heap keeps those.
void keepLargeString(QString &&text);

} // namespace pelmar
