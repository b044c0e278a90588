// Writes the zip reader fuzz target's seeds into the folder given: the archives the core tests build, through
// the same fixtures, so that the seeds follow the tests as they change.

#include "../core/FileFixtures.h"

#include <cstdio>
#include <sys/stat.h>

namespace
{
bool save(const juce::File& folder, const juce::String& name, const void* data, std::size_t size)
{
    if (size == 0)
    {
        std::fprintf(stderr, "zip fuzz seeds: %s came out empty\n", name.toRawUTF8());
        return false;
    }
    return folder.getChildFile(name).replaceWithData(data, size);
}

bool save(const juce::File& folder, const juce::String& name, const juce::MemoryBlock& zip)
{
    return save(folder, name, zip.getData(), zip.getSize());
}

// One moment for every entry and file, so that the same tree always writes the same seeds: a run from a fixed
// random seed is then the same on every machine.
const juce::Time fixedTime(2025, 5, 1, 12, 0, 0);
constexpr std::uint32_t fixedDosTime = (12u << 11) | ((std::uint32_t)(((2025 - 1980) << 9) | (6 << 5) | 1) << 16);

// The framework's builder stamps each entry with the time it was added, in its central record and in the
// local header that record points to.
juce::MemoryBlock withFixedTimes(juce::MemoryBlock zip)
{
    auto* bytes = static_cast<std::uint8_t*>(zip.getData());
    const auto put32 = [bytes](std::size_t at, std::uint32_t value)
    {
        for (std::size_t b = 0; b < 4; ++b)
            bytes[at + b] = (std::uint8_t)(value >> (8 * b));
    };
    for (const auto record : fixtures::centralRecords(zip))
    {
        std::size_t local = 0;
        for (std::size_t b = 0; b < 4; ++b)
            local |= (std::size_t) bytes[record + 42 + b] << (8 * b);
        put32(record + 12, fixedDosTime);
        put32(local + 10, fixedDosTime);
    }
    return zip;
}

juce::MemoryBlock entries(const std::vector<std::pair<juce::String, std::string>>& named)
{
    return withFixedTimes(fixtures::zipOfEntries(named));
}

// The system's tool records Unix modes, stored folders and its own header fields. It takes each folder's files
// in the order the file system lists them, which differs between machines: each folder holds one child.
juce::MemoryBlock toolZip(const juce::String& file, const std::string& content, int mode, bool storeOnly)
{
    const fixtures::TempFolder source;
    fixtures::writeFile(source / file, content, mode);
    auto made = source.get().findChildFiles(juce::File::findFilesAndDirectories, true);
    for (const auto& each : made)
        each.setLastModificationTime(fixedTime);
    return fixtures::zipWithTool(source.get(), file.upToFirstOccurrenceOf("/", false, false), storeOnly);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const juce::File folder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    if (!folder.createDirectory())
        return 1;

    const auto plain = entries({ { "Item/", "" },
                                 { "Item/small.txt", "small" },
                                 { "Item/sub/", "" },
                                 { "Item/sub/data", fixtures::payloadBytes(8000, 7) } });
    const auto zip64 = fixtures::zip64Of({ { "Item/", "" },
                                           { "Item/stored", "stored content" },
                                           { "Item/deflated", fixtures::payloadBytes(5000, 2), true },
                                           { "Item/sub/", "" } });
    // Names the path check refuses, one each, after one it passes.
    const auto names = entries({ { "Item/ok", "ok" },
                                 { "Item\\back\\slashed", "b" },
                                 { "Item/../outside", "x" },
                                 { "/absolute", "x" },
                                 { "C:drive", "x" },
                                 { "Item//empty", "x" },
                                 { "Item/./dot", "x" },
                                 { "Other/file", "x" } });
    const bool saved =
        save(folder, "entries.zip", plain) &&
        save(folder, "one-entry.zip", entries({ { "Item/file.txt", "hello, hello, hello, hello" } })) &&
        save(folder, "empty.zip", entries({})) && save(folder, "names.zip", names) &&
        save(folder, "zip64.zip", zip64.bytes) &&
        save(folder, "unix-modes.zip",
             fixtures::withUnixMode(fixtures::withUnixMode(plain, "Item/small.txt", S_IFREG | 0755), "Item/sub/",
                                    S_IFDIR | 0555)) &&
        save(folder, "link.zip", fixtures::withUnixMode(plain, "Item/small.txt", S_IFLNK | 0777)) &&
        save(folder, "setuid.zip", fixtures::withUnixMode(plain, "Item/small.txt", S_IFREG | 04755)) &&
        save(folder, "tool-deflated.zip",
             toolZip("Item.vst3/Contents/x86_64-linux/Item.so", fixtures::payloadBytes(6000, 3), 0755, false)) &&
        save(folder, "tool-stored.zip", toolZip("Item.vst3/desktop.ini", "[.ShellClassInfo]\n", 0444, true));
    return saved ? 0 : 1;
}
