#include "installer/InstallRun.h"

#include "BinaryData.h"
#include "PayloadDigests.h"
#include "installer/EmbeddedPayloads.h"
#include "installer/PayloadArchive.h"
#include "installer/PayloadDigest.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace install_run
{
namespace
{
constexpr const char* removedSuffix = ".bk-removed-";
constexpr const char* stagingSuffix = ".bk-staging";
// More copies set aside than this means something else is wrong; the run stops looking for a free name.
constexpr int maxRemovedCopies = 1000;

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

juce::String describeErrno()
{
    return juce::String(std::strerror(errno));
}

juce::Result moveItem(const juce::File& from, const juce::File& to)
{
    // Both names are in one folder, and the target is never replaced.
    const auto fromPath = from.getFullPathName().toRawUTF8();
    const auto toPath = to.getFullPathName().toRawUTF8();
    if (renameat2(AT_FDCWD, fromPath, AT_FDCWD, toPath, RENAME_NOREPLACE) == 0)
        return juce::Result::ok();
    if (errno == EEXIST)
        return juce::Result::fail("in the way: " + to.getFullPathName());
    // File systems without the no-replace rename.
    if (errno == EINVAL || errno == ENOSYS)
    {
        if (somethingAt(to))
            return juce::Result::fail("in the way: " + to.getFullPathName());
        if (std::rename(fromPath, toPath) == 0)
            return juce::Result::ok();
    }
    return juce::Result::fail("cannot rename " + from.getFullPathName() + ": " + describeErrno());
}

// Renames `file` to a free removed name and deletes it there; whatever stays is named in `leftBehind`. A
// copy that cannot even be renamed is deleted in place as far as it goes.
void discard(const juce::File& file, const juce::String& itemName, juce::StringArray& leftBehind)
{
    if (!somethingAt(file))
        return;

    auto target = file;
    const auto folder = file.getParentDirectory();
    for (int number = 1; number <= maxRemovedCopies; ++number)
    {
        const auto aside = removedItem(folder, itemName, number);
        if (!somethingAt(aside) && moveItem(file, aside).wasOk())
        {
            target = aside;
            break;
        }
    }
    if (!removeCompletely(target))
        leftBehind.addIfNotAlreadyThere(target.getFullPathName());
}

// The names of the folder's entries that start with `prefix`, sorted.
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
    names.sort(true);
    return names;
}

// The process that unpacks into a staging name, from its "-<pid>" suffix; 0 for the unsuffixed name that
// older installers used.
pid_t stagingOwner(const juce::String& stagingName)
{
    const auto suffix = stagingName.fromLastOccurrenceOf(stagingSuffix, false, false);
    return suffix.startsWithChar('-') ? (pid_t) suffix.substring(1).getLargeIntValue() : 0;
}

bool isLiveOtherProcess(pid_t pid)
{
    return pid > 0 && pid != getpid() && (kill(pid, 0) == 0 || errno == EPERM);
}

// Another installer's run (of this maker's product or another) that writes into the same folder takes the
// same lock, so two runs never interleave their renames or clear each other's staging copy. It is an
// advisory lock on the folder itself: nothing is left on disk, and the kernel releases it when the process
// dies, however it dies.
class FolderLock
{
public:
    enum class State
    {
        held,
        busy,
        // The file system (or the folder's permissions) gives no lock; the run goes on without one, as
        // installers always did there.
        unavailable
    };

    FolderLock(const juce::File& folder, std::chrono::milliseconds wait)
        : descriptor(open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (descriptor < 0)
        {
            failure = errno;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;)
        {
            if (flock(descriptor, LOCK_EX | LOCK_NB) == 0)
            {
                state = State::held;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
            {
                failure = errno;
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline)
            {
                state = State::busy;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    ~FolderLock()
    {
        if (descriptor >= 0)
            close(descriptor); // releases the lock
    }

    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    State state = State::unavailable;
    // Why the lock is unavailable (an errno value).
    int failure = 0;

private:
    int descriptor;
};

// The program shows no log, but whoever started it from a terminal learns why two installers at once could
// still interleave in a folder it could not lock (a home on NFS, where flock needs a file open for writing,
// is the usual case): one line per folder and run.
void sayIfUnlocked(const FolderLock& lock, const juce::File& folder, const char* doing)
{
    if (lock.state == FolderLock::State::unavailable)
        std::fprintf(stderr,
                     "bk_installer: %s cannot be locked (%s); %s without a lock, so another installer "
                     "writing there at the same moment is not kept out\n",
                     folder.getFullPathName().toRawUTF8(), std::strerror(lock.failure), doing);
}

// Deletes the copies that earlier runs set aside and could not delete then.
void removeEarlierLeftovers(const juce::File& folder, const juce::String& itemName, juce::StringArray& leftBehind)
{
    for (const auto& name : namesStartingWith(folder, "." + itemName + removedSuffix))
        if (const auto leftover = folder.getChildFile(name); !removeCompletely(leftover))
            leftBehind.addIfNotAlreadyThere(leftover.getFullPathName());
}

juce::Result busyFolder(const juce::File& folder)
{
    return juce::Result::fail("another installer is writing in " + folder.getFullPathName() +
                              "; try again when it has finished");
}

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

juce::Result checkDigest(const Archive& archive)
{
    if (archive.sha256 == nullptr)
        return juce::Result::ok();
    const juce::String actual(payload_digest::sha256Hex(archive.data, archive.data != nullptr ? archive.size : 0));
    if (actual != juce::String(archive.sha256).toLowerCase())
        return juce::Result::fail("the installer's own copy of the archive is damaged (SHA-256 mismatch); "
                                  "download the installer again");
    return juce::Result::ok();
}
} // namespace

std::array<Archive, numFormats> embeddedArchives()
{
    // A format the product does not come in has an empty resource in its place: no archive.
    const auto included = product::includedFormats();
    const std::array<const char*, numFormats> digests{ PayloadDigests::vst3_zip, PayloadDigests::vst_zip,
                                                       PayloadDigests::clap_zip, PayloadDigests::lv2_zip };
    std::array<Archive, numFormats> archives{};
    for (size_t i = 0; i < archives.size(); ++i)
    {
        if (!included[i])
            continue;
        // An archive appended after the executable is mapped here, at the first run, not at start-up.
        const auto payload = embedded_payloads::formatPayload(i);
        archives[i] = Archive{ payload.data, payload.size, digests[i] };
        if (payload.data == nullptr)
            std::fprintf(stderr, "bk_installer: the %s archive cannot be read: %s\n", format_names[(int) i].toRawUTF8(),
                         payload.failure.c_str());
    }
    return archives;
}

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

juce::String Outcome::firstReason() const
{
    for (size_t i = 0; i < (size_t) numFormats; ++i)
        if (failed[i])
            return reasons[i];
    return {};
}

juce::StringArray Outcome::reportLines() const
{
    juce::StringArray lines;
    for (size_t i = 0; i < (size_t) numFormats; ++i)
    {
        if (failed[i])
            lines.add(format_names[(int) i] + ": " + reasons[i]);
        for (const auto& path : leftBehind[i])
            lines.add(format_names[(int) i] + ": left behind: " + path);
    }
    return lines;
}

juce::File stagingItem(const juce::File& folder, const juce::String& itemName)
{
    // Named after the run's process, so that two runs never unpack into one staging copy.
    return folder.getChildFile("." + itemName + stagingSuffix + "-" + juce::String((int) getpid()));
}

juce::File backupItem(const juce::File& folder, const juce::String& itemName)
{
    return folder.getChildFile("." + itemName + ".bk-backup");
}

juce::File removedItem(const juce::File& folder, const juce::String& itemName, int number)
{
    return folder.getChildFile("." + itemName + removedSuffix + juce::String(number));
}

namespace
{
// The recovery itself, for a folder whose lock this run holds (or that gives no lock: then a staging copy
// whose process still runs is left to it).
juce::Result recoverWhileLocked(const juce::File& folder, const juce::String& itemName, bool lockHeld,
                                juce::StringArray& left)
{
    const auto item = folder.getChildFile(itemName);
    const auto backup = backupItem(folder, itemName);

    // Killed between the two renames of a swap: the earlier item waits in the backup.
    if (somethingAt(backup) && !somethingAt(item))
        if (auto restored = moveItem(backup, item); restored.failed())
            return restored;

    removeEarlierLeftovers(folder, itemName, left);
    discard(backup, itemName, left);

    juce::Array<juce::File> stillThere{ backup };
    for (const auto& name : namesStartingWith(folder, "." + itemName + stagingSuffix))
    {
        if (!lockHeld && isLiveOtherProcess(stagingOwner(name)))
            continue;
        const auto staging = folder.getChildFile(name);
        discard(staging, itemName, left);
        stillThere.add(staging);
    }

    for (const auto& hidden : stillThere)
        if (somethingAt(hidden))
            return juce::Result::fail("cannot remove what an earlier run left: " + hidden.getFullPathName());
    return juce::Result::ok();
}

// Creates the folder unless it is there; another installer creating it at the same moment is no failure.
juce::Result createFolder(const juce::File& folder)
{
    if (folder.isDirectory())
        return juce::Result::ok();
    if (auto created = folder.createDirectory(); created.failed() && !folder.isDirectory())
        return juce::Result::fail("cannot create " + folder.getFullPathName() + ": " + created.getErrorMessage());
    return juce::Result::ok();
}
} // namespace

juce::Result recoverInterruptedRun(const juce::File& folder, const juce::String& itemName,
                                   juce::StringArray* leftBehind)
{
    if (!folder.getFullPathName().startsWithChar('/') || !folder.isDirectory())
        return juce::Result::ok();

    // A folder that another installer is writing in holds nothing interrupted: its run owns what is there.
    const FolderLock lock(folder, std::chrono::milliseconds(0));
    if (lock.state == FolderLock::State::busy)
        return juce::Result::ok();

    juce::StringArray left;
    const auto result = recoverWhileLocked(folder, itemName, lock.state == FolderLock::State::held, left);
    if (leftBehind != nullptr)
        leftBehind->addArray(left);
    return result;
}

juce::StringArray recoverInterruptedRuns(const std::array<juce::File, numFormats>& folders,
                                         const juce::String& productName, const std::array<bool, numFormats>& included)
{
    juce::StringArray lines;
    for (int i = 0; i < numFormats; ++i)
    {
        if (!included[(size_t) i])
            continue;
        juce::StringArray leftBehind;
        const auto result = recoverInterruptedRun(folders[(size_t) i], product::itemName(productName, i), &leftBehind);
        if (result.failed())
            lines.add(format_names[i] + ": " + result.getErrorMessage());
        for (const auto& path : leftBehind)
            lines.add(format_names[i] + ": left behind: " + path);
    }
    return lines;
}

juce::Result installItem(const juce::File& folder, const juce::String& itemName, Archive archive,
                         juce::StringArray* leftBehind, std::chrono::milliseconds lockWait, Progress* /*progress*/)
{
    juce::StringArray left;
    const auto finish = [&](juce::Result result)
    {
        if (leftBehind != nullptr)
            leftBehind->addArray(left);
        return result;
    };

    if (auto usable = checkFolderPath(folder); usable.failed())
        return usable;
    // Before anything is written: a damaged archive leaves the folder exactly as it was.
    if (auto sound = checkDigest(archive); sound.failed())
        return sound;
    // The first folder that exists already: the ones below it are created here and synced with the item.
    auto createdFrom = folder;
    while (!createdFrom.isDirectory() && createdFrom.getParentDirectory() != createdFrom)
        createdFrom = createdFrom.getParentDirectory();
    if (auto created = createFolder(folder); created.failed())
        return created;

    // Held from the recovery to the last rename: another run into this folder waits for it.
    const FolderLock lock(folder, lockWait);
    if (lock.state == FolderLock::State::busy)
        return busyFolder(folder);
    sayIfUnlocked(lock, folder, "installing");
    if (auto recovered = recoverWhileLocked(folder, itemName, lock.state == FolderLock::State::held, left);
        recovered.failed())
        return finish(recovered);

    const auto item = folder.getChildFile(itemName);
    const auto staging = stagingItem(folder, itemName);
    const auto backup = backupItem(folder, itemName);

    // Unpacked straight from the archive's bytes; nothing reads them but the unpacker.
    if (auto unpacked =
            payload_archive::unpackItem(archive.data, archive.data != nullptr ? archive.size : 0, itemName, staging);
        unpacked.failed())
    {
        discard(staging, itemName, left);
        return finish(unpacked);
    }

    const bool hadItem = somethingAt(item);
    if (hadItem)
    {
        if (auto setAside = moveItem(item, backup); setAside.failed())
        {
            discard(staging, itemName, left);
            return finish(setAside);
        }
    }

    if (auto placed = moveItem(staging, item); placed.failed())
    {
        if (hadItem)
            moveItem(backup, item);
        discard(staging, itemName, left);
        return finish(placed);
    }

    // The renames reach the disk before success is reported: the unpacker already synced the item itself.
    if (auto synced = syncFolders(folder, createdFrom); synced.failed())
        return finish(synced);

    // The new item is in place: an earlier one that cannot be deleted completely is left aside and named.
    discard(backup, itemName, left);
    return finish(juce::Result::ok());
}

juce::Result uninstallItem(const juce::File& folder, const juce::String& itemName, juce::StringArray* leftBehind,
                           std::chrono::milliseconds lockWait, Progress* /*progress*/)
{
    if (auto usable = checkFolderPath(folder); usable.failed())
        return usable;
    if (!folder.isDirectory())
        return juce::Result::ok();

    const FolderLock lock(folder, lockWait);
    if (lock.state == FolderLock::State::busy)
        return busyFolder(folder);
    sayIfUnlocked(lock, folder, "uninstalling");

    juce::StringArray left;
    auto result = recoverWhileLocked(folder, itemName, lock.state == FolderLock::State::held, left);
    if (result.wasOk())
    {
        // One rename takes the item away whole; only then is the hidden copy deleted.
        const auto item = folder.getChildFile(itemName);
        const auto aside = [&]
        {
            for (int number = 1; number <= maxRemovedCopies; ++number)
                if (const auto candidate = removedItem(folder, itemName, number); !somethingAt(candidate))
                    return candidate;
            return juce::File();
        }();

        if (somethingAt(item))
        {
            if (aside == juce::File())
                result = juce::Result::fail("too many copies left behind in " + folder.getFullPathName());
            else if (auto moved = moveItem(item, aside); moved.failed())
                result = moved;
            else if (!removeCompletely(aside))
                left.addIfNotAlreadyThere(aside.getFullPathName());
        }
    }

    if (leftBehind != nullptr)
        leftBehind->addArray(left);
    return result;
}

Outcome run(Mode mode, const std::array<bool, numFormats>& selected, const std::array<juce::File, numFormats>& folders,
            const juce::String& productName, const std::array<Archive, numFormats>& archives,
            std::chrono::milliseconds lockWait, Progress* progress)
{
    Outcome outcome;
    outcome.mode = mode;

    for (size_t i = 0; i < (size_t) numFormats; ++i)
    {
        if (!selected[i])
            continue;
        if (progress != nullptr)
        {
            if (progress->stopRequested)
                break;
            progress->bytesWritten = 0;
            progress->bytesTotal = 0;
            progress->format = (int) i;
        }

        const auto itemName = product::itemName(productName, (int) i);
        const auto result =
            mode == Mode::install
                ? installItem(folders[i], itemName, archives[i], &outcome.leftBehind[i], lockWait, progress)
                : uninstallItem(folders[i], itemName, &outcome.leftBehind[i], lockWait, progress);
        outcome.failed[i] = result.failed();
        if (result.failed())
            outcome.reasons[i] = result.getErrorMessage().isNotEmpty() ? result.getErrorMessage() : "unknown error";
    }
    return outcome;
}
} // namespace install_run
