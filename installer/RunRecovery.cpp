/*
 * Clears up what a killed install left in a folder: it puts earlier items back in place, then gets
 * rid of backups, retired copies and staging copies. The entry points reach recoverFolder, which
 * takes the folder's lock and calls recoverSetWhileLocked; that undoes a journalled swap first and
 * then goes through the items by name with recoverWhileLocked. Given a list to fill, recovery only
 * renames copies aside, and deleteSetAside deletes them later under a lock taken anew. Putting
 * back must come before putting away, since a backup or retired copy may be the only one of its
 * item.
 */
#include "installer/RunRecovery.h"

#include "installer/FolderLock.h"
#include "installer/InstallRun.h"
#include "installer/ItemFiles.h"
#include "installer/SetJournal.h"

#include <cerrno>
#include <signal.h>
#include <unistd.h>

namespace install_run
{
namespace
{
// The process that unpacks into a staging name, from its "-<pid>" suffix; 0 for the unsuffixed name that
// older installers used.
pid_t stagingOwner(const juce::String& stagingName)
{
    // A name that ends in the staging suffix and "-4711" leaves "-4711" here and gives 4711. Text
    // after the dash that is no number gives 0, which isLiveOtherProcess takes as no process.
    const auto suffix = stagingName.fromLastOccurrenceOf(stagingSuffix, false, false);
    return suffix.startsWithChar('-') ? (pid_t) suffix.substring(1).getLargeIntValue() : 0;
}

bool isLiveOtherProcess(pid_t pid)
{
    // Signal 0 is not delivered, it only asks whether the process exists; EPERM means that it does
    // but belongs to another user. The test for a positive pid comes first because kill() takes 0
    // and negative numbers as process groups.
    return pid > 0 && pid != getpid() && (kill(pid, 0) == 0 || errno == EPERM);
}

// Deletes the copies that earlier runs set aside and could not delete then.
void removeEarlierLeftovers(const juce::File& folder, const juce::String& itemName, juce::StringArray& leftBehind)
{
    // A copy that still cannot be deleted is no failure: its path is reported and the next run
    // tries again.
    for (const auto& name : namesStartingWith(folder, "." + itemName + removedSuffix))
        if (const auto leftover = folder.getChildFile(name); !removeCompletely(leftover))
            leftBehind.addIfNotAlreadyThere(leftover.getFullPathName());
}

// The recovery itself, for a folder whose lock this run holds (or that gives no lock: then a staging copy
// whose process still runs is left to it). A failure is worded in full, hidden names included, and in
// `shown` for the user. With `toDelete`, copies are only renamed aside and listed there, to be deleted later.
juce::Result recoverWhileLocked(const juce::File& folder, const juce::String& itemName, bool lockHeld,
                                juce::StringArray& left, juce::String* shown = nullptr,
                                std::vector<juce::File>* toDelete = nullptr)
{
    const auto item = folder.getChildFile(itemName);
    const auto backup = backupItem(folder, itemName);
    const auto failWith = [shown](const juce::String& forUser, const juce::String& full)
    {
        if (shown != nullptr)
            *shown = forUser;
        return juce::Result::fail(full);
    };

    // Killed between the two renames of a swap: the earlier item waits in the backup.
    if (somethingAt(backup) && !somethingAt(item))
        if (const auto problem = renameProblem(backup, item); problem.isNotEmpty())
            return failWith("cannot put the earlier " + item.getFullPathName() + " back in place: " + problem,
                            renameText(backup, item, problem));

    const auto putAway = [&](const juce::File& copy)
    {
        if (toDelete != nullptr)
            setAside(copy, itemName, *toDelete, left);
        else
            discard(copy, itemName, left);
    };
    // The earlier leftovers are searched for ahead of the putAway calls below, so the search does
    // not meet the backup and staging copies that those calls move.
    if (toDelete != nullptr)
        for (const auto& name : namesStartingWith(folder, "." + itemName + removedSuffix))
            toDelete->push_back(folder.getChildFile(name));
    else
        removeEarlierLeftovers(folder, itemName, left);
    // From here on the backup can be spared: if it still exists, the item is in place as well,
    // because the rename above has otherwise moved it back or ended the recovery.
    putAway(backup);

    // putAway returns nothing, so the names it was given are kept and looked at again at the end.
    juce::Array<juce::File> stillThere{ backup };
    for (const auto& name : namesStartingWith(folder, "." + itemName + stagingSuffix))
    {
        // With the lock held, the pid does not matter and every staging copy goes. Without it, a
        // copy skipped here is not added to `stillThere` either, so another run's live staging
        // does not fail this recovery.
        if (!lockHeld && isLiveOtherProcess(stagingOwner(name)))
            continue;
        const auto staging = folder.getChildFile(name);
        putAway(staging);
        stillThere.add(staging);
    }

    for (const auto& hidden : stillThere)
        if (somethingAt(hidden))
            return failWith("cannot remove what an earlier run left beside " + item.getFullPathName(),
                            "cannot remove what an earlier run left: " + hidden.getFullPathName());
    return juce::Result::ok();
}
} // namespace

juce::Result recoverSetWhileLocked(const juce::File& folder, juce::StringArray names, bool lockHeld,
                                   juce::StringArray& left, juce::String* shown, std::vector<juce::File>* toDelete)
{
    const auto journal = setJournal(folder);
    // writeJournal renames the journal into place only once it is written and synced, so one still
    // under its temporary name never took effect and is dropped unread.
    removeCompletely(journalBeingWritten(folder));
    if (somethingAt(journal))
    {
        const auto failWith = [&](const juce::String& full)
        {
            if (shown != nullptr)
                *shown = "cannot put the earlier plug-ins in " + folder.getFullPathName() + " back in place";
            return juce::Result::fail(full);
        };
        const auto steps = readJournal(journal);
        // Stops before any item is touched: going on would put away the backups and retired copies
        // that the roll-back needs.
        if (!steps)
            return failWith("cannot read " + journal.getFullPathName());
        if (auto undone = rollBack(folder, *steps, left); undone.failed())
            return failWith(undone.getErrorMessage());
        // Only after the roll-back has succeeded. If the run is killed between the two, the
        // journal is still there and the next run rolls back again, passing over the earlier items
        // already back in place.
        if (auto removed = removeJournal(folder); removed.failed())
            return failWith(removed.getErrorMessage());
        // The journal may name items that the caller does not list; their staging copies and
        // leftovers are to go too.
        for (const auto& step : *steps)
            names.addIfNotAlreadyThere(step.name);
    }
    for (const auto& name : names)
    {
        // Must follow the journal block: until the roll-back is done, a retired copy may be all
        // that is left of its item.
        if (toDelete != nullptr)
            setAside(retiredItem(folder, name), name, *toDelete, left);
        else
            discard(retiredItem(folder, name), name, left);
        // The first failure ends the loop, and the names after it wait for the next recovery.
        if (auto recovered = recoverWhileLocked(folder, name, lockHeld, left, shown, toDelete); recovered.failed())
            return recovered;
    }
    return juce::Result::ok();
}

namespace
{
juce::Result recoverFolder(const juce::File& folder, const juce::StringArray& items, juce::StringArray* leftBehind,
                           std::vector<juce::File>* toDelete)
{
    // An empty or relative path, or a folder that does not exist, holds nothing to recover and
    // counts as success.
    if (!folder.getFullPathName().startsWithChar('/') || !folder.isDirectory())
        return juce::Result::ok();

    // A folder that another installer is writing in holds nothing interrupted: its run owns what is there.
    const FolderLock lock(folder, std::chrono::milliseconds(0));
    if (lock.state == FolderLock::State::busy)
        return juce::Result::ok();

    juce::StringArray left;
    // Busy has been dealt with above, so any state but held means a folder that gives no lock; the
    // pid check then protects other runs' staging copies.
    const auto result =
        recoverSetWhileLocked(folder, items, lock.state == FolderLock::State::held, left, nullptr, toDelete);
    // Handed over on failure too, so the caller can report both.
    if (leftBehind != nullptr)
        leftBehind->addArray(left);
    return result;
}
} // namespace

juce::Result recoverInterruptedRun(const juce::File& folder, const juce::String& itemName,
                                   juce::StringArray* leftBehind)
{
    return recoverInterruptedRun(folder, juce::StringArray(itemName), leftBehind);
}

juce::Result recoverInterruptedRun(const juce::File& folder, const juce::StringArray& items,
                                   juce::StringArray* leftBehind)
{
    return recoverFolder(folder, items, leftBehind, nullptr);
}

bool SetAsideCopies::empty() const
{
    return std::all_of(byFormat.begin(), byFormat.end(), [](const auto& copies) { return copies.empty(); });
}

Recovery recoverInterruptedRunsLeavingDeletions(const std::array<juce::File, numFormats>& folders,
                                                const std::array<juce::StringArray, numFormats>& items,
                                                const std::array<bool, numFormats>& included)
{
    Recovery recovery;
    for (int i = 0; i < numFormats; ++i)
    {
        if (!included[(size_t) i])
            continue;
        juce::StringArray leftBehind;
        // The list is filled as the recovery goes, so copies set aside before a failure are still
        // deleted later. A failure becomes a line of text and the next format is handled all the
        // same.
        const auto result =
            recoverFolder(folders[(size_t) i], items[(size_t) i], &leftBehind, &recovery.setAside.byFormat[(size_t) i]);
        if (result.failed())
            recovery.lines.add(format_names[i] + ": " + result.getErrorMessage());
        for (const auto& path : leftBehind)
            recovery.lines.add(format_names[i] + ": left behind: " + path);
    }
    return recovery;
}

juce::StringArray deleteSetAside(const SetAsideCopies& copies)
{
    juce::StringArray lines;
    for (int i = 0; i < numFormats; ++i)
    {
        const auto& inFormat = copies.byFormat[(size_t) i];
        // Also guards front() below, which needs at least one copy. Recovery fills a format's list
        // from a single folder, so the first copy's parent is the folder to lock.
        if (inFormat.empty())
            continue;
        // Under the folder's lock, as the runs delete leftovers; one that another installer holds meanwhile is
        // left to that installer's run, which deletes earlier leftovers first.
        const FolderLock lock(inFormat.front().getParentDirectory(), defaultLockWait);
        if (lock.state == FolderLock::State::busy)
            continue;
        for (const auto& copy : inFormat)
            if (!removeCompletely(copy))
                lines.add(format_names[i] + ": left behind: " + copy.getFullPathName());
    }
    return lines;
}

juce::StringArray recoverInterruptedRuns(const std::array<juce::File, numFormats>& folders,
                                         const std::array<juce::StringArray, numFormats>& items,
                                         const std::array<bool, numFormats>& included)
{
    // Every folder is recovered before the set-aside copies are deleted, so no item waits for a
    // long deletion to be put back.
    auto recovery = recoverInterruptedRunsLeavingDeletions(folders, items, included);
    recovery.lines.addArray(deleteSetAside(recovery.setAside));
    return recovery.lines;
}
} // namespace install_run
