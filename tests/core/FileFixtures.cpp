/*
 * Helpers for tests that work on real files, the environment, zip archives and child processes.
 * Temporary folders and HOME are changed in constructors and put back in destructors, so a scope
 * marks how long the change lasts. Archives come from an external command, the framework's builder
 * or a zip64 writer that lays down each field itself; the record search and the mode patch then
 * work on such bytes in memory. A snapshot turns a folder tree into a sorted map of text, so two
 * states of a tree can be compared as plain values.
 */
#include "FileFixtures.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <grp.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace fixtures
{
namespace
{
// mkdtemp picks and creates the name in one step, so test processes running side by side never share it.
juce::File makeUniqueFolder()
{
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string, and after the call it holds the real path.
    auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                       .getChildFile("bk-test-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    // On failure the result is an empty File, which the assertion in the TempFolder constructor
    // reports in debug builds.
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return juce::File(pattern);
}
} // namespace

TempFolder::TempFolder() : folder(makeUniqueFolder())
{
    jassert(folder.isDirectory());
}

TempFolder::~TempFolder()
{
    // Tests may leave read-only folders behind; open them up so that everything can go.
    juce::ChildProcess chmod;
    // Removing an entry needs write and search permission on the folder that holds it. The wait
    // matters: deletion must not start while modes are still being changed. The path is an
    // argument of its own with no shell between, so spaces in it do no harm.
    if (chmod.start(juce::StringArray{ "chmod", "-R", "u+rwx", folder.getFullPathName() }))
        chmod.waitForProcessToFinish(10000);
    // With false, links are removed as links and the folders they point to keep their content.
    folder.deleteRecursively(false);
}

ScopedHome::ScopedHome(const juce::File& home)
{
    const char* old = std::getenv("HOME");
    // An unset HOME and an empty one are different states, and the string alone could not tell
    // them apart when the destructor restores it.
    hadPrevious = old != nullptr;
    // The value is copied before setenv runs, because the pointer from getenv may not survive a
    // change of that variable.
    if (hadPrevious)
        previous = old;
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
}

ScopedHome::ScopedHome(const char* value)
{
    const char* old = std::getenv("HOME");
    hadPrevious = old != nullptr;
    if (hadPrevious)
        previous = old;
    // An empty string still sets the variable; only null removes it.
    if (value != nullptr)
        setenv("HOME", value, 1);
    else
        unsetenv("HOME");
}

// Each object restores what it found, so nested ones must end in reverse order, as scopes make
// them do.
ScopedHome::~ScopedHome()
{
    if (hadPrevious)
        setenv("HOME", previous.c_str(), 1);
    else
        unsetenv("HOME");
}

void writeFile(const juce::File& file, const std::string& content, int mode)
{
    file.getParentDirectory().createDirectory();
    // An output stream on an existing file starts at its end, so the old content would stay in
    // front. Deleting first also replaces a link instead of writing through it.
    file.deleteFile();
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // mode is set on a finished file. A read-only mode such as 0444 therefore does not block the
    // write.
    juce::FileOutputStream(file).write(content.data(), content.size());
    // Setting the mode explicitly makes it exact, whatever the process's umask took away at
    // creation.
    chmod(file.getFullPathName().toRawUTF8(), (mode_t) mode);
}

std::string readFile(const juce::File& file)
{
    // A file that cannot be loaded gives an empty string, the same as an empty file.
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

int modeOf(const juce::File& file)
{
    struct stat info;
    if (lstat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    // The mask keeps the setuid, setgid and sticky bits along with the nine permission bits. A
    // path that does not exist gives -1, which no real mode can equal.
    return (int) (info.st_mode & 07777);
}

namespace
{
// Adds one entry and, for a folder, calls itself for each child. The root is passed along
// unchanged because every key is relative to it. An entry that lstat cannot find is left out.
void addToSnapshot(const juce::File& root, const juce::File& file, Snapshot& snap)
{
    struct stat info;
    if (lstat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return;

    std::ostringstream value;
    // A value starts with the octal mode: a 0644 file holding "hi" becomes "644 file hi", a 0755
    // folder "755 folder".
    value << std::oct << (info.st_mode & 07777) << " ";
    const auto key = file == root ? std::string(".") : file.getRelativePathFrom(root).toStdString();
    // As lstat looks at the link itself, a dangling link is recorded too, and a link to a parent
    // folder cannot make the recursion loop.
    if (S_ISLNK(info.st_mode))
    {
        value << "link " << file.getNativeLinkedTarget();
    }
    else if (S_ISDIR(info.st_mode))
    {
        value << "folder";
        for (const auto& child :
             file.findChildFiles(juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            addToSnapshot(root, child, snap);
    }
    else if (S_ISREG(info.st_mode))
    {
        value << "file " << readFile(file);
    }
    else
    {
        // A FIFO or device is never read: that could wait for ever or never end.
        value << "special " << std::hex << (info.st_mode & S_IFMT) << " " << info.st_ino;
    }
    snap[key] = value.str();
}
} // namespace

// The root itself is stored under ".", so a change of its own mode shows as well. A missing root
// gives an empty map. Times and owners are not recorded: rewriting a file with the same bytes and
// mode leaves the snapshot equal.
Snapshot snapshot(const juce::File& root)
{
    Snapshot snap;
    addToSnapshot(root, root, snap);
    return snap;
}

juce::StringArray namesIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& child :
         folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        names.add(child.getFileName());
    // Folder listings come in no fixed order; the case-sensitive sort makes them comparable with a
    // literal list.
    names.sort(false);
    return names;
}

std::string describe(const Snapshot& snap)
{
    std::string text;
    // Values are cut to 40 characters to keep failure messages readable, so two entries that
    // differ only further on print alike.
    for (const auto& [path, value] : snap)
        text += path + " : " + value.substr(0, 40) + "\n";
    return text;
}

juce::MemoryBlock zipWithTool(const juce::File& sourceFolder, const juce::String& itemName, bool storeOnly)
{
    // The archive is only a way to the bytes: it is written into a folder of its own that goes at the end.
    const TempFolder scratch;
    const auto archive = scratch / "item.zip";
    juce::ChildProcess zip;
    // The folder, archive and item name reach the script as $1, $2 and $3, the second "sh" filling
    // $0, so quotes or spaces in them are never parsed as shell code. The cd makes the entry names
    // relative to the source folder.
    const juce::StringArray command{ "sh",
                                     "-c",
                                     "cd \"$1\" && zip -q -r -X " + juce::String(storeOnly ? "-0 " : "") +
                                         "\"$2\" \"$3\"",
                                     "sh",
                                     sourceFolder.getFullPathName(),
                                     archive.getFullPathName(),
                                     itemName };
    juce::MemoryBlock block;
    // If the command cannot start, takes over a minute or exits with an error, the block stays
    // empty.
    if (zip.start(command) && zip.waitForProcessToFinish(60000) && zip.getExitCode() == 0)
        archive.loadFileAsData(block);
    return block;
}

juce::MemoryBlock zipOfEntries(const std::vector<std::pair<juce::String, std::string>>& entries)
{
    juce::ZipFile::Builder builder;
    // The builder takes ownership of each stream and reads it only in writeToStream. The final
    // true makes the stream keep its own copy of the content.
    for (const auto& [name, content] : entries)
        builder.addEntry(new juce::MemoryInputStream(content.data(), content.size(), true), 6, name,
                         juce::Time::getCurrentTime());

    juce::MemoryOutputStream out;
    builder.writeToStream(out, nullptr);
    return out.getMemoryBlock();
}

namespace
{
struct LittleEndian
{
    std::string bytes;

    // Appends the lowest `size` bytes, lowest first, whatever the host's byte order: put(0x5a21,
    // 2) adds 21 5a. Higher bytes are dropped.
    void put(std::uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes += (char) (std::uint8_t)(value >> (8 * i));
    }
};

std::string deflatedRaw(const std::string& content)
{
    z_stream stream{};
    // Negative window bits leave out the zlib header and checksum, since a zip entry of method 8
    // holds the bare deflate stream.
    deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst case for these settings, so a single call with Z_FINISH has
    // room for the whole stream; the string is then cut to what was produced.
    std::string out(deflateBound(&stream, (uLong) content.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = (uInt) content.size();
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = (uInt) out.size();
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}
} // namespace

// Nothing checks the range: `at + size` must lie within the archive.
void Zip64::put(std::size_t at, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        data()[at + (std::size_t) i] = (std::uint8_t)(value >> (8 * i));
}

Zip64 zip64Of(const std::vector<Zip64Entry>& entries)
{
    constexpr std::uint32_t inZip64 = 0xffffffff;
    LittleEndian archive, directory;
    Zip64 zip;
    // Positions within the directory buffer. Where the directory will start is known only after
    // the last entry, so they become archive offsets after the loop.
    std::vector<std::size_t> recordsInDirectory;
    for (const auto& entry : entries)
    {
        const bool folder = !entry.name.empty() && entry.name.back() == '/';
        const auto data = entry.deflated ? deflatedRaw(entry.content) : entry.content;
        // Zero means no claim. A claimed size goes into both the local and the central header,
        // while the checksum and the stored bytes remain those of the real content.
        const auto size = entry.claimedSize != 0 ? entry.claimedSize : (std::uint64_t) entry.content.size();
        const auto crc =
            (std::uint32_t) crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()), (uInt) entry.content.size());
        // Taken before the local header is written, as the central record must point at its first
        // byte.
        const auto offset = archive.bytes.size();
        const std::uint16_t method = entry.deflated ? 8 : 0;

        archive.put(0x04034b50, 4);
        archive.put(45, 2);
        archive.put(0, 2);
        archive.put(method, 2);
        archive.put(0x6000, 2); // 12:00
        archive.put(0x5a21, 2); // 2025-01-01
        archive.put(crc, 4);
        archive.put(inZip64, 4);
        archive.put(inZip64, 4);
        archive.put(entry.name.size(), 2);
        // The extra field is 20 bytes: a 2-byte id, a 2-byte length, then 16 bytes for the full
        // and the compressed size, in that order.
        archive.put(20, 2);
        archive.bytes += entry.name;
        archive.put(1, 2);
        archive.put(16, 2);
        archive.put(size, 8);
        archive.put(data.size(), 8);
        archive.bytes += data;

        recordsInDirectory.push_back(directory.bytes.size());
        directory.put(0x02014b50, 4);
        // The high byte 3 says the entry was made on Unix, which tells a reader to look for a mode
        // in the external attributes.
        directory.put(3 << 8 | 45, 2);
        directory.put(45, 2);
        directory.put(0, 2);
        directory.put(method, 2);
        directory.put(0x6000, 2);
        directory.put(0x5a21, 2);
        directory.put(crc, 4);
        directory.put(inZip64, 4);
        directory.put(inZip64, 4);
        directory.put(entry.name.size(), 2);
        // Eight more than in the local header, because the central extra field also carries the
        // local header's offset: 4 + 24 = 28.
        directory.put(28, 2);
        directory.put(0, 2);
        directory.put(0, 2);
        directory.put(0, 2);
        // The Unix mode sits in the upper 16 bits: 0100644 is 0x81a4, so the field holds
        // 0x81a40000.
        directory.put((std::uint64_t)(folder ? 040755 : 0100644) << 16, 4);
        directory.put(inZip64, 4);
        directory.bytes += entry.name;
        directory.put(1, 2);
        directory.put(24, 2);
        directory.put(size, 8);
        directory.put(data.size(), 8);
        directory.put(offset, 8);
    }

    const auto directoryOffset = archive.bytes.size();
    for (const auto record : recordsInDirectory)
        zip.centralRecords.push_back(directoryOffset + record);
    archive.bytes += directory.bytes;

    zip.zip64EndRecord = archive.bytes.size();
    archive.put(0x06064b50, 4);
    // The record's length leaves out its signature and this field itself: 56 - 12 = 44.
    archive.put(44, 8);
    archive.put(45, 2);
    archive.put(45, 2);
    archive.put(0, 4);
    archive.put(0, 4);
    archive.put(entries.size(), 8);
    archive.put(entries.size(), 8);
    archive.put(directory.bytes.size(), 8);
    archive.put(directoryOffset, 8);

    // The locator must come directly before the end record, since a reader starts at the end and
    // steps back a fixed 20 bytes to find it.
    zip.locator = archive.bytes.size();
    archive.put(0x07064b50, 4);
    archive.put(0, 4);
    archive.put(zip.zip64EndRecord, 8);
    archive.put(1, 4);

    zip.endRecord = archive.bytes.size();
    archive.put(0x06054b50, 4);
    archive.put(0, 2);
    archive.put(0, 2);
    archive.put(0xffff, 2);
    archive.put(0xffff, 2);
    archive.put(inZip64, 4);
    archive.put(inZip64, 4);
    archive.put(0, 2);

    zip.bytes = juce::MemoryBlock(archive.bytes.data(), archive.bytes.size());
    return zip;
}

namespace
{
std::uint32_t read32(const std::uint8_t* p)
{
    return (std::uint32_t) p[0] | (std::uint32_t) p[1] << 8 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[3] << 24;
}
} // namespace

std::vector<std::size_t> centralRecords(const juce::MemoryBlock& zip)
{
    const auto* bytes = static_cast<const std::uint8_t*>(zip.getData());
    std::vector<std::size_t> records;
    // Adding 46, the size of a record's fixed part, on the left avoids the wrap-around that
    // subtracting it from a smaller size would cause.
    for (std::size_t i = 0; i + 46 <= zip.getSize(); ++i)
        if (read32(bytes + i) == 0x02014b50)
            records.push_back(i);
    return records;
}

// The archive is taken by value, so the caller's copy keeps its modes. Every record with this name
// is changed; without a match the bytes come back as they were.
juce::MemoryBlock withUnixMode(juce::MemoryBlock zip, const std::string& name, std::uint32_t mode)
{
    auto* bytes = static_cast<std::uint8_t*>(zip.getData());
    for (const auto record : centralRecords(zip))
    {
        const auto nameLength = (std::size_t)(bytes[record + 28] | bytes[record + 29] << 8);
        if (std::string((const char*) bytes + record + 46, nameLength) != name)
            continue;
        bytes[record + 5] = 3; // made by: Unix
        // The external attributes start at byte 38. For a link, 0120777 is 0xa1ff, and the four
        // bytes become 00 00 ff a1.
        for (int b = 0; b < 4; ++b)
            bytes[record + 38 + (size_t) b] = (std::uint8_t)((mode << 16) >> (8 * b));
    }
    return zip;
}

ChildResult runInChild(const std::function<std::string()>& action, int seconds, bool unprivileged)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};

    const pid_t child = fork();
    if (child == 0)
    {
        close(fds[0]);
        // The action must leave SIGALRM at its default, which ends the process, for the time limit
        // to work.
        alarm((unsigned) seconds);
#if !defined(__SANITIZE_ADDRESS__)
        const rlim_t limit = (rlim_t) 4 << 30;
        const struct rlimit memory
        {
            limit, limit
        };
        setrlimit(RLIMIT_AS, &memory);
#endif
        std::string answer;
        // The order matters: once the user id is given up, the process may no longer change its
        // groups. A child that is not root runs the action as it is.
        if (unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
            answer = "cannot switch user";
        else
            answer = action();
        // A pipe may take only part of a long answer at once, so the rest is offered again.
        for (size_t written = 0; written < answer.size();)
        {
            const auto n = write(fds[1], answer.data() + written, answer.size() - written);
            if (n <= 0)
                break;
            written += (size_t) n;
        }
        // _exit skips exit handlers and static destructors, and does not flush output buffers
        // copied from the parent, whose text would otherwise appear twice.
        _exit(0);
    }

    // While the parent holds a write end, read would never report the end of the answer.
    close(fds[1]);
    ChildResult result;
    char buffer[4096];
    // The answer is read to its end before waiting: a child with more text than the pipe holds
    // would block in write while the parent blocked in waitpid.
    for (;;)
    {
        const auto n = read(fds[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.answer.append(buffer, (size_t) n);
    }
    close(fds[0]);

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    result.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

std::string payloadBytes(size_t size, juce::uint32 seed)
{
    std::string bytes(size, '\0');
    juce::Random random((juce::int64) seed);
    // Works in blocks of 64 bytes: every third is random, the other two run through the letters a
    // to w. Bytes 0 to 63 are random, 64 to 191 letters, 192 to 255 random again.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (i / 64) % 3 == 0 ? (char) random.nextInt(256) : (char) ('a' + (i % 23));
    return bytes;
}
std::array<juce::StringArray, numFormats> itemsNamedAfter(const juce::String& productName)
{
    // Its own suffixes: tests keep such tables in globals, built before the installer's own tables may be.
    static constexpr const char* suffixes[numFormats] = { ".vst3", ".so", ".clap", ".lv2" };
    // The index is the format's number, so the suffixes must keep the order in which
    // product::itemNames counts the formats.
    std::array<juce::StringArray, numFormats> items;
    for (size_t i = 0; i < items.size(); ++i)
        items[i].add(productName + suffixes[i]);
    return items;
}
} // namespace fixtures
