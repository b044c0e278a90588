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

// An item as a plug-in bundle holds one: folders, an executable, a read-only file and moderately compressible
// data, zipped by the system's tool (Unix modes recorded), stored and deflated.
bool saveToolZips(const juce::File& folder)
{
    const fixtures::TempFolder source;
    fixtures::writeFile(source / "Item.vst3/Contents/x86_64-linux/Item.so", fixtures::payloadBytes(6000, 3), 0755);
    fixtures::writeFile(source / "Item.vst3/Contents/Resources/moduleinfo.json", "{ \"Name\": \"Item\" }\n", 0444);
    fixtures::writeFile(source / "Item.vst3/desktop.ini", "", 0644);
    return save(folder, "tool-deflated.zip", fixtures::zipWithTool(source.get(), "Item.vst3")) &&
           save(folder, "tool-stored.zip", fixtures::zipWithTool(source.get(), "Item.vst3", true));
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

    const auto plain = fixtures::zipOfEntries({ { "Item/", "" },
                                                { "Item/small.txt", "small" },
                                                { "Item/sub/", "" },
                                                { "Item/sub/data", fixtures::payloadBytes(8000, 7) } });
    const auto zip64 = fixtures::zip64Of({ { "Item/", "" },
                                           { "Item/stored", "stored content" },
                                           { "Item/deflated", fixtures::payloadBytes(5000, 2), true },
                                           { "Item/sub/", "" } });
    // Names the path check refuses, one each, after one it passes.
    const auto names = fixtures::zipOfEntries({ { "Item/ok", "ok" },
                                                { "Item\\back\\slashed", "b" },
                                                { "Item/../outside", "x" },
                                                { "/absolute", "x" },
                                                { "C:drive", "x" },
                                                { "Item//empty", "x" },
                                                { "Item/./dot", "x" },
                                                { "Other/file", "x" } });
    const bool saved =
        save(folder, "entries.zip", plain) &&
        save(folder, "one-entry.zip", fixtures::zipOfEntries({ { "Item/file.txt", "hello, hello, hello, hello" } })) &&
        save(folder, "empty.zip", fixtures::zipOfEntries({})) && save(folder, "names.zip", names) &&
        save(folder, "zip64.zip", zip64.bytes) &&
        save(folder, "unix-modes.zip",
             fixtures::withUnixMode(fixtures::withUnixMode(plain, "Item/small.txt", S_IFREG | 0755), "Item/sub/",
                                    S_IFDIR | 0555)) &&
        save(folder, "link.zip", fixtures::withUnixMode(plain, "Item/small.txt", S_IFLNK | 0777)) &&
        save(folder, "setuid.zip", fixtures::withUnixMode(plain, "Item/small.txt", S_IFREG | 04755)) &&
        saveToolZips(folder);
    return saved ? 0 : 1;
}
