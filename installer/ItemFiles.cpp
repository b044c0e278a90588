/*
 * Moves, deletes and syncs an item's files, and builds the hidden names used beside it. Deletion
 * goes through a rename within the same folder, so the item's own name is freed in one step before
 * the slower recursive delete starts. discard() does both steps, while setAside() does the rename
 * and hands the copy to its caller. Success is judged by looking at the disk again through
 * somethingAt(), and what stays is reported by path.
 */
#include "installer/ItemFiles.h"

#include "installer/DurableFiles.h"
#include "installer/ErrnoText.h"
#include "installer/InstallRun.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace install_run
{
bool somethingAt(const juce::File& file)
{
    struct stat info;
    // lstat looks at a link itself, so a link whose target is gone still counts as something in
    // the way.
    return lstat(file.getFullPathName().toRawUTF8(), &info) == 0;
}

bool removeCompletely(const juce::File& file)
{
    if (somethingAt(file))
        file.deleteRecursively(false);
    // The result comes from the disk, not from the delete call: a file that was absent from the
    // start counts as removed. Links are not followed while deleting.
    return !somethingAt(file);
}

juce::String renameProblem(const juce::File& from, const juce::File& to)
{
    const auto fromPath = from.getFullPathName().toRawUTF8();
    const auto toPath = to.getFullPathName().toRawUTF8();
    if (renameat2(AT_FDCWD, fromPath, AT_FDCWD, toPath, RENAME_NOREPLACE) == 0)
        return {};
    if (errno == EEXIST)
        return "something is in the way";
    // File systems without the no-replace rename.
    if (errno == EINVAL || errno == ENOSYS)
    {
        // Plain rename replaces an existing file silently, so the target is checked first here.
        if (somethingAt(to))
            return "something is in the way";
        if (std::rename(fromPath, toPath) == 0)
            return {};
    }
    return errno_text::describe();
}

juce::String renameText(const juce::File& from, const juce::File& to, const juce::String& problem)
{
    return "cannot rename " + from.getFullPathName() + " to " + to.getFileName() + ": " + problem;
}

void discard(const juce::File& file, const juce::String& itemName, juce::StringArray& leftBehind)
{
    if (!somethingAt(file))
        return;

    // Stays the file itself when no rename succeeds, so the deletion below then works in place and
    // reports that path.
    auto target = file;
    const auto folder = file.getParentDirectory();
    for (int number = 1; number <= maxRemovedCopies; ++number)
    {
        const auto aside = removedItem(folder, itemName, number);
        // A name taken between the check and the rename makes the rename fail, and the next number
        // is tried.
        if (!somethingAt(aside) && renameProblem(file, aside).isEmpty())
        {
            target = aside;
            break;
        }
    }
    if (!removeCompletely(target))
        leftBehind.addIfNotAlreadyThere(target.getFullPathName());
}

void setAside(const juce::File& file, const juce::String& itemName, std::vector<juce::File>& toDelete,
              juce::StringArray& leftBehind)
{
    if (!somethingAt(file))
        return;
    const auto folder = file.getParentDirectory();
    for (int number = 1; number <= maxRemovedCopies; ++number)
    {
        const auto aside = removedItem(folder, itemName, number);
        if (!somethingAt(aside) && renameProblem(file, aside).isEmpty())
        {
            // Added only after the rename, so the list holds hidden names and never the item's
            // own.
            toDelete.push_back(aside);
            return;
        }
    }
    if (!removeCompletely(file))
        leftBehind.addIfNotAlreadyThere(file.getFullPathName());
}

juce::StringArray namesStartingWith(const juce::File& folder, const juce::String& prefix)
{
    const auto prefixBytes = prefix.toStdString();
    juce::StringArray names;
    if (auto* dir = opendir(folder.getFullPathName().toRawUTF8()))
    {
        while (const auto* entry = readdir(dir))
            if (std::strncmp(entry->d_name, prefixBytes.c_str(), prefixBytes.size()) == 0)
                names.add(juce::String::fromUTF8(entry->d_name));
        closedir(dir);
    }
    // Sorted without regard to case, because readdir returns entries in no fixed order.
    names.sort(true);
    return names;
}

juce::Result syncFolders(const juce::File& folder, const juce::File& existing)
{
    for (auto each = folder;; each = each.getParentDirectory())
    {
        if (auto synced = durable_files::syncFolder(each); synced.failed())
            return synced;
        // Both ends are synced, existing included, because it holds the name of the first folder
        // created below it. The second test ends the walk at the root if existing is not on the
        // way up.
        if (each == existing || each.getParentDirectory() == each)
            return juce::Result::ok();
    }
}

juce::Result createFolder(const juce::File& folder)
{
    if (folder.isDirectory())
        return juce::Result::ok();
    // The second isDirectory() accepts a folder that appeared between the first check and the
    // attempt.
    if (auto created = folder.createDirectory(); created.failed() && !folder.isDirectory())
        return juce::Result::fail("cannot create " + folder.getFullPathName() + ": " + created.getErrorMessage());
    return juce::Result::ok();
}

void removeCreatedFolders(const juce::File& folder, const juce::File& existing)
{
    // Goes from the deepest folder upwards and spares existing itself. rmdir refuses a folder that
    // is not empty, and the walk stops there, as its parents cannot be empty either.
    for (auto each = folder; each != existing && each.getParentDirectory() != each; each = each.getParentDirectory())
        if (rmdir(each.getFullPathName().toRawUTF8()) != 0)
            return;
}

juce::File stagingItem(const juce::File& folder, const juce::String& itemName)
{
    // Named after the run's process, so that two runs never unpack into one staging copy.
    return folder.getChildFile("." + itemName + stagingSuffix + "-" + juce::String((int) getpid()));
}

juce::File backupItem(const juce::File& folder, const juce::String& itemName)
{
    // A fixed name without a number, so a later run can find the copy; as renames never replace, a
    // backup still there blocks the next one.
    return folder.getChildFile("." + itemName + ".bk-backup");
}

juce::File removedItem(const juce::File& folder, const juce::String& itemName, int number)
{
    return folder.getChildFile("." + itemName + removedSuffix + juce::String(number));
}

juce::File retiredItem(const juce::File& folder, const juce::String& itemName)
{
    // Also one fixed name per item, which lets a rollback work out the copy's place from the item
    // name alone.
    return folder.getChildFile("." + itemName + retiredSuffix);
}
} // namespace install_run
