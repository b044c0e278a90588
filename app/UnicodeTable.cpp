#include "app/UnicodeTable.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
// Comfortably more than the framework's array of one entry per code point (4.4 MB) and its growth.
constexpr size_t blockBytes = 8u << 20;

// Fresh memory comes to a process a page at a time, each page faulting when it is first written, and the table
// writes 1,100 pages: on a virtual machine, where faults are dear, they cost more than the inflating. So the
// table's pages are made present in one request before the framework takes its block:
// - a block of this size is taken and given back: glibc's allocator then serves blocks of that size from this
//   thread's heap instead of mapping fresh memory for each (its mmap threshold follows the largest block given
//   back);
// - a second block, from the heap now, has its pages made present in one call (MADV_POPULATE_WRITE) and is
//   given back, and the framework's block then reuses them.
// Where any of this does not hold (another allocator, a kernel before 5.14), the table costs what it did.
void makeTablePagesPresent()
{
#ifdef __GLIBC__
    static void* volatile keptFromTheOptimiser = nullptr;
    keptFromTheOptimiser = std::malloc(blockBytes);
    std::free(keptFromTheOptimiser);

    auto* block = static_cast<char*>(std::malloc(blockBytes));
    if (block == nullptr)
        return;
    keptFromTheOptimiser = block;
    const auto pageSize = (uintptr_t) sysconf(_SC_PAGESIZE);
    const auto first = ((uintptr_t) block + pageSize - 1) & ~(pageSize - 1);
    const auto end = ((uintptr_t) block + blockBytes) & ~(pageSize - 1);
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    madvise((void*) first, end - first, MADV_POPULATE_WRITE);
    std::free(block);
#endif
}
} // namespace

namespace unicode_table
{
void inflate(const juce::Typeface::Ptr& face)
{
    if (face == nullptr)
        return;
    makeTablePagesPresent();
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(juce::Font(juce::FontOptions(face).withFallbackEnabled(false)), "A", 0.0f, 0.0f);
}
} // namespace unicode_table
