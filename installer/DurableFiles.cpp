/*
 * Writes a buffer out in full and syncs a folder's entries to disk through plain POSIX calls.
 */
#include "installer/DurableFiles.h"

#include "installer/ErrnoText.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace durable_files
{
bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const auto written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure too, since going on could loop for ever.
        if (written <= 0)
            return false;
        data += written;
        size -= (std::size_t) written;
    }
    return true;
}

int openFolderToSync(const char* path)
{
    return open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

juce::Result syncFolder(const juce::File& folder)
{
    auto path = folder.getFullPathName().toStdString();
    // openFolderToSync refuses a link in the last step, so the link is resolved first.
    if (folder.isSymbolicLink())
        if (char* real = realpath(path.c_str(), nullptr))
        {
            path = real;
            std::free(real);
        }
    const int fd = openFolderToSync(path.c_str());
    if (fd < 0 || fsync(fd) != 0)
    {
        // The message is built before close(), which could overwrite errno.
        const auto result =
            juce::Result::fail("cannot sync folder " + folder.getFullPathName() + ": " + errno_text::describe());
        if (fd >= 0)
            close(fd);
        return result;
    }
    close(fd);
    return juce::Result::ok();
}
} // namespace durable_files
