/*
 * Rewrites the tail of an executable file: reads the list, finds where the linked part ends, cuts
 * the file there, then appends each archive at an aligned offset with zero bytes after it. Offsets
 * and sizes gathered on the way become the trailer's records, which is why the trailer is written
 * last. The list is parsed before the executable is opened, so a malformed line leaves the
 * executable unchanged. Failures leave as ToolError.
 */
#include "EmbedPayloads.h"

#include "FileBytes.h"
#include "zip_reader/PayloadTrailer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace resource_tool
{
namespace
{
struct Listed
{
    std::string name;
    std::string path;
};

std::vector<Listed> readList(const std::string& listFile)
{
    Bytes bytes;
    if (!readFile(listFile, bytes))
        throw ToolError{ listFile + ": cannot be read" };
    std::vector<Listed> listed;
    std::string line;
    for (const auto byte : bytes)
    {
        if (byte != '\n')
        {
            line += static_cast<char>(byte);
            continue;
        }
        const auto space = line.find(' ');
        // Only the first space splits, so "a b c" gives the name "a" and the path "b c". The name
        // must stay shorter than its field in the record, which leaves at least one zero byte
        // after it.
        if (space == std::string::npos || space == 0 || space >= payload_trailer::nameSize)
            throw ToolError{ listFile + ": not a \"<resource name> <path>\" line: " + line };
        listed.push_back({ line.substr(0, space), line.substr(space + 1) });
        line.clear();
    }
    if (listed.size() > payload_trailer::mostRecords)
        throw ToolError{ listFile + ": more archives than a trailer holds" };
    return listed;
}

std::uint64_t alignedUp(std::uint64_t offset)
{
    // An offset already on a boundary stays: were the alignment 16, 32 would give 32 and 33 would
    // give 48.
    return (offset + payload_trailer::alignment - 1) / payload_trailer::alignment * payload_trailer::alignment;
}

// copy_file_range first (the file system may share the blocks), then sendfile where the kernel or the file
// systems do not copy across; neither brings the bytes into this process.
void copyInto(int target, std::uint64_t targetOffset, int source, std::uint64_t size, const std::string& what)
{
    auto inOffset = off_t{ 0 };
    auto outOffset = static_cast<off_t>(targetOffset);
    bool rangeCopy = true;
    for (std::uint64_t done = 0; done < size;)
    {
        // Each call is asked for at most 1 GiB and may copy less; the loop goes on from what was
        // really copied.
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1u << 30));
        ssize_t copied = -1;
        if (rangeCopy)
        {
            copied = copy_file_range(source, &inOffset, target, &outOffset, wanted, 0);
            // These errors mean that the call does not work for this pair of files. It copied
            // nothing, so sendfile carries on at the same offsets, and the switch lasts for the
            // rest of this archive.
            if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            {
                rangeCopy = false;
                continue;
            }
        }
        else
        {
            // sendfile writes at the descriptor's own position, which copy_file_range leaves alone
            // when given an offset, so it is set before each call.
            if (lseek(target, outOffset, SEEK_SET) != outOffset)
                throw ToolError{ what + ": cannot be appended (" + errnoText() + ")" };
            copied = sendfile(target, source, &inOffset, wanted);
            if (copied > 0)
                outOffset += copied;
        }
        if (copied < 0 && errno == EINTR)
            continue;
        // Zero means the source ended before the size measured at its opening; errno says nothing
        // then.
        if (copied <= 0)
            throw ToolError{ what + ": cannot be appended (" +
                             std::string(copied == 0 ? "it became shorter" : errnoText()) + ")" };
        done += static_cast<std::uint64_t>(copied);
    }
}

void writeAt(int descriptor, const unsigned char* data, std::size_t size, std::uint64_t offset,
             const std::string& executable)
{
    if (!writeAll(descriptor, data, size, offset))
        throw ToolError{ executable + ": cannot write (" + errnoText() + ")" };
}
} // namespace

void embedPayloads(const std::string& executable, const std::string& listFile)
{
    const auto listed = readList(listFile);
    const int target = open(executable.c_str(), O_RDWR | O_CLOEXEC);
    struct stat status;
    if (target < 0 || fstat(target, &status) != 0 || !S_ISREG(status.st_mode))
    {
        if (target >= 0)
            close(target);
        throw ToolError{ executable + ": cannot be opened to append the payload archives" };
    }
    struct Closer
    {
        int descriptor;
        ~Closer()
        {
            close(descriptor);
        }
    } closer{ target };

    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    payload_trailer::Trailer existing;
    const auto found = payload_trailer::readTrailer(target, fileSize, existing);
    // Without a readable trailer the end of the linked part is unknown, so there is no point to
    // cut at.
    if (found == payload_trailer::Found::damaged || found == payload_trailer::Found::unreadable)
        throw ToolError{ executable + ": ends in a damaged payload trailer; link it again" };
    const auto executableSize = found == payload_trailer::Found::trailer ? existing.executableSize : fileSize;
    // An empty list with a trailer present goes on: the cut below removes the old archives and the
    // loop adds none.
    if (listed.empty() && found == payload_trailer::Found::none)
        return;
    if (ftruncate(target, static_cast<off_t>(executableSize)) != 0)
        throw ToolError{ executable + ": cannot write (" + errnoText() + ")" };

    std::vector<payload_trailer::Record> records;
    std::uint64_t end = executableSize;
    // Serves both as padding, at most alignment - 1 bytes, and as the terminator, so
    // terminatorBytes must not exceed the alignment.
    static const unsigned char zeros[payload_trailer::alignment] = {};
    for (const auto& each : listed)
    {
        const int source = open(each.path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat sourceStatus;
        if (source < 0 || fstat(source, &sourceStatus) != 0 || !S_ISREG(sourceStatus.st_mode))
        {
            if (source >= 0)
                close(source);
            throw ToolError{ each.path + ": payload archive missing" };
        }
        const auto offset = alignedUp(end);
        writeAt(target, zeros, static_cast<std::size_t>(offset - end), end, executable);
        const auto size = static_cast<std::uint64_t>(sourceStatus.st_size);
        try
        {
            copyInto(target, offset, source, size, each.path);
        }
        catch (...)
        {
            close(source);
            throw;
        }
        close(source);
        writeAt(target, zeros, payload_trailer::terminatorBytes, offset + size, executable);
        end = offset + size + payload_trailer::terminatorBytes;
        records.push_back({ each.name, offset, size });
    }

    std::vector<unsigned char> trailer(records.size() * payload_trailer::recordSize + payload_trailer::footerSize);
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        auto* record = trailer.data() + i * payload_trailer::recordSize;
        std::memcpy(record, records[i].name.data(), records[i].name.size());
        payload_trailer::store(record + payload_trailer::nameSize, records[i].offset, 8);
        payload_trailer::store(record + payload_trailer::nameSize + 8, records[i].size, 8);
    }
    // The footer holds the executable's size at 0, the record count at 8, the layout version at 12
    // and the magic at 16. The stored size is what the next run cuts back to.
    auto* footer = trailer.data() + records.size() * payload_trailer::recordSize;
    payload_trailer::store(footer, executableSize, 8);
    payload_trailer::store(footer + 8, records.size(), 4);
    payload_trailer::store(footer + 12, payload_trailer::layoutVersion, 4);
    std::memcpy(footer + 16, payload_trailer::magic, sizeof payload_trailer::magic);
    if (!records.empty())
        writeAt(target, trailer.data(), trailer.size(), end, executable);
}
} // namespace resource_tool
