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

thread_local QString t_kept;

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
    // A kept block far larger than asked for would go on to the caller with memory it
    // does not need.
    if (t_kept.capacity() >= characters && t_kept.capacity() <= 2 * characters) {
        text = std::move(t_kept);
        t_kept = QString();
        text.resize(0);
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

void keepLargeString(QString &&text)
{
    QString kept = std::move(text);
    text = QString();
    if (!kept.isDetached() || kept.capacity() * qsizetype(sizeof(char16_t)) < kMappedFromBytes)
        return;
    // Whole huge pages of the characters only: the first one holds the block's headers,
    // which must survive, and freeing part of a huge page would split it.
    const auto data = reinterpret_cast<std::uintptr_t>(kept.constData());
    const std::uintptr_t from = roundUp(data + 1, kHugePage);
    const std::uintptr_t to = roundDown(data + std::uintptr_t(kept.capacity()) * sizeof(char16_t), kHugePage);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_FREE);
    t_kept = std::move(kept);
}

} // namespace pelmar
