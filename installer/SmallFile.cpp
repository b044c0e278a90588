#include "installer/SmallFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace small_file
{
std::optional<std::string> readRegularFile(const juce::File& file, std::size_t maxBytes)
{
    const auto& path = file.getFullPathName();
    if (!path.startsWithChar('/'))
        return std::nullopt;

    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
    const int fd = open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;

    std::optional<std::string> content;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (std::size_t) info.st_size <= maxBytes)
    {
        // Read one byte past the limit: a file's recorded size can be wrong (files under /proc) or grow.
        std::string bytes(maxBytes + 1, '\0');
        std::size_t total = 0;
        bool failed = false;
        while (total < bytes.size())
        {
            const auto got = read(fd, bytes.data() + total, bytes.size() - total);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                failed = true;
            if (got <= 0)
                break;
            total += (std::size_t) got;
        }
        if (!failed && total <= maxBytes)
        {
            bytes.resize(total);
            content = std::move(bytes);
        }
    }
    close(fd);
    return content;
}

std::optional<juce::String> decodeText(const std::string& bytes)
{
    const auto* data = bytes.data();
    const auto size = bytes.size();

    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian(data) ||
                      juce::CharPointer_UTF16::isByteOrderMarkLittleEndian(data)))
    {
        auto text = juce::String::createStringFromData(data, (int) size);
        if (text.containsChar(0))
            return std::nullopt;
        return text;
    }

    std::size_t start = 0;
    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark(data))
        start = 3;
    if (bytes.find('\0', start) != std::string::npos ||
        !juce::CharPointer_UTF8::isValidString(data + start, (int) (size - start)))
        return std::nullopt;
    return juce::String::fromUTF8(data + start, (int) (size - start));
}
} // namespace small_file
