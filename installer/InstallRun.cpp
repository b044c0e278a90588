#include "installer/InstallRun.h"

#include "installer/EmbeddedPayloads.h"
#include "installer/PayloadArchive.h"
#include "installer/SmallFile.h"
#include "zip_reader/PayloadDigest.h"
#include "zip_reader/ZipDirectory.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <optional>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace install_run
{
namespace
{
constexpr const char* removedSuffix = ".bk-removed-";
constexpr const char* stagingSuffix = ".bk-staging";
constexpr const char* retiredSuffix = ".bk-retired";
constexpr const char* setJournalName = ".bk-set-in-progress";
constexpr std::size_t maxJournalBytes = 1024 * 1024;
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

// Renames within one folder, never replacing the target; empty when done, else why not.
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
        if (somethingAt(to))
            return "something is in the way";
        if (std::rename(fromPath, toPath) == 0)
            return {};
    }
    return describeErrno();
}

juce::String renameText(const juce::File& from, const juce::File& to, const juce::String& problem)
{
    return "cannot rename " + from.getFullPathName() + " to " + to.getFileName() + ": " + problem;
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
        if (!somethingAt(aside) && renameProblem(file, aside).isEmpty())
        {
            target = aside;
            break;
        }
    }
    if (!removeCompletely(target))
        leftBehind.addIfNotAlreadyThere(target.getFullPathName());
}

// The start-up recovery's half of discard(): the rename alone, the deletion left to `toDelete`. A copy that cannot
// be renamed aside is deleted in place at once, as discard() does.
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
            toDelete.push_back(aside);
            return;
        }
    }
    if (!removeCompletely(file))
        leftBehind.addIfNotAlreadyThere(file.getFullPathName());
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
        // The run was asked to stop while it waited.
        stopped,
        // The file system (or the folder's permissions) gives no lock; the run goes on without one, as
        // installers always did there.
        unavailable
    };

    // While it waits for another installer, `progress` says so, and a stop asked for there ends the wait.
    FolderLock(const juce::File& folder, std::chrono::milliseconds wait, Progress* progress = nullptr)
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
                break;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
            {
                failure = errno;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline)
            {
                state = State::busy;
                break;
            }
            if (progress != nullptr && progress->stopRequested)
            {
                state = State::stopped;
                break;
            }
            if (progress != nullptr)
                progress->waitingForFolder = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (progress != nullptr)
            progress->waitingForFolder = false;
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

juce::Result damagedArchive()
{
    return juce::Result::fail("the installer's own copy of the archive is damaged (SHA-256 mismatch); "
                              "download the installer again");
}

bool stopRequested(const Progress* progress)
{
    return progress != nullptr && progress->stopRequested;
}

// The archive's digest, hashed on a thread of its own while the item is unpacked, so that the unpack starts at
// once instead of after a hash of the whole archive; the staged item is swapped in only once the digest
// matches, so nothing is ever put in place from a damaged archive. Each window hashed is dropped from memory.
class DigestCheck
{
public:
    enum class Verdict
    {
        matches,
        differs,
        stopped
    };

    DigestCheck(const Archive& archive, const payload_archive::ArchivePages& pages)
    {
        if (archive.sha256 == nullptr)
            return;
        expected = juce::String(archive.sha256).toLowerCase().toStdString();
        const auto hash = [this, archive, &pages]
        {
            payload_archive::ArchivePages::Batch hashed(pages);
            return payload_digest::sha256Hex(
                archive.data, archive.data != nullptr ? (std::size_t) archive.size : 0, zip_directory::readWindowSize,
                [&hashed](const void* window, std::size_t n) { hashed.release(window, n); }, abandoned);
        };
        try
        {
            actual = std::async(std::launch::async, hash);
        }
        catch (const std::system_error&)
        {
            // No thread to be had: the digest is taken when the verdict is asked for, after the unpack.
            actual = std::async(std::launch::deferred, hash);
        }
    }

    ~DigestCheck()
    {
        abandoned = true;
        if (actual.valid())
            actual.wait();
    }

    DigestCheck(const DigestCheck&) = delete;
    DigestCheck& operator=(const DigestCheck&) = delete;

