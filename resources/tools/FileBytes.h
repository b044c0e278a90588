#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The tool keeps to the light standard headers: it is built at the start of every fresh build,
// and its compile time is part of the resource step.
namespace resource_tool
{
using Bytes = std::vector<std::uint8_t>;

// False when the file cannot be opened or read.
bool readFile(const std::string& path, Bytes& bytes);

// Leaves a file that already holds these bytes untouched, so that the build tool's restat sees
// no change and nothing downstream recompiles.
bool writeFileIfChanged(const std::string& path, const Bytes& bytes);
bool writeFileIfChanged(const std::string& path, const std::string& text);

// Writes all `size` bytes at `offset` of the open file; false on an error (errno tells).
bool writeAll(int descriptor, const std::uint8_t* data, std::size_t size, std::uint64_t offset);

// The system's words for the current errno value.
std::string errnoText();

// A failure that ends the tool with one line on stderr and a non-zero status.
struct ToolError
{
    std::string message;
};

// A file of any size written through a temporary beside it ("<path>.partial"), which replaces the file only when
// the bytes differ, so that a rebuild that makes the same archive leaves it (and its time) alone. Written through
// a buffer of 1 MiB; earlier bytes can be patched in place, and runs of zeros can be left as holes.
class StagedFile
{
public:
    explicit StagedFile(const std::string& path);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    void write(const void* data, std::size_t size);
    // Zeros that are not written, so that they take no room on disk where the file system has holes.
    void skipZeros(std::uint64_t size);
    void patch(std::uint64_t offset, const void* data, std::size_t size);
    std::uint64_t offset() const
    {
        return position;
    }
    // Replaces the file, or keeps it when it holds the same bytes already; the temporary is gone either way.
    void commit();

private:
    void flush();
    void fail(const std::string& what) const;

    std::string path;
    std::string temporary;
    int descriptor = -1;
    std::uint64_t position = 0;    // the file's logical end
    std::uint64_t bufferStart = 0; // where the buffered bytes go
    Bytes buffer;
};

// A whole file mapped read-only, whose pages a reader hands back as it goes so that the memory in use stays at
// about one read window, whatever the file's size.
class MappedFile
{
public:
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const std::uint8_t* data() const
    {
        return bytes;
    }
    std::size_t size() const
    {
        return length;
    }
    // Drops the pages that lie wholly inside [from, to) from this process; reading them again maps them again.
    void release(std::size_t from, std::size_t to) const;

private:
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
};

// The size of a regular file; false when it is missing or not a regular file.
bool fileSize(const std::string& path, std::uint64_t& size);

} // namespace resource_tool
