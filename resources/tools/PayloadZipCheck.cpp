/*
 * Checks a finished payload archive and takes its SHA-256 in one walk over the mapped file. The
 * central directory is read first, then each entry's path is checked before its data is inflated
 * and compared with the recorded size and CRC-32. As each data window is finished with, a callback
 * hashes the file up to that window's end and drops the pages. The first fault throws a ToolError,
 * with the helpers above the check turning fault codes into its wording. A digest is returned only
 * once every named item and required entry has been found.
 */
#include "PayloadZipCheck.h"

#include "FileBytes.h"
#include "zip_reader/PayloadDigest.h"
#include "zip_reader/ZipDirectory.h"

#include <algorithm>
#include <utility>

namespace resource_tool
{
namespace
{
std::string toHex(std::uint32_t value)
{
    // Digits are filled from the right: i = 0 puts the lowest four bits at index 9, i = 7 the
    // highest at index 2, so 0x1a2b gives "0x00001a2b".
    static const char digits[] = "0123456789abcdef";
    std::string text = "0x00000000";
    for (int i = 0; i < 8; ++i)
        text[static_cast<std::size_t>(9 - i)] = digits[(value >> (4 * i)) & 0xf];
    return text;
}

// Shared by the reader's own fault and by the trailing bytes test in checkPayloadZip, so both read
// alike.
constexpr const char* noEndRecord = "not a zip archive (no end of central directory record)";

// The fault as a maker reads it: the entry it is in (by its place while its name is unread, none for the
// archive as a whole) and what is wrong.
std::pair<std::string, std::string> directoryFault(const zip_directory::Directory& directory)
{
    using zip_directory::Fault;
    const auto position = "#" + std::to_string(directory.faultIndex);
    // The bounds test must come first: the index may name a record that never became an entry, and
    // then "#3" stands in for the name.
    const bool named =
        directory.faultIndex < directory.entries.size() && !directory.entries[directory.faultIndex].name.empty();
    const auto name = named ? directory.entries[directory.faultIndex].name : position;
    switch (directory.fault)
    {
    case Fault::none:
        break;
    case Fault::tooShort:
        return { {}, "not a zip archive (too short)" };
    case Fault::noEndRecord:
        return { {}, noEndRecord };
    case Fault::brokenZip64Record:
        return { {}, "broken zip64 end record" };
    case Fault::directoryOutOfRange:
        return { {}, "truncated archive" };
    case Fault::brokenDirectory:
        return { position, "broken central directory" };
    case Fault::truncatedDirectory:
        return { position, "truncated archive" };
    case Fault::encryptedEntry:
        return { name, "encrypted entry" };
    case Fault::unsupportedMethod:
        // The entry is indexed here without the bounds test above, so the reader must have added
        // it before reporting this fault.
        return { name,
                 "unsupported compression method " + std::to_string(directory.entries[directory.faultIndex].method) };
    case Fault::brokenZip64Extra:
        return { name, "sizes marked as zip64 without a zip64 extra field" };
    case Fault::storedSizesDiffer:
        return { name, "stored entry whose sizes differ" };
    case Fault::localHeaderOutOfRange:
    case Fault::dataOutOfRange:
        return { name, "truncated archive" };
    case Fault::noLocalHeader:
        return { name, "no local header at the recorded offset" };
    }
    return {};
}

std::string dataFault(const zip_directory::DataCheck& check, const zip_directory::Entry& entry)
{
    using zip_directory::DataFault;
    switch (check.fault)
    {
    case DataFault::none:
    case DataFault::stoppedBySink:
        break;
    case DataFault::cannotInflate:
        return "cannot start inflate";
    case DataFault::corrupt:
        return "deflated data is corrupt";
    // Both directions give the same text, because only the recorded size is known for certain once
    // reading has stopped.
    case DataFault::longerThanRecorded:
    case DataFault::shorterThanRecorded:
        return "size differs from the recorded " + std::to_string(entry.uncompressedSize) + " bytes";
    case DataFault::crcMismatch:
        return "CRC-32 mismatch (recorded " + toHex(entry.crc) + ", data " + toHex(check.crc) + ")";
    }
    return {};
}

std::string itemsText(const std::vector<std::string>& items)
{
    // The text is still empty only before the first item, which therefore gets no comma: A and B
    // give "A", "B".
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "\"" : ", \"") + item + "\"";
    return text;
}

std::string pathFault(zip_directory::PathFault fault, const std::vector<std::string>& items)
{
    using zip_directory::PathFault;
    switch (fault)
    {
    case PathFault::none:
        break;
    case PathFault::absolute:
        return "absolute path";
    case PathFault::parentComponent:
        return "\"..\" component in the path";
    case PathFault::outsideItem:
        return items.size() == 1 ? "outside the single top-level item " + itemsText(items)
                                 : "outside the top-level items " + itemsText(items);
    case PathFault::emptyOrDotComponent:
        return "empty or \".\" component in the path";
    case PathFault::nulCharacter:
        return "NUL character in the path";
    }
    return {};
}

// The item whose name the entry's path starts with; the first item when none is (the path is then outside all).
const std::string& itemOf(const std::string& entryName, const std::vector<std::string>& items)
{
    // With no separator in the name, find_first_of gives npos and the whole name is compared. A
    // backslash counts as a separator too.
    const auto first = entryName.substr(0, entryName.find_first_of("/\\"));
    for (const auto& item : items)
        if (item == first)
            return item;
    // Needs a non-empty list, which checkPayloadZip makes sure of before it does anything else.
    return items.front();
}
} // namespace

