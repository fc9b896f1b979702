#include "platform/LargeBuffer.h"

#include <sys/mman.h>

#include <cstdint>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25 // Linux 6.1; older kernels refuse it and fill the first huge page lazily
#endif

namespace pelmar {

namespace {

// glibc's highest mapping threshold on 64-bit, which the allocator policy sets: every
// block from here up is a mapping of its own.
constexpr qsizetype kMappedFromBytes = 4 * 1024 * 1024 * qsizetype(sizeof(long));
constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;

std::uintptr_t roundDown(std::uintptr_t value, std::uintptr_t unit) { return value & ~(unit - 1); }
std::uintptr_t roundUp(std::uintptr_t value, std::uintptr_t unit) { return roundDown(value + unit - 1, unit); }

} // namespace

void reserveLargeString(QString &text, qsizetype characters)
{
    if (text.isDetached() && text.capacity() >= characters) {
        text.resize(0);
        return;
    }
    text = QString();
    if (characters * qsizetype(sizeof(char16_t)) < kMappedFromBytes) {
        text.reserve(characters);
        return;
    }
    // A request a little under a whole number of huge pages makes glibc's mapping exactly
    // that long (its headers and Qt's fit in the slack), and recent kernels place mappings
    // of such lengths on a huge-page boundary.
    const auto mapped = roundUp(std::uintptr_t(characters) * sizeof(char16_t) + 2 * kPage, kHugePage);
    text.reserve(qsizetype((mapped - kPage / 2) / sizeof(char16_t)) - 64);

    const auto block = reinterpret_cast<std::uintptr_t>(text.data_ptr().d_ptr());
    const auto end = reinterpret_cast<std::uintptr_t>(text.constData() + text.capacity());
    const std::uintptr_t first = roundDown(block, kPage);
    madvise(reinterpret_cast<void *>(first), roundUp(end, kPage) - first, MADV_HUGEPAGE);
    // glibc has already written its header into the first page, and one small page keeps
    // the kernel from faulting a huge page in around it; collapsing that huge page now
    // does at once what the kernel's background thread would do much later. Only a huge
    // page that lies within this block (glibc's 16-byte header included) is collapsed.
    const std::uintptr_t firstHuge = roundDown(block, kHugePage);
    if (block - firstHuge <= 2 * sizeof(void *) && firstHuge + kHugePage <= end)
        madvise(reinterpret_cast<void *>(firstHuge), kHugePage, MADV_COLLAPSE);
}

} // namespace pelmar
