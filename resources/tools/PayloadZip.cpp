#include "PayloadZip.h"

#include "zip_reader/ZipDirectory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace resource_tool
{
namespace
{
using zip_directory::methodDeflated;
using zip_directory::methodStored;

constexpr std::uint16_t madeByUnix = (zip_directory::unixHost << 8) | 20;
constexpr std::uint32_t unixFolder = 0040000;
constexpr std::uint32_t unixRegularFile = 0100000;
constexpr std::uint32_t dosFolderAttribute = 0x10;

// 2025-01-01 00:00:00 in MS-DOS format: the archives carry no build time.
constexpr std::uint16_t fixedDosDate = ((2025 - 1980) << 9) | (1 << 5) | 1;
constexpr std::uint16_t fixedDosTime = 0;

void put16(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

void putText(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

std::uint32_t crcOf(const std::uint8_t* data, std::size_t size)
{
    // zlib's crc32 takes a uInt length: feed large buffers in pieces.
    uLong crc = crc32(0, nullptr, 0);
    for (std::size_t done = 0; done < size;)
    {
        const std::size_t left = size - done;
        const auto piece = static_cast<uInt>(left < (1u << 30) ? left : (1u << 30));
        crc = crc32(crc, data + done, piece);
        done += piece;
    }
    return static_cast<std::uint32_t>(crc);
}

Bytes deflateRaw(const Bytes& data, const std::string& name)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ToolError{ "cannot start deflate for \"" + name + "\"" };

    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw ToolError{ "deflate failed for \"" + name + "\"" };
    return out;
}

struct EntryRecord
{
    std::string name;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint32_t compressedSize;
    std::uint32_t size;
    std::uint32_t externalAttributes;
    std::uint32_t localHeaderOffset;
};

std::uint32_t checkedSize(std::size_t size, const std::string& name)
{
    if (size >= 0xffffffffu)
        throw ToolError{ "entry \"" + name + "\" is too large for a zip without zip64" };
    return static_cast<std::uint32_t>(size);
}

// The local header and the central record agree from "version needed" to the extra field's length.
void putSharedFields(Bytes& out, const EntryRecord& record)
{
    put16(out, record.method == methodStored ? 10 : 20);
    put16(out, 0); // flags
    put16(out, record.method);
    put16(out, fixedDosTime);
    put16(out, fixedDosDate);
    put32(out, record.crc);
    put32(out, record.compressedSize);
    put32(out, record.size);
    put16(out, static_cast<std::uint32_t>(record.name.size()));
    put16(out, 0); // extra field
}
} // namespace

Bytes makePayloadZip(const std::string& treeRoot, const std::vector<PayloadEntry>& entries)
{
    Bytes archive;
    std::vector<EntryRecord> records;

    for (const auto& entry : entries)
    {
        const bool isFolder = !entry.name.empty() && entry.name.back() == '/';
        Bytes data;
        if (!isFolder)
        {
            if (!readFile(treeRoot + "/" + entry.name, data))
                throw ToolError{ treeRoot + ": entry \"" + entry.name + "\": file missing" };
        }

        const Bytes stored = isFolder ? Bytes{} : deflateRaw(data, entry.name);
        EntryRecord record{ entry.name,
                            isFolder ? methodStored : methodDeflated,
                            isFolder ? 0u : crcOf(data.data(), data.size()),
                            checkedSize(stored.size(), entry.name),
                            checkedSize(data.size(), entry.name),
                            ((isFolder ? unixFolder : unixRegularFile) | (entry.mode & 07777)) << 16 |
                                (isFolder ? dosFolderAttribute : 0u),
                            checkedSize(archive.size(), entry.name) };

        put32(archive, zip_directory::localHeaderSignature);
        putSharedFields(archive, record);
        putText(archive, entry.name);
        archive.insert(archive.end(), stored.begin(), stored.end());
        records.push_back(record);
    }

    const auto centralDirectoryOffset = checkedSize(archive.size(), "central directory");
    for (const auto& record : records)
    {
        put32(archive, zip_directory::centralHeaderSignature);
        put16(archive, madeByUnix);
        putSharedFields(archive, record);
        put16(archive, 0); // comment
        put16(archive, 0); // disk
        put16(archive, 0); // internal attributes
        put32(archive, record.externalAttributes);
        put32(archive, record.localHeaderOffset);
        putText(archive, record.name);
    }
    const auto centralDirectorySize = checkedSize(archive.size() - centralDirectoryOffset, "central directory");

    put32(archive, zip_directory::endRecordSignature);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, static_cast<std::uint32_t>(records.size()));
    put16(archive, static_cast<std::uint32_t>(records.size()));
    put32(archive, centralDirectorySize);
    put32(archive, centralDirectoryOffset);
    put16(archive, 0);
    return archive;
}

namespace
{
bool isUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xe  ? 3
                                   : (lead >> 3) == 0x1e ? 4
                                                         : 0;
        if (length == 0 || i + length > text.size() || (length == 2 && lead < 0xc2) || (length == 4 && lead > 0xf4))
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2)
                return false;
        const auto second = static_cast<unsigned char>(text[i + 1 < text.size() ? i + 1 : i]);
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
        if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) || (lead == 0xf0 && second < 0x90) ||
            (lead == 0xf4 && second > 0x8f))
            return false;
        i += length;
    }
    return true;
}

