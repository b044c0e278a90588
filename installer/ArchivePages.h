#pragma once

#include <cstddef>
#include <cstdint>

namespace payload_archive
{
// The pages of an archive mapped read-only from a file (the executable's own data, or a range of its file
// mapped on its own), dropped from this process once they have been read, so that a product of gigabytes never
// stays resident: the page cache keeps them, and a later read maps them again. Only a read-only private file
// mapping is dropped, since the same call on other memory would lose its contents; whether the archive lies in
// one is looked up once, here.
class ArchivePages
{
public:
    ArchivePages(const void* data, std::size_t size);

    // Drops the pages of these bytes, and those the kernel mapped around them on a fault, when the archive
    // allows it; a later read of them only maps them again.
    void release(const void* from, std::size_t size) const;
    void releaseAll() const;

    bool releasable() const
    {
        return high > low;
    }

    // What one reader has done with, gathered and dropped a few megabytes at a time, in whole huge pages where
    // it can: a drop costs a flush of the other threads' address translations, and splits a huge page that
    // the page cache maps whole. Not shared between threads.
    class Batch
    {
    public:
        explicit Batch(const ArchivePages& archivePages) : pages(archivePages) {}
        ~Batch()
        {
            flush();
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        void release(const void* from, std::size_t size);
        void flush();

    private:
        const ArchivePages& pages;
        std::uintptr_t begin = 0, end = 0;
    };

private:
    const void* data;
    std::size_t size;
    // The pages that hold the archive, empty when they must stay.
    std::uintptr_t low = 0, high = 0;
};
} // namespace payload_archive