    // Waits for the digest, unless a stop is asked for meanwhile.
    Verdict verdict(const Progress* progress)
    {
        if (!actual.valid() && expected.empty())
            return Verdict::matches;
        if (actual.valid())
        {
            while (actual.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout)
                if (stopRequested(progress))
                    return Verdict::stopped;
            result = actual.get();
        }
        return result == expected ? Verdict::matches : Verdict::differs;
    }

private:
    std::string expected;
    std::string result;
    std::atomic<bool> abandoned{ false };
    std::future<std::string> actual;
};

// The nearest folder on the way to `folder` that exists already, `folder` itself included.
juce::File nearestExistingFolder(const juce::File& folder)
{
    auto existing = folder;
    while (!existing.isDirectory() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();
    return existing;
}

// Bytes as the file managers show them, in powers of 1000; with `decimals` past the point for GB and below.
juce::String sizeText(std::uint64_t bytes, int decimals)
{
    static constexpr const char* units[] = { "kB", "MB", "GB", "TB", "PB" };
    if (bytes < 1000)
        return juce::String((juce::int64) bytes) + " bytes";
    auto value = (double) bytes / 1000.0;
    int unit = 0;
    for (; value >= 1000.0 && unit < 4; ++unit)
        value /= 1000.0;
    return juce::String(value, decimals) + " " + units[unit];
}

// Every byte of the item is written beside the earlier item, which stays until the swap: the item must fit into
// what is free now. Nothing is written, and no folder is created, when it does not fit.
juce::Result checkSpace(const juce::File& folder, const payload_archive::UnpackedSize& unpacked,
                        std::uint64_t freeBytes)
{
    if (!unpacked.known || unpacked.onDisk <= freeBytes)
        return juce::Result::ok();
    // As many decimals as it takes for the two figures to differ.
    int decimals = 1;
    while (decimals < 3 && sizeText(unpacked.onDisk, decimals) == sizeText(freeBytes, decimals))
        ++decimals;
    return juce::Result::fail("needs " + sizeText(unpacked.onDisk, decimals) + ", " + sizeText(freeBytes, decimals) +
                              " free in " + folder.getFullPathName());
}

// The user is shown the destination folder and the item; the hidden names beside the item ("." + item +
// ".bk-" and a suffix) stay in the full text for stderr.
juce::String withoutHiddenNames(const juce::String& text, const juce::File& folder, const juce::String& itemName)
{
    const auto hiddenStart = folder.getChildFile("." + itemName).getFullPathName() + ".bk-";
    const auto shownItem = folder.getChildFile(itemName).getFullPathName();
    auto shown = text;
    for (int at = shown.indexOf(hiddenStart); at >= 0; at = shown.indexOf(at + shownItem.length(), hiddenStart))
    {
        auto end = at + hiddenStart.length();
        while (end < shown.length() && (juce::CharacterFunctions::isLetterOrDigit(shown[end]) || shown[end] == '-'))
            ++end;
        shown = shown.substring(0, at) + shownItem + shown.substring(end);
    }
    return shown;
}
} // namespace

