/*
 * Reads a file into memory under a size limit and turns bytes into text, either strictly or with
 * replacements. What readRegularFile() returns can go to decodeText(), which refuses the whole
 * input over one bad sequence, while decodeUtf8Replacing() keeps whatever is well formed. Both
 * UTF-8 paths rest on sequenceLength(), which judges one sequence at a time. No state is kept
 * between calls.
 */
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
    // Asking the descriptor and not the path means that the file checked is the file read, even if
    // another is renamed over the path in between.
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
        // With a limit of 10 the buffer holds 11 bytes: a file of 10 ends with total at 10 and
        // passes, a longer one fills the buffer and is refused.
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
    // NUL needs its own search, since it is a valid one-byte sequence to isValidUtf8().
    if (bytes.find('\0', start) != std::string::npos || !isValidUtf8(data + start, size - start))
        return std::nullopt;
    return juce::String::fromUTF8(data + start, (int) (size - start));
}

namespace
{
// The length of the well-formed UTF-8 sequence that starts at `bytes`, or 0 when none does.
std::size_t sequenceLength(const unsigned char* bytes, std::size_t available)
{
    const unsigned lead = bytes[0];
    if (lead < 0x80)
        return 1;

    // The length of the sequence and the range its second byte must fall in (which rules out overlong
    // forms, surrogates and code points above U+10FFFF).
    std::size_t length = 0;
    // The narrowed ranges below work like this: e0 80 80 would be an overlong NUL, so e0 needs a0
    // or more; ed a0 80 would be the surrogate U+D800, so ed stops at 9f.
    unsigned low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    }
    else
        return 0;

    // The length is compared first, so that a sequence cut off at the end of the data is never
    // read past it.
    if (available < length || bytes[1] < low || bytes[1] > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (bytes[k] < 0x80 || bytes[k] > 0xbf)
            return 0;
    return length;
}
} // namespace

bool isValidUtf8(const char* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    // sequenceLength() reads its first byte unchecked, so i must stay below size; empty input
    // counts as valid.
    for (std::size_t i = 0; i < size;)
    {
        const auto length = sequenceLength(bytes + i, size - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

juce::String decodeUtf8Replacing(const char* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = size >= 3 && juce::CharPointer_UTF8::isByteOrderMark(data) ? 3 : 0;
    std::string wellFormed;
    wellFormed.reserve(size - i);
    while (i < size)
    {
        const auto length = sequenceLength(bytes + i, size - i);
        if (length == 0 || bytes[i] == 0)
        {
            wellFormed += "\xef\xbf\xbd"; // U+FFFD REPLACEMENT CHARACTER
            // Only one byte is skipped, so that good text right after a broken sequence survives:
            // e2 82 41 gives two replacement characters and then "A".
            ++i;
            continue;
        }
        wellFormed.append(data + i, length);
        i += length;
    }
    return juce::String::fromUTF8(wellFormed.data(), (int) wellFormed.size());
}
} // namespace small_file
