#include "installer/InstallRun.h"

#include "installer/PayloadArchive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace install_run
{
namespace
{
// Tells whether anything, a dangling link included, is at `file`.
bool somethingAt(const juce::File& file)
{
    struct stat info;
    return lstat(file.getFullPathName().toRawUTF8(), &info) == 0;
}

bool removeCompletely(const juce::File& file)
{
    if (somethingAt(file))
        file.deleteRecursively(false);
    return !somethingAt(file);
}

juce::Result moveItem(const juce::File& from, const juce::File& to)
{
    // A plain rename: both names are in one folder, and the target must not be replaced.
    if (somethingAt(to))
        return juce::Result::fail("in the way: " + to.getFullPathName());
    if (std::rename(from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) != 0)
        return juce::Result::fail("cannot rename " + from.getFullPathName() + ": " +
                                  juce::String(std::strerror(errno)));
    return juce::Result::ok();
}

juce::Result checkFolderPath(const juce::File& folder)
{
    // Never resolve an item against the root or the working directory.
    if (!folder.getFullPathName().startsWithChar('/'))
        return juce::Result::fail("no usable destination folder");
    if (folder.exists() && !folder.isDirectory())
        return juce::Result::fail("the destination is not a folder: " + folder.getFullPathName());
    return juce::Result::ok();
}

juce::Result syncFolder(const juce::File& folder)
{
    const int fd = open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0)
    {
        const auto result = juce::Result::fail("cannot sync folder " + folder.getFullPathName() + ": " +
                                               juce::String(std::strerror(errno)));
        if (fd >= 0)
            close(fd);
        return result;
    }
    close(fd);
    return juce::Result::ok();
}

// Syncs `folder`, and each folder from `existing` down to it that this run created, so that every new name on
// the way to the item is on disk.
juce::Result syncFolders(const juce::File& folder, const juce::File& existing)
{
    for (auto each = folder;; each = each.getParentDirectory())
    {
        if (auto synced = syncFolder(each); synced.failed())
            return synced;
        if (each == existing || each.getParentDirectory() == each)
            return juce::Result::ok();
    }
}

// Undoes what a killed run left: a backup without an item is the earlier item, so it goes back in place.
juce::Result recoverInterruptedRun(const juce::File& folder, const juce::String& itemName)
{
    const auto item = folder.getChildFile(itemName);
    const auto backup = backupItem(folder, itemName);
    const auto staging = stagingItem(folder, itemName);

    if (somethingAt(backup) && !somethingAt(item))
        if (auto restored = moveItem(backup, item); restored.failed())
            return restored;

    if (!removeCompletely(staging) || !removeCompletely(backup))
        return juce::Result::fail("cannot remove what an earlier run left in " + folder.getFullPathName());
    return juce::Result::ok();
}
} // namespace

bool Outcome::allSucceeded() const
{
    return std::none_of(failed.begin(), failed.end(), [](bool f) { return f; });
}

juce::StringArray Outcome::failedFormatNames() const
{
    juce::StringArray names;
    for (int i = 0; i < numFormats; ++i)
        if (failed[(size_t) i])
            names.add(format_names[i]);
    return names;
}

juce::File stagingItem(const juce::File& folder, const juce::String& itemName)
{
    return folder.getChildFile("." + itemName + ".bk-staging");
}

juce::File backupItem(const juce::File& folder, const juce::String& itemName)
{
    return folder.getChildFile("." + itemName + ".bk-backup");
}

juce::Result installItem(const juce::File& folder, const juce::String& itemName, Archive archive)
{
    if (auto usable = checkFolderPath(folder); usable.failed())
        return usable;
    // The first folder that exists already: the ones below it are created here and synced with the item.
    auto createdFrom = folder;
    while (!createdFrom.isDirectory() && createdFrom.getParentDirectory() != createdFrom)
        createdFrom = createdFrom.getParentDirectory();
    if (!folder.isDirectory())
        if (auto created = folder.createDirectory(); created.failed())
            return created;
    if (auto recovered = recoverInterruptedRun(folder, itemName); recovered.failed())
        return recovered;

    const auto item = folder.getChildFile(itemName);
    const auto staging = stagingItem(folder, itemName);
    const auto backup = backupItem(folder, itemName);

    // Unpacked straight from the archive's bytes; nothing reads them but the unpacker.
    if (auto unpacked =
            payload_archive::unpackItem(archive.data, archive.data != nullptr ? archive.size : 0, itemName, staging);
        unpacked.failed())
    {
        removeCompletely(staging);
        return unpacked;
    }

    const bool hadItem = somethingAt(item);
    if (hadItem)
    {
        if (auto setAside = moveItem(item, backup); setAside.failed())
        {
            removeCompletely(staging);
            return setAside;
        }
    }

    if (auto placed = moveItem(staging, item); placed.failed())
    {
        if (hadItem)
            moveItem(backup, item);
        removeCompletely(staging);
        return placed;
    }

    // The renames reach the disk before success is reported: the unpacker already synced the item itself.
    if (auto synced = syncFolders(folder, createdFrom); synced.failed())
        return synced;

    if (hadItem && !removeCompletely(backup))
        return juce::Result::fail("the earlier item could not be removed: " + backup.getFullPathName());
    return juce::Result::ok();
}

juce::Result uninstallItem(const juce::File& folder, const juce::String& itemName)
{
    if (auto usable = checkFolderPath(folder); usable.failed())
        return usable;
    if (!folder.isDirectory())
        return juce::Result::ok();
    if (auto recovered = recoverInterruptedRun(folder, itemName); recovered.failed())
        return recovered;

    if (!removeCompletely(folder.getChildFile(itemName)))
        return juce::Result::fail("cannot remove " + folder.getChildFile(itemName).getFullPathName());
    return juce::Result::ok();
}

Outcome run(Mode mode, const std::array<bool, numFormats>& selected, const std::array<juce::File, numFormats>& folders,
            const juce::String& productName, const std::array<Archive, numFormats>& archives)
{
    Outcome outcome;
    outcome.hasRun = true;
    outcome.mode = mode;
    outcome.selected = selected;

    for (size_t i = 0; i < (size_t) numFormats; ++i)
    {
        if (!selected[i])
            continue;

        const auto itemName = product::itemName(productName, (int) i);
        const auto result = mode == Mode::install ? installItem(folders[i], itemName, archives[i])
                                                  : uninstallItem(folders[i], itemName);
        outcome.failed[i] = result.failed();
    }
    return outcome;
}
} // namespace install_run