// What the installer would not unpack as it is about a name, in words; empty when the name is fine.
std::string nameFault(const std::string& name)
{
    for (const char c : name)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
        {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02x", byte);
            return std::string("its name holds the control character ") + code +
                   ", which no plug-in folder should hold; rename it";
        }
        if (c == '\\')
            return "its name holds a backslash, which the installer reads as a folder separator; rename it";
    }
    if (!isUtf8(name))
        return "its name is not valid UTF-8; rename it";
    return {};
}

void addBundleEntries(const std::string& parent, const std::string& relative, std::vector<PayloadEntry>& entries)
{
    const auto path = parent + "/" + relative;
    const auto fail = [&path](const std::string& reason) { throw ToolError{ path + ": " + reason }; };
    const auto slash = relative.find_last_of('/');
    if (const auto fault = nameFault(slash == std::string::npos ? relative : relative.substr(slash + 1));
        !fault.empty())
        fail(fault);

    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        fail("cannot be read");
    if (S_ISLNK(info.st_mode))
        fail("is a symbolic link; put the file or folder itself there (the installer unpacks plain files and "
             "folders only)");
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        fail("is neither a plain file nor a folder (a FIFO, socket or device); the installer unpacks plain files and "
             "folders only");
    if ((info.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0)
        fail("has the setuid, setgid or sticky bit set, which the installer refuses; clear it (chmod u-s,g-s,-t)");

    if (S_ISREG(info.st_mode))
    {
        entries.push_back({ relative, (info.st_mode & 0111) != 0 ? 0755u : 0644u });
        return;
    }

    entries.push_back({ relative + "/", 0755u });
    DIR* const folder = opendir(path.c_str());
    if (folder == nullptr)
        fail("is a folder that cannot be read");
    std::vector<std::string> names;
    while (const auto* entry = readdir(folder))
        if (std::string name = entry->d_name; name != "." && name != "..")
            names.push_back(std::move(name));
    closedir(folder);
    // Byte order, whatever the file system returns: the same bundle gives the same archive.
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        addBundleEntries(parent, relative + "/" + name, entries);
}
} // namespace

std::vector<PayloadEntry> bundleEntries(const std::string& parent, const std::string& item,
                                        const std::vector<std::string>& requiredEntries)
{
    std::vector<PayloadEntry> entries;
    addBundleEntries(parent, item, entries);
    for (const auto& required : requiredEntries)
    {
        const bool found = std::any_of(entries.begin(), entries.end(),
                                       [&required](const PayloadEntry& entry) { return entry.name == required; });
        if (!found)
            throw ToolError{ parent + "/" + item + ": lacks " + required.substr(item.size() + 1) +
                             ", which the installer reads the installed version from" };
    }
    return entries;
}

