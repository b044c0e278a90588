#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

// The payload zips, read from memory. The framework's zip reader neither checks an entry's CRC-32 nor
// restores its Unix mode, so the archive is read with the zip reader the build's resource tool uses as well.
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

// What the archive's item takes once unpacked, from its directory alone.
struct UnpackedSize
{
    bool known = false;      // false when the directory cannot be read: the unpack then fails with its reason
    std::uint64_t bytes = 0; // the files' data
    // On a file system of `blockSize`-byte blocks: each file rounded up to whole blocks, a block per folder.
    std::uint64_t onDisk = 0;
};
UnpackedSize unpackedSize(const void* data, std::size_t size, std::uint64_t blockSize,
                          const ArchivePages* pages = nullptr);

// Told of the bytes written so far, after each piece; false abandons the unpack.
using WrittenSoFar = std::function<bool(std::uint64_t bytesWritten)>;

// Unpacks the archive's single top-level item `itemName` to `target`, which must not exist yet. Each entry is
// checked against its recorded size and CRC-32 and gets its recorded mode (0755 for folders and 0644 for
// files where none is recorded). An entry outside the item, an entry that is neither a folder nor a plain file
// (a link, device or FIFO, or a setuid, setgid or sticky bit), a damaged entry or any failed write fails the
// whole unpack; names and kinds fail it before anything is written, the rest leaves what was written so far
// for the caller to remove. The archive is read in bounded windows, each dropped through `pages` once read.
// On success the item is on disk (its file system synced), so it can be renamed into place durably. The
// entries of `otherItems`, the archive's other top-level items, are left for their own unpack.
juce::Result unpackItem(const void* data, std::size_t size, const juce::String& itemName, const juce::File& target,
                        const ArchivePages* pages = nullptr, const WrittenSoFar& writtenSoFar = {},
                        const juce::StringArray& otherItems = {});
} // namespace payload_archive
