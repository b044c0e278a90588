#pragma once

#include "installer/FormatTables.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Small file-system fixtures shared by the installer-core tests.
namespace fixtures
{
// A fresh folder under the system's temporary folder, removed (with anything inside) at the end.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    const juce::File& get() const
    {
        return folder;
    }
    juce::File operator/(const juce::String& relative) const
    {
        return folder.getChildFile(relative);
    }

private:
    juce::File folder;
};

// Points HOME at a folder for the lifetime of the object, so that "~" and the default folders land there.
class ScopedHome
{
public:
    explicit ScopedHome(const juce::File& home);
    // HOME set to exactly `value`, or unset when it is null.
    explicit ScopedHome(const char* value);
    ~ScopedHome();

private:
    std::string previous;
    bool hadPrevious;
};

void writeFile(const juce::File& file, const std::string& content, int mode = 0644);
std::string readFile(const juce::File& file);
int modeOf(const juce::File& file); // permission bits, not following a link
// The names of the entries of `folder`, sorted, not following links: what a run left beside an item shows here.
juce::StringArray namesIn(const juce::File& folder);

// Everything below `root`, not following links: relative path -> kind, mode and content (or link target).
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const juce::File& root);
std::string describe(const Snapshot& snap);

// Zips `itemName` inside `sourceFolder` with the system's zip command, which records Unix modes.
juce::MemoryBlock zipWithTool(const juce::File& sourceFolder, const juce::String& itemName, bool storeOnly = false);

// A zip of named entries written with the framework's builder (no Unix modes); a name ending in "/" is a folder.
juce::MemoryBlock zipOfEntries(const std::vector<std::pair<juce::String, std::string>>& entries);

// An entry of a zip64 archive; with `claimedSize`, the directory records that size instead of the content's.
struct Zip64Entry
{
    std::string name; // a name ending in "/" is a folder
    std::string content;
    bool deflated = false;
    std::uint64_t claimedSize = 0;
};

// A zip64 archive as a tool writes one past 4 GiB, however small: every size and offset in the zip64 extra
// fields of the local and central headers, and the directory found through the zip64 end record and its
// locator, the end record holding only the fields' largest values. Unix modes 0644 and 0755 are recorded.
struct Zip64
{
    juce::MemoryBlock bytes;
    std::vector<std::size_t> centralRecords;
    std::size_t zip64EndRecord = 0;
    std::size_t locator = 0;
    std::size_t endRecord = 0;

    std::uint8_t* data()
    {
        return static_cast<std::uint8_t*>(bytes.getData());
    }
    // Overwrites `size` bytes at `at` with `value`, little-endian.
    void put(std::size_t at, std::uint64_t value, int size);
};
Zip64 zip64Of(const std::vector<Zip64Entry>& entries);

// Offsets of every central directory record of a zip, in archive order.
std::vector<std::size_t> centralRecords(const juce::MemoryBlock& zip);

// The zip with entry `name` marked as made on Unix with the file type and mode `mode` (as in st_mode).
juce::MemoryBlock withUnixMode(juce::MemoryBlock zip, const std::string& name, std::uint32_t mode);

// What a child process made of an action: its answer when it finished, else how it died.
struct ChildResult
{
    bool finished = false; // the action returned and the child exited normally
    int signal = 0;        // the signal that ended the child (SIGALRM: the time limit)
    std::string answer;    // what the action returned
};

// Runs `action` in a forked child, so that a crash, a hang (ended after `seconds`) or memory without end
// (limited to a few gigabytes where no sanitizer reserves its own) fails one case instead of the whole test
// program. With `unprivileged`, a child running as root first becomes the user "nobody" (65534); an answer
// of "cannot switch user" means it could not.
ChildResult runInChild(const std::function<std::string()>& action, int seconds = 30, bool unprivileged = false);

// One item per format named after `productName` ("<name>.vst3", "<name>.so", ...), as the default product has.
std::array<juce::StringArray, numFormats> itemsNamedAfter(const juce::String& productName);

// Bytes that compress moderately, like a plug-in binary, reproducible from `seed`.
std::string payloadBytes(size_t size, juce::uint32 seed);
} // namespace fixtures