namespace
{
// Escaped as make and ninja read dependency files.
std::string dependencyPath(const std::string& path)
{
    std::string escaped;
    for (const char c : path)
    {
        if (c == ' ' || c == '#' || c == ':')
            escaped += '\\';
        if (c == '$')
            escaped += '$';
        escaped += c;
    }
    return escaped;
}
} // namespace

std::string dependencyFile(const std::string& target, const std::string& parent,
                           const std::vector<PayloadEntry>& entries)
{
    std::string text = dependencyPath(target) + ":";
    for (const auto& entry : entries)
    {
        auto path = parent + "/" + entry.name;
        if (path.back() == '/')
            path.pop_back();
        text += " \\\n  " + dependencyPath(path);
    }
    return text + "\n";
}

namespace
{
std::string toHex(std::uint32_t value)
{
    static const char digits[] = "0123456789abcdef";
    std::string text = "0x00000000";
    for (int i = 0; i < 8; ++i)
        text[static_cast<std::size_t>(9 - i)] = digits[(value >> (4 * i)) & 0xf];
    return text;
}

constexpr const char* noEndRecord = "not a zip archive (no end of central directory record)";

// The fault as a maker reads it: the entry it is in (by its place while its name is unread, none for the
// archive as a whole) and what is wrong.
std::pair<std::string, std::string> directoryFault(const zip_directory::Directory& directory)
{
    using zip_directory::Fault;
    const auto position = "#" + std::to_string(directory.faultIndex);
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
    case DataFault::longerThanRecorded:
    case DataFault::shorterThanRecorded:
        return "size differs from the recorded " + std::to_string(entry.uncompressedSize) + " bytes";
    case DataFault::crcMismatch:
        return "CRC-32 mismatch (recorded " + toHex(entry.crc) + ", data " + toHex(check.crc) + ")";
    }
    return {};
}

std::string pathFault(zip_directory::PathFault fault, const std::string& topLevelItem)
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
        return "outside the single top-level item \"" + topLevelItem + "\"";
    case PathFault::emptyOrDotComponent:
        return "empty or \".\" component in the path";
    }
    return {};
}
} // namespace

void checkPayloadZip(const std::string& archivePath, const std::string& topLevelItem,
                     const std::vector<std::string>& requiredEntries)
{
    Bytes bytes;
    if (!readFile(archivePath, bytes))
        throw ToolError{ archivePath + ": resource file missing or unreadable" };
    const auto fail = [&archivePath](const std::string& entry, const std::string& reason)
    {
        if (entry.empty())
            throw ToolError{ archivePath + ": " + reason };
        throw ToolError{ archivePath + ": entry \"" + entry + "\": " + reason };
    };

    const auto directory = zip_directory::readDirectory(bytes.data(), bytes.size());
    using zip_directory::Fault;
    // A maker's archive with bytes after the end record's comment was not written whole.
    const bool endRecordFound = directory.fault != Fault::tooShort && directory.fault != Fault::noEndRecord;
    if (endRecordFound && directory.trailingBytes != 0)
        fail({}, noEndRecord);
    if (directory.fault != Fault::none)
    {
        const auto [entry, reason] = directoryFault(directory);
        fail(entry, reason);
    }

    for (std::size_t index = 0; index < directory.entries.size(); ++index)
    {
        const auto& entry = directory.entries[index];
        if (entry.name.empty())
            fail("#" + std::to_string(index), "empty entry name");
        if (const auto fault = zip_directory::checkPath(entry.name, topLevelItem);
            fault != zip_directory::PathFault::none)
            fail(entry.name, pathFault(fault, topLevelItem));
        if (const auto check = zip_directory::readData(bytes.data(), entry);
            check.fault != zip_directory::DataFault::none)
            fail(entry.name, dataFault(check, entry));
    }

    if (directory.entries.empty())
        fail(topLevelItem, "missing (the archive is empty)");
    for (const auto& required : requiredEntries)
    {
        bool found = false;
        for (const auto& entry : directory.entries)
            found = found || entry.name == required;
        if (!found)
            fail(required, "missing");
    }
}
} // namespace resource_tool