std::array<Archive, numFormats> embeddedArchives()
{
    // A format the product does not come in has an empty resource in its place: no archive.
    const auto included = product::includedFormats();
    std::array<Archive, numFormats> archives{};
    for (size_t i = 0; i < archives.size(); ++i)
    {
        if (!included[i])
            continue;
        // An archive appended after the executable is mapped here, at the first run, not at start-up.
        const auto payload = embedded_payloads::formatPayload(i);
        archives[i] = Archive{ payload.data, payload.size, payload.sha256 };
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
            lines.add(format_names[(int) i] + ": " + (fullReasons[i].isNotEmpty() ? fullReasons[i] : reasons[i]));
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

juce::File retiredItem(const juce::File& folder, const juce::String& itemName)
{
    return folder.getChildFile("." + itemName + retiredSuffix);
}

juce::File setJournal(const juce::File& folder)
{
    return folder.getChildFile(setJournalName);
}

// The set journal. A run that changes more than one item of a folder (a product of several plug-ins, or an
// item the installed version had and this one does not carry) puts every new item beside the old ones first,
// then writes down what its swap will do before the first rename: one line per item, "replace", "add" or
// "retire", a tab and the name. The earlier copies wait under their backup and retired names until the whole
// swap is on disk and the journal is gone. A run killed with the journal in place is rolled back as a whole
// at the next start, so the folder holds the whole earlier set or the whole new one.
namespace
{
enum class StepKind
{
    replace, // an earlier item is swapped for the new one; the earlier waits under its backup name
    add,     // a new item where none was
    retire   // an earlier item goes without a new one; it waits under its retired name
};

struct SetStep
{
    StepKind kind;
    juce::String name;
};

const char* const stepWords[] = { "replace", "add", "retire" };

bool isPlainName(const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && !name.containsAnyOf("/\n\r\t");
}

juce::String journalText(const std::vector<SetStep>& steps)
{
    juce::String text;
    for (const auto& step : steps)
        text << stepWords[(int) step.kind] << "\t" << step.name << "\n";
    return text;
}

// The steps of a journal; nullopt when it cannot be read.
std::optional<std::vector<SetStep>> readJournal(const juce::File& journal)
{
    const auto bytes = small_file::readRegularFile(journal, maxJournalBytes);
    if (!bytes || !small_file::isValidUtf8(bytes->data(), bytes->size()))
        return std::nullopt;
    std::vector<SetStep> steps;
    for (const auto& line : juce::StringArray::fromLines(juce::String::fromUTF8(bytes->data(), (int) bytes->size())))
    {
        const auto word = line.upToFirstOccurrenceOf("\t", false, false);
        const auto name = line.fromFirstOccurrenceOf("\t", false, false);
        for (int kind = 0; kind < 3; ++kind)
            if (word == stepWords[kind] && isPlainName(name))
                steps.push_back({ (StepKind) kind, name });
    }
    return steps;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const auto written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= (std::size_t) written;
    }
    return true;
}
} // namespace

namespace
{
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
    if (toDelete != nullptr)
        for (const auto& name : namesStartingWith(folder, "." + itemName + removedSuffix))
            toDelete->push_back(folder.getChildFile(name));
    else
        removeEarlierLeftovers(folder, itemName, left);
    putAway(backup);

    juce::Array<juce::File> stillThere{ backup };
    for (const auto& name : namesStartingWith(folder, "." + itemName + stagingSuffix))
    {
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

// Writes the journal whole: a temporary beside it, synced and renamed, then the folder synced. A kill leaves
// no journal or all of it, never one that names part of a name.
juce::Result writeJournal(const juce::File& folder, const std::vector<SetStep>& steps)
{
    const auto journal = setJournal(folder);
    const auto temporary = folder.getChildFile(juce::String(setJournalName) + ".new");
    removeCompletely(temporary);
    const auto text = journalText(steps).toStdString();
    const int fd =
        open(temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return juce::Result::fail("cannot write " + journal.getFullPathName() + ": " + describeErrno());
    const bool written = writeAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    const auto problem = describeErrno();
    if (close(fd) != 0 || !written)
    {
        unlink(temporary.getFullPathName().toRawUTF8());
        return juce::Result::fail("cannot write " + journal.getFullPathName() + ": " + problem);
    }
    if (const auto renamed = renameProblem(temporary, journal); renamed.isNotEmpty())
    {
        unlink(temporary.getFullPathName().toRawUTF8());
        return juce::Result::fail(renameText(temporary, journal, renamed));
    }
    return syncFolder(folder);
}

juce::Result removeJournal(const juce::File& folder)
{
    const auto journal = setJournal(folder);
    if (unlink(journal.getFullPathName().toRawUTF8()) != 0 && errno != ENOENT)
        return juce::Result::fail("cannot remove " + journal.getFullPathName() + ": " + describeErrno());
    return syncFolder(folder);
}

// Undoes a swap's steps, the last first. A step the swap never reached finds nothing to undo, so this serves a
// swap that failed halfway and one that was killed; undoing again after a kill meanwhile is harmless.
juce::Result rollBack(const juce::File& folder, const std::vector<SetStep>& steps, juce::StringArray& left)
{
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
    {
        const auto item = folder.getChildFile(step->name);
        const auto earlier =
            step->kind == StepKind::replace ? backupItem(folder, step->name) : retiredItem(folder, step->name);
        const bool newItemGoes =
            step->kind == StepKind::add || (step->kind == StepKind::replace && somethingAt(earlier));
        if (newItemGoes)
        {
            discard(item, step->name, left);
            if (somethingAt(item))
                return juce::Result::fail("cannot remove the new " + item.getFullPathName());
        }
        if (step->kind != StepKind::add && somethingAt(earlier) && !somethingAt(item))
            if (const auto problem = renameProblem(earlier, item); problem.isNotEmpty())
                return juce::Result::fail(renameText(earlier, item, problem));
    }
    return syncFolder(folder);
}

// The recovery of a folder that may hold a killed swap of several items, before that of each item in `names`
// and in the journal. A copy under a retired name outlives its journal only when the swap was complete: it
// goes. A failure is worded in full and in `shown` for the user.
juce::Result recoverSetWhileLocked(const juce::File& folder, juce::StringArray names, bool lockHeld,
                                   juce::StringArray& left, juce::String* shown = nullptr,
                                   std::vector<juce::File>* toDelete = nullptr)
{
    const auto journal = setJournal(folder);
    removeCompletely(folder.getChildFile(juce::String(setJournalName) + ".new"));
    if (somethingAt(journal))
    {
        const auto failWith = [&](const juce::String& full)
        {
            if (shown != nullptr)
                *shown = "cannot put the earlier plug-ins in " + folder.getFullPathName() + " back in place";
            return juce::Result::fail(full);
        };
        const auto steps = readJournal(journal);
        if (!steps)
            return failWith("cannot read " + journal.getFullPathName());
        if (auto undone = rollBack(folder, *steps, left); undone.failed())
            return failWith(undone.getErrorMessage());
        if (auto removed = removeJournal(folder); removed.failed())
            return failWith(removed.getErrorMessage());
        for (const auto& step : *steps)
            names.addIfNotAlreadyThere(step.name);
    }
    for (const auto& name : names)
    {
        if (toDelete != nullptr)
            setAside(retiredItem(folder, name), name, *toDelete, left);
        else
            discard(retiredItem(folder, name), name, left);
        if (auto recovered = recoverWhileLocked(folder, name, lockHeld, left, shown, toDelete); recovered.failed())
            return recovered;
    }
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

// A failed install leaves no trace: the folders it created on the way go again, as far as they are empty.
void removeCreatedFolders(const juce::File& folder, const juce::File& existing)
{
    for (auto each = folder; each != existing && each.getParentDirectory() != each; each = each.getParentDirectory())
        if (rmdir(each.getFullPathName().toRawUTF8()) != 0)
            return;
}

// The reason for the user, and in full for stderr where the two differ.
struct Failure
{
    juce::String shown;
    juce::String full;
};

juce::Result reported(const Failure& failure, juce::String* fullReason)
{
    if (fullReason != nullptr)
        *fullReason = failure.full.isNotEmpty() ? failure.full : failure.shown;
    return juce::Result::fail(failure.shown);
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

namespace
{
juce::Result recoverFolder(const juce::File& folder, const juce::StringArray& items, juce::StringArray* leftBehind,
                           std::vector<juce::File>* toDelete)
{
    if (!folder.getFullPathName().startsWithChar('/') || !folder.isDirectory())
        return juce::Result::ok();

    // A folder that another installer is writing in holds nothing interrupted: its run owns what is there.
    const FolderLock lock(folder, std::chrono::milliseconds(0));
    if (lock.state == FolderLock::State::busy)
        return juce::Result::ok();

    juce::StringArray left;
    const auto result =
        recoverSetWhileLocked(folder, items, lock.state == FolderLock::State::held, left, nullptr, toDelete);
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
    auto recovery = recoverInterruptedRunsLeavingDeletions(folders, items, included);
    recovery.lines.addArray(deleteSetAside(recovery.setAside));
    return recovery.lines;
}

juce::Result installItem(const juce::File& folder, const juce::String& itemName, Archive archive,
                         juce::StringArray* leftBehind, std::chrono::milliseconds lockWait, Progress* progress,
                         juce::String* fullReason)
{
    return installItems(folder, juce::StringArray(itemName), {}, archive, leftBehind, lockWait, progress, fullReason);
}

juce::Result installItems(const juce::File& folder, const juce::StringArray& items, const juce::StringArray& retired,
                          Archive archive, juce::StringArray* leftBehind, std::chrono::milliseconds lockWait,
                          Progress* progress, juce::String* fullReason)
{
    if (fullReason != nullptr)
        fullReason->clear();
    if (items.isEmpty())
        return reported({ "the installer carries no plug-in of this format", {} }, fullReason);
    if (auto usable = checkFolderPath(folder); usable.failed())
        return reported({ usable.getErrorMessage(), {} }, fullReason);
    if (archive.data == nullptr && archive.sha256 != nullptr)
        return reported({ "the installer's own copy of the archive cannot be read; download the installer again", {} },
                        fullReason);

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
            return reported({ fits.getErrorMessage(), {} }, fullReason);
    }

    DigestCheck digest(archive, pages);
    if (auto created = createFolder(folder); created.failed())
        return reported({ created.getErrorMessage(), {} }, fullReason);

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
    if (leftBehind != nullptr)
        leftBehind->addArray(left);
    if (!failure)
        return juce::Result::ok();
    removeCreatedFolders(folder, existing);
    return reported(*failure, fullReason);
}

juce::Result uninstallItem(const juce::File& folder, const juce::String& itemName, juce::StringArray* leftBehind,
                           std::chrono::milliseconds lockWait, Progress* progress, juce::String* fullReason)
{
    return uninstallItems(folder, juce::StringArray(itemName), leftBehind, lockWait, progress, fullReason);
}

juce::Result uninstallItems(const juce::File& folder, const juce::StringArray& items, juce::StringArray* leftBehind,
                            std::chrono::milliseconds lockWait, Progress* progress, juce::String* fullReason)
{
    if (fullReason != nullptr)
        fullReason->clear();
    if (auto usable = checkFolderPath(folder); usable.failed())
        return reported({ usable.getErrorMessage(), {} }, fullReason);
    if (!folder.isDirectory())
        return juce::Result::ok();

    const FolderLock lock(folder, lockWait, progress);
    if (lock.state == FolderLock::State::busy)
        return reported({ busyFolder(folder).getErrorMessage(), {} }, fullReason);
    if (lock.state == FolderLock::State::stopped)
        return reported({ stoppedReason, {} }, fullReason);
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
            if (auto synced = syncFolder(folder); synced.failed())
                failure = Failure{ synced.getErrorMessage(), {} };
            else if (auto removed = removeJournal(folder); removed.failed())
                failure = Failure{ "cannot write in " + folder.getFullPathName(), removed.getErrorMessage() };
            else
                for (const auto& step : steps)
                    discard(retiredItem(folder, step.name), step.name, left);
        }
    }

    if (leftBehind != nullptr)
        leftBehind->addArray(left);
    return failure ? reported(*failure, fullReason) : juce::Result::ok();
}

Outcome run(Mode mode, const std::array<bool, numFormats>& selected, const std::array<juce::File, numFormats>& folders,
            const std::array<juce::StringArray, numFormats>& items, const std::array<Archive, numFormats>& archives,
            std::chrono::milliseconds lockWait, Progress* progress, const install_record::Keeping* keeping)
{
    Outcome outcome;
    outcome.mode = mode;
    const bool keepsRecord = keeping != nullptr && keeping->file != juce::File();
    auto record =
        keepsRecord ? install_record::read(keeping->file, keeping->productConstant) : install_record::Record{};
    bool recordChanged = false;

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

        // What the installed version put there and this one does not carry goes too.
        const auto recorded = record.itemsIn((int) i, folders[i]);
        juce::String fullReason;
        auto everyItem = items[i];
        everyItem.addArray(recorded);
        everyItem.removeDuplicates(false);
        const auto result =
            mode == Mode::install
                ? installItems(folders[i], items[i], recorded, archives[i], &outcome.leftBehind[i], lockWait, progress,
                               &fullReason)
                : uninstallItems(folders[i], everyItem, &outcome.leftBehind[i], lockWait, progress, &fullReason);
        if (result.wasOk() && keepsRecord)
        {
            if (mode == Mode::install)
                record.formats[i] = install_record::FormatEntry{ folders[i], keeping->version, items[i] };
            else
                record.formats[i].reset();
            recordChanged = true;
        }
        outcome.failed[i] = result.failed();
        if (result.failed())
        {
            outcome.reasons[i] = result.getErrorMessage().isNotEmpty() ? result.getErrorMessage() : "unknown error";
            outcome.fullReasons[i] = fullReason.isNotEmpty() ? fullReason : outcome.reasons[i];
        }
    }
    if (recordChanged && keeping->file.getParentDirectory().isDirectory() &&
        !install_record::write(keeping->file, keeping->productConstant, record))
        std::fprintf(stderr, "bk_installer: cannot write %s; the rows show the versions the plug-ins carry\n",
                     keeping->file.getFullPathName().toRawUTF8());
    return outcome;
}
} // namespace install_run
