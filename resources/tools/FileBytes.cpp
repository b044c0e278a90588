/*
 * Reads, compares, writes and maps files; the plain functions report failure by returning false,
 * while the two classes throw ToolError. StagedFile gathers output in a buffer, flushes it to the
 * temporary, and on commit either renames that over the target or deletes it when the bytes are
 * equal. Destroyed without a commit, it removes the temporary and leaves the target as it was.
 * Between calls bufferStart plus the buffered size equals position, and the methods that move one
 * keep the others in step.
 */
#include "FileBytes.h"

#include "zip_reader/PayloadTrailer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace resource_tool
{
namespace
{
constexpr std::size_t bufferSize = std::size_t{ 1 } << 20;

// Compares two open files of the same size piece by piece.
bool sameBytes(int first, int second, std::uint64_t size)
{
    Bytes a(bufferSize), b(bufferSize);
    for (std::uint64_t done = 0; done < size;)
    {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, size - done));
        // A failed read counts as a difference, so the caller replaces the file rather than
        // keeping it.
        if (!payload_trailer::readAt(first, a.data(), n, done) || !payload_trailer::readAt(second, b.data(), n, done) ||
            std::memcmp(a.data(), b.data(), n) != 0)
            return false;
        done += n;
    }
    return true;
}
} // namespace

std::string errnoText()
{
    return std::strerror(errno);
}

bool writeAll(int descriptor, const std::uint8_t* data, std::size_t size, std::uint64_t offset)
{
    while (size > 0)
    {
        const auto written = pwrite(descriptor, data, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        // A short write is carried on from where it stopped; zero bytes written counts as failure,
        // since looping on it might never end.
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return true;
}

bool readFile(const std::string& path, Bytes& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    struct stat status;
    bool ok = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
    if (ok)
    {
        bytes.resize(static_cast<std::size_t>(status.st_size));
        ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    std::fclose(file);
    return ok;
}

bool writeFileIfChanged(const std::string& path, const Bytes& bytes)
{
    if (Bytes existing; readFile(path, existing) && existing == bytes)
        return true;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    // An empty file (no archive appended) has no data pointer to hand to fwrite.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose runs even after a failed write, and its result counts because buffered bytes may
    // reach the file only here.
    return std::fclose(file) == 0 && written;
}

bool writeFileIfChanged(const std::string& path, const std::string& text)
{
    return writeFileIfChanged(path, Bytes(text.begin(), text.end()));
}

StagedFile::StagedFile(const std::string& path_) : path(path_), temporary(path_ + ".partial")
{
    // Opened for reading too, as commit reads the bytes back to compare them; O_TRUNC clears what
    // an interrupted run left.
    descriptor = open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        fail("cannot write");
    buffer.reserve(bufferSize);
}

StagedFile::~StagedFile()
{
    if (descriptor >= 0)
    {
        close(descriptor);
        unlink(temporary.c_str());
    }
}

void StagedFile::fail(const std::string& what) const
{
    throw ToolError{ path + ": " + what + " (" + errnoText() + ")" };
}

void StagedFile::flush()
{
    if (!writeAll(descriptor, buffer.data(), buffer.size(), bufferStart))
        fail("cannot write");
    bufferStart = position;
    buffer.clear();
}

void StagedFile::write(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0)
    {
        if (buffer.size() == bufferSize)
            flush();
        const auto n = std::min(size, bufferSize - buffer.size());
        buffer.insert(buffer.end(), bytes, bytes + n);
        bytes += n;
        size -= n;
        position += n;
    }
}

void StagedFile::skipZeros(std::uint64_t size)
{
    // The buffer stands for one unbroken run of bytes, so it has to go out before the gap. At
    // position 100, skipping 50 makes the next byte land at 150.
    flush();
    position += size;
    bufferStart = position;
}

void StagedFile::patch(std::uint64_t offset, const void* data, std::size_t size)
{
    // Bytes to be patched may still be in the buffer, and a later flush would write them over the
    // patch.
    flush();
    if (!writeAll(descriptor, static_cast<const std::uint8_t*>(data), size, offset))
        fail("cannot write");
}

void StagedFile::commit()
{
    flush();
    // Zeros skipped at the end still count.
    if (ftruncate(descriptor, static_cast<off_t>(position)) != 0)
        fail("cannot write");
    // From here the destructor finds -1 and does nothing, so the paths below close and unlink for
    // themselves.
    const int staged = descriptor;
    descriptor = -1;
    bool same = false;
    if (const int existing = open(path.c_str(), O_RDONLY | O_CLOEXEC); existing >= 0)
    {
        struct stat status;
        same = fstat(existing, &status) == 0 && S_ISREG(status.st_mode) &&
               static_cast<std::uint64_t>(status.st_size) == position && sameBytes(staged, existing, position);
        close(existing);
    }
    // Closing may report a delayed write error, so it comes before the target is replaced.
    if (close(staged) != 0)
    {
        unlink(temporary.c_str());
        fail("cannot write");
    }
    if (same)
        unlink(temporary.c_str());
    else if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        unlink(temporary.c_str());
        fail("cannot write");
    }
}

MappedFile::MappedFile(const std::string& path)
{
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        if (descriptor >= 0)
            close(descriptor);
        throw ToolError{ path + ": resource file missing or unreadable" };
    }
    length = static_cast<std::size_t>(status.st_size);
    // mmap refuses a length of zero, so an empty file keeps a null data pointer and a size of 0.
    if (length > 0)
    {
        void* mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (mapped == MAP_FAILED)
        {
            close(descriptor);
            throw ToolError{ path + ": cannot be mapped (" + errnoText() + ")" };
        }
        bytes = static_cast<const std::uint8_t*>(mapped);
    }
    close(descriptor);
}

MappedFile::~MappedFile()
{
    if (bytes != nullptr)
        munmap(const_cast<std::uint8_t*>(bytes), length);
}

void MappedFile::release(std::size_t from, std::size_t to) const
{
    static const auto pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    to = std::min(to, length);
    // The range is rounded inwards to keep pages shared with neighbouring bytes. With 4096-byte
    // pages, 100 to 9000 drops 4096 to 8192; if the file is 9000 long, it drops up to 9000.
    const auto first = (from + pageSize - 1) / pageSize * pageSize;
    const auto last = to / pageSize * pageSize;
    // The end of the file counts as a page boundary.
    const auto end = to == length ? to : last;
    if (bytes != nullptr && end > first)
        madvise(const_cast<std::uint8_t*>(bytes) + first, end - first, MADV_DONTNEED);
}

bool fileSize(const std::string& path, std::uint64_t& size)
{
    struct stat status;
    // stat follows a symbolic link, so the size is that of the file it leads to.
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

} // namespace resource_tool
