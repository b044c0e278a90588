// The run into one format's folder (installItems(), uninstallItems() and their single-item forms, declared with
// the run): the items of a set are unpacked beside the earlier ones and swapped in as a whole, or removed as one.
#include "installer/DigestCheck.h"
#include "installer/DurableFiles.h"
#include "installer/FolderLock.h"
#include "installer/InstallRun.h"
#include "installer/ItemFiles.h"
#include "installer/PayloadArchive.h"
#include "installer/RunRecovery.h"
#include "installer/SetJournal.h"
#include "installer/ShownReasons.h"
#include "installer/SpaceCheck.h"

#include <optional>
#include <sys/statvfs.h>

namespace install_run
{
namespace
{
juce::Result checkFolderPath(const juce::File& folder)
{
    // Never resolve an item against the root or the working directory.
    if (folder.getFullPathName().isEmpty())
        return juce::Result::fail("no destination folder: " + formats::whyNoHome());
    if (!folder.getFullPathName().startsWithChar('/'))
        return juce::Result::fail("not an absolute folder: " + folder.getFullPathName());
    if (folder.exists() && !folder.isDirectory())
        return juce::Result::fail(folder.getFullPathName() + " is not a folder");
    return juce::Result::ok();
}

juce::Result damagedArchive()
{
    return juce::Result::fail("the installer's own copy of the archive is damaged (SHA-256 mismatch); "
                              "download the installer again");
}

// The reason for the user, and in full for stderr where the two differ.
struct Failure
{
    juce::String shown;
    juce::String full;
};

ItemRun reported(const Failure& failure, const juce::StringArray& left = {})
{
    return { juce::Result::fail(failure.shown), failure.full.isNotEmpty() ? failure.full : failure.shown, left };
}

// An install once the folder is there and its lock taken (or unavailable): every item of the set is unpacked
// beside the earlier ones first, and only once all are complete and sound does the swap begin.
std::optional<Failure> installLocked(const juce::File& folder, const juce::StringArray& items,
                                     const juce::StringArray& retired, const Archive& archive,
                                     const payload_archive::ArchivePages& pages, DigestCheck& digest,
                                     const juce::File& existing, bool lockHeld, Progress* progress,
                                     juce::StringArray& left)
{
    auto everyName = items;
    everyName.addArray(retired);
    everyName.removeDuplicates(false);
    juce::String shownRecovery;
    if (auto recovered = recoverSetWhileLocked(folder, everyName, lockHeld, left, &shownRecovery); recovered.failed())
        return Failure{ shownRecovery.isNotEmpty() ? shownRecovery : recovered.getErrorMessage(),
                        recovered.getErrorMessage() };

    juce::Array<juce::File> stagings;
    const auto discardStagings = [&]
    {
        for (int i = 0; i < stagings.size(); ++i)
            discard(stagings[i], items[i], left);
    };

    // A damaged archive or a stop tells more than what the unpack ran into meanwhile.
    const auto unpackFailure = [&](const juce::Result& unpacked, const juce::String& itemName) -> Failure
    {
        discardStagings();
        if (stopRequested(progress))
            return { stoppedReason, {} };
        switch (digest.verdict(progress))
        {
        case DigestCheck::Verdict::differs:
            return { damagedArchive().getErrorMessage(), {} };
        case DigestCheck::Verdict::stopped:
            return { stoppedReason, {} };
        case DigestCheck::Verdict::matches:
            break;
        }
        return { withoutHiddenNames(unpacked.getErrorMessage(), folder, itemName), unpacked.getErrorMessage() };
    };

    // Unpacked straight from the archive's bytes, one item after the other; nothing reads them but the unpacker.
    std::uint64_t writtenBefore = 0;
    for (const auto& itemName : items)
    {
        stagings.add(stagingItem(folder, itemName));
        auto otherItems = items;
        otherItems.removeString(itemName);
        std::uint64_t writtenHere = 0;
        const auto unpacked = payload_archive::unpackItem(
            archive.data, archive.data != nullptr ? (std::size_t) archive.size : 0, itemName, stagings.getLast(),
            &pages,
            [progress, writtenBefore, &writtenHere](std::uint64_t written)
            {
                writtenHere = written;
                if (progress == nullptr)
                    return true;
                progress->bytesWritten = writtenBefore + written;
                return !progress->stopRequested;
            },
            otherItems);
        if (unpacked.failed())
            return unpackFailure(unpacked, itemName);
        writtenBefore += writtenHere;
    }
    if (digest.verdict(progress) != DigestCheck::Verdict::matches)
        return unpackFailure(juce::Result::ok(), {});

    std::vector<SetStep> steps;
    for (const auto& itemName : items)
        steps.push_back({ somethingAt(folder.getChildFile(itemName)) ? StepKind::replace : StepKind::add, itemName });
    for (const auto& name : retired)
        if (!items.contains(name) && somethingAt(folder.getChildFile(name)))
            steps.push_back({ StepKind::retire, name });

    // Complete and sound: from here on the swap is finished, stop or not. One item takes two renames, which the
    // recovery of that item undoes; more are written down first.
    const bool journaled = steps.size() > 1;
    if (journaled)
        if (auto written = writeJournal(folder, steps); written.failed())
        {
            discardStagings();
            return Failure{ "cannot write in " + folder.getFullPathName(), written.getErrorMessage() };
        }

    const auto undo = [&](const juce::String& shown, const juce::String& full) -> Failure
    {
        if (journaled)
        {
            // Left in place when the undoing fails, so that the next start tries again.
            if (auto undone = rollBack(folder, steps, left); undone.failed())
                return { shown, full + "; " + undone.getErrorMessage() };
            removeJournal(folder);
        }
        else if (steps[0].kind == StepKind::replace && !somethingAt(folder.getChildFile(steps[0].name)))
        {
            renameProblem(backupItem(folder, steps[0].name), folder.getChildFile(steps[0].name));
        }
        discardStagings();
        return { shown, full };
    };

    for (size_t i = 0; i < steps.size(); ++i)
    {
        const auto item = folder.getChildFile(steps[i].name);
        if (steps[i].kind == StepKind::retire)
        {
            if (const auto problem = renameProblem(item, retiredItem(folder, steps[i].name)); problem.isNotEmpty())
                return undo("cannot remove " + item.getFullPathName() + ": " + problem,
                            renameText(item, retiredItem(folder, steps[i].name), problem));
            continue;
        }
        const auto backup = backupItem(folder, steps[i].name);
        if (steps[i].kind == StepKind::replace)
            if (const auto problem = renameProblem(item, backup); problem.isNotEmpty())
                return undo("cannot replace " + item.getFullPathName() + ": " + problem,
                            renameText(item, backup, problem));
        if (const auto problem = renameProblem(stagings[(int) i], item); problem.isNotEmpty())
            return undo("cannot put " + item.getFullPathName() + " in place: " + problem,
                        renameText(stagings[(int) i], item, problem));
    }

    // The renames reach the disk before success is reported: the unpacker already synced the items themselves.
    if (auto synced = syncFolders(folder, existing); synced.failed())
        return Failure{ synced.getErrorMessage(), {} };
    if (journaled)
        if (auto removed = removeJournal(folder); removed.failed())
            return Failure{ "cannot write in " + folder.getFullPathName(), removed.getErrorMessage() };

    // The new items are in place: an earlier one that cannot be deleted completely is left aside and named.
    for (const auto& step : steps)
        discard(step.kind == StepKind::retire ? retiredItem(folder, step.name) : backupItem(folder, step.name),
                step.name, left);
    return std::nullopt;
}
} // namespace

ItemRun installItem(const juce::File& folder, const juce::String& itemName, Archive archive,
                    std::chrono::milliseconds lockWait, Progress* progress)
{
    return installItems(folder, juce::StringArray(itemName), {}, archive, lockWait, progress);
}

ItemRun installItems(const juce::File& folder, const juce::StringArray& items, const juce::StringArray& retired,
                     Archive archive, std::chrono::milliseconds lockWait, Progress* progress)
{
    if (items.isEmpty())
        return reported({ "the installer carries no plug-in of this format", {} });
    if (auto usable = checkFolderPath(folder); usable.failed())
        return reported({ usable.getErrorMessage(), {} });
    if (archive.data == nullptr && archive.sha256 != nullptr)
        return reported({ "the installer's own copy of the archive cannot be read; download the installer again", {} });

    // Looked up once for the archive: each window read is dropped from memory behind the reading.
    const payload_archive::ArchivePages pages(archive.data, (std::size_t) archive.size);
    const auto size = archive.data != nullptr ? (std::size_t) archive.size : 0;

    // Before anything is written, and before the folder is created: the folders created here are those below
    // the first one that exists already, synced with the item.
    const auto existing = nearestExistingFolder(folder);
    struct statvfs fileSystem;
    const bool sizeOfFileSystemKnown = statvfs(existing.getFullPathName().toRawUTF8(), &fileSystem) == 0;
    const auto unpacked =
        payload_archive::unpackedSize(archive.data, size, sizeOfFileSystemKnown ? fileSystem.f_frsize : 4096, &pages);
    if (progress != nullptr)
        progress->bytesTotal = unpacked.bytes;
    if (sizeOfFileSystemKnown)
    {
        const auto freeBytes = (std::uint64_t) fileSystem.f_bavail * fileSystem.f_frsize;
        // At once, from the directory alone: hashing a large archive first would keep the user waiting seconds
        // for a refusal that writes nothing either way.
        if (auto fits = checkSpace(folder, unpacked, freeBytes); fits.failed())
            return reported({ fits.getErrorMessage(), {} });
    }

    DigestCheck digest(archive, pages);
    if (auto created = createFolder(folder); created.failed())
        return reported({ created.getErrorMessage(), {} });

    juce::StringArray left;
    std::optional<Failure> failure;
    {
        // Held from the recovery to the last rename: another run into this folder waits for it.
        const FolderLock lock(folder, lockWait, progress);
        if (lock.state == FolderLock::State::busy)
            failure = Failure{ busyFolder(folder).getErrorMessage(), {} };
        else if (lock.state == FolderLock::State::stopped)
            failure = Failure{ stoppedReason, {} };
        else
        {
            sayIfUnlocked(lock, folder, "installing");
            failure = installLocked(folder, items, retired, archive, pages, digest, existing,
                                    lock.state == FolderLock::State::held, progress, left);
        }
    }
    if (!failure)
        return { juce::Result::ok(), {}, left };
    removeCreatedFolders(folder, existing);
    return reported(*failure, left);
}

ItemRun uninstallItem(const juce::File& folder, const juce::String& itemName, std::chrono::milliseconds lockWait,
                      Progress* progress)
{
    return uninstallItems(folder, juce::StringArray(itemName), lockWait, progress);
}

ItemRun uninstallItems(const juce::File& folder, const juce::StringArray& items, std::chrono::milliseconds lockWait,
                       Progress* progress)
{
    if (auto usable = checkFolderPath(folder); usable.failed())
        return reported({ usable.getErrorMessage(), {} });
    if (!folder.isDirectory())
        return {};

    const FolderLock lock(folder, lockWait, progress);
    if (lock.state == FolderLock::State::busy)
        return reported({ busyFolder(folder).getErrorMessage(), {} });
    if (lock.state == FolderLock::State::stopped)
        return reported({ stoppedReason, {} });
    sayIfUnlocked(lock, folder, "uninstalling");

    juce::StringArray left;
    std::optional<Failure> failure;
    juce::String shownRecovery;
    std::vector<SetStep> steps;
    if (auto recovered =
            recoverSetWhileLocked(folder, items, lock.state == FolderLock::State::held, left, &shownRecovery);
        recovered.failed())
    {
        failure = Failure{ shownRecovery.isNotEmpty() ? shownRecovery : recovered.getErrorMessage(),
                           recovered.getErrorMessage() };
    }
    else
    {
        for (const auto& itemName : items)
            if (somethingAt(folder.getChildFile(itemName)))
                steps.push_back({ StepKind::retire, itemName });
    }

    if (steps.size() == 1)
    {
        // One rename takes the item away whole; only then is the hidden copy deleted.
        const auto& itemName = steps[0].name;
        const auto item = folder.getChildFile(itemName);
        const auto aside = [&]
        {
            for (int number = 1; number <= maxRemovedCopies; ++number)
                if (const auto candidate = removedItem(folder, itemName, number); !somethingAt(candidate))
                    return candidate;
            return juce::File();
        }();

        if (aside == juce::File())
            failure = Failure{ "too many copies left behind in " + folder.getFullPathName(), {} };
        else if (const auto problem = renameProblem(item, aside); problem.isNotEmpty())
            failure =
                Failure{ "cannot remove " + item.getFullPathName() + ": " + problem, renameText(item, aside, problem) };
        else if (!removeCompletely(aside))
            left.addIfNotAlreadyThere(aside.getFullPathName());
    }
    else if (steps.size() > 1)
    {
        // All go or none: each is renamed aside under the journal, and deleted only once all are aside.
        if (auto written = writeJournal(folder, steps); written.failed())
            failure = Failure{ "cannot write in " + folder.getFullPathName(), written.getErrorMessage() };
        for (size_t i = 0; i < steps.size() && !failure; ++i)
        {
            const auto item = folder.getChildFile(steps[i].name);
            const auto retiredCopy = retiredItem(folder, steps[i].name);
            if (const auto problem = renameProblem(item, retiredCopy); problem.isNotEmpty())
            {
                failure = Failure{ "cannot remove " + item.getFullPathName() + ": " + problem,
                                   renameText(item, retiredCopy, problem) };
                if (auto undone = rollBack(folder, steps, left); undone.failed())
                    failure->full += "; " + undone.getErrorMessage();
                else
                    removeJournal(folder);
            }
        }
        if (!failure)
        {
            if (auto synced = durable_files::syncFolder(folder); synced.failed())
                failure = Failure{ synced.getErrorMessage(), {} };
            else if (auto removed = removeJournal(folder); removed.failed())
                failure = Failure{ "cannot write in " + folder.getFullPathName(), removed.getErrorMessage() };
            else
                for (const auto& step : steps)
                    discard(retiredItem(folder, step.name), step.name, left);
        }
    }

    return failure ? reported(*failure, left) : ItemRun{ juce::Result::ok(), {}, left };
}

} // namespace install_run