ArchiveDigest checkPayloadZip(const std::string& archivePath, const std::vector<std::string>& topLevelItems,
                              const std::vector<std::string>& requiredEntries)
{
    if (topLevelItems.empty())
        throw ToolError{ archivePath + ": no top-level item named" };
    const MappedFile file(archivePath);
    // Throws on both paths, so the code after a call can rely on the tested condition being false.
    const auto fail = [&archivePath](const std::string& entry, const std::string& reason)
    {
        if (entry.empty())
            throw ToolError{ archivePath + ": " + reason };
        throw ToolError{ archivePath + ": entry \"" + entry + "\": " + reason };
    };

    const auto directory = zip_directory::readDirectory(file.data(), file.size());
    // What the directory's reading touched (a local header per entry) is held in the entries now.
    file.release(0, file.size());
    using zip_directory::Fault;
    // A maker's archive with bytes after the end record's comment was not written whole.
    const bool endRecordFound = directory.fault != Fault::tooShort && directory.fault != Fault::noEndRecord;
    // Tested ahead of the other faults, so an archive with trailing bytes gets this message even
    // when its directory is broken as well.
    if (endRecordFound && directory.trailingBytes != 0)
        fail({}, noEndRecord);
    if (directory.fault != Fault::none)
    {
        const auto [entry, reason] = directoryFault(directory);
        fail(entry, reason);
    }

    // The archive's SHA-256 is taken in the same pass as the entries' check: each window the check is done with
    // is hashed (with whatever lies between it and the last one) and its pages dropped.
    payload_digest::Sha256 hash;
    // Every byte before this offset is in the hash already, and none after it.
    std::size_t hashed = 0;
    const auto hashUpTo = [&](std::size_t end)
    {
        // An end at or before `hashed` does nothing, so no byte is hashed twice and the order
        // stays that of the file, whatever order the entries come in.
        while (hashed < end)
        {
            const auto n = std::min(zip_directory::readWindowSize, end - hashed);
            hash.update(file.data() + hashed, n);
            file.release(hashed, hashed + n);
            hashed += n;
        }
    };
    const auto windowDone = [&](const std::uint8_t* window, std::size_t size)
    {
        // The window has to point into this mapping, since its file offset is found by subtracting
        // the mapping's start.
        const auto from = static_cast<std::size_t>(window - file.data());
        hashUpTo(from + size);
        // Needed when the window lies behind `hashed`: with `hashed` at 5000 and a window from
        // 1000 to 1500, hashUpTo returns at once and would leave those pages resident.
        file.release(from, from + size);
    };

    for (std::size_t index = 0; index < directory.entries.size(); ++index)
    {
        const auto& entry = directory.entries[index];
        if (entry.name.empty())
            fail("#" + std::to_string(index), "empty entry name");
        // The path is judged before the data, so an entry in the wrong place is reported as such
        // even if its data is corrupt too.
        if (const auto fault = zip_directory::checkPath(entry.name, itemOf(entry.name, topLevelItems));
            fault != zip_directory::PathFault::none)
            fail(entry.name, pathFault(fault, topLevelItems));
        if (const auto check = zip_directory::readData(file.data(), entry, {}, windowDone);
            check.fault != zip_directory::DataFault::none)
            fail(entry.name, dataFault(check, entry));
    }

    // The loop below would fail here as well, but without saying that the archive is empty.
    if (directory.entries.empty())
        fail(topLevelItems.front(), "missing (the archive is empty)");
    // Every item the build names is installed: each must be there.
    for (const auto& item : topLevelItems)
    {
        // The whole first component must match: "Foo.vst3.bak/x" does not count as the item
        // "Foo.vst3".
        bool found = false;
        for (const auto& entry : directory.entries)
            found = found || entry.name.substr(0, entry.name.find_first_of("/\\")) == item;
        if (!found)
            fail(item, "missing");
    }
    // Required entries are compared as full names, so a folder has to be given with its closing
    // '/'.
    for (const auto& required : requiredEntries)
    {
        bool found = false;
        for (const auto& entry : directory.entries)
            found = found || entry.name == required;
        if (!found)
            fail(required, "missing");
    }
    // Takes in what follows the last data window, such as the central directory and the end
    // record; without it the digest would not cover the whole file.
    hashUpTo(file.size());
    return { hash.hex(), file.size() };
}
} // namespace resource_tool
