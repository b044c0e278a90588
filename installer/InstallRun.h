#pragma once

#include "installer/FormatTables.h"
#include "installer/InstallRecord.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

// The one real action: for each selected format, replace (or, under Shift, remove) the product's item in the
// format's destination folder. An earlier item is never lost: a new one is unpacked beside it under a hidden
// name and swapped in only once it is complete and sound. Whatever goes is first renamed aside in one step
// and only then deleted, so a kill at any moment leaves a whole item or none under the item's name, and
// what cannot be deleted (a folder inside written by another user) is left aside and named, never in the way.
// Runs of several installers into one folder take turns: each holds a lock on the folder from its first
// look at what is there to its last rename, so none ever sees or clears another's half-written copy.
namespace install_run
{
// How long a run waits for another installer that is writing into the same folder before that format fails.
constexpr std::chrono::milliseconds defaultLockWait{ 10000 };

enum class Mode
{
    install,
    uninstall
};

// A payload archive in memory, as the executable carries it. An archive with no data and a digest is one the
// executable carries but could not read: its format fails before anything is written.
struct Archive
{
    const void* data = nullptr;
    std::uint64_t size = 0;
    // The archive's SHA-256 in lower-case hex as the build recorded it; when set, the archive must match it
    // before its item is put in place. It is hashed while the item is unpacked beside the earlier one, and a
    // mismatch discards that copy: nothing is ever put in place from a damaged archive. A flipped byte anywhere
    // (names, modes, headers) shows here, while the CRC-32 of each entry covers its data only.
    const char* sha256 = nullptr;
};

// The four archives the executable carries, in format order, each with the digest the build recorded.
std::array<Archive, numFormats> embeddedArchives();

// What a run is doing, shared with the window that shows it: written by the run's thread, read by the
// message thread, which may also ask the run to stop.
struct Progress
{
    // The format being installed or removed; -1 before the first one starts.
    std::atomic<int> format{ -1 };
    // Of the current format's item: the bytes unpacked so far and its unpacked size (0 while not known).
    std::atomic<std::uint64_t> bytesWritten{ 0 };
    std::atomic<std::uint64_t> bytesTotal{ 0 };
    // The run waits for another installer that is writing in the current format's folder.
    std::atomic<bool> waitingForFolder{ false };
    // Set by the window when it closes: the current item is rolled back (or, past its unpacking, finished),
    // and no other format is started.
    std::atomic<bool> stopRequested{ false };
};

// Whether the window asked the run to stop; a run without a window is never asked.
inline bool stopRequested(const Progress* progress)
{
    return progress != nullptr && progress->stopRequested;
}

// The reason of a format that stopped when asked to.
constexpr const char* stoppedReason = "stopped before it was complete";

struct Outcome
{
    Mode mode = Mode::install;
    std::array<bool, numFormats> failed{};
    // Why each failed format failed, for the user ("cannot write /home/u/.vst3/Splintwood3.vst3/...: No space
    // left on device"), empty for the others. A reason names the destination folder or the item, never the
    // hidden names a run uses beside the item.
    std::array<juce::String, numFormats> reasons;
    // The same in full, hidden names included, for stderr.
    std::array<juce::String, numFormats> fullReasons;
    // Hidden copies that could not be deleted, whether or not the format succeeded.
    std::array<juce::StringArray, numFormats> leftBehind;

    bool allSucceeded() const;
    // The names of the formats that failed, in format order ("VST3", "VST2", "CLAP", "LV2").
    juce::StringArray failedFormatNames() const;
    // The reason of the first format that failed; empty when none failed.
    juce::String firstReason() const;
    // One line per reason (in full) and per copy left behind, each starting with the format's name.
    juce::StringArray reportLines() const;
};

// The hidden names beside the item that a run uses while it works; a killed run can leave them behind. The
// staging name carries this process's id.
juce::File stagingItem(const juce::File& folder, const juce::String& itemName);
juce::File backupItem(const juce::File& folder, const juce::String& itemName);
// Where a copy on its way out is renamed before it is deleted; `number` starts at 1.
juce::File removedItem(const juce::File& folder, const juce::String& itemName, int number);
// Where an earlier item waits, while a swap of several items is under way, when the new set does not hold it.
juce::File retiredItem(const juce::File& folder, const juce::String& itemName);
// The journal of a swap of several items in `folder`, there only while the swap is under way.
juce::File setJournal(const juce::File& folder);

// What a run into one format's folder did. `result`'s message is worded for the user; `fullReason` is the same
// in full, hidden names included, for stderr (empty on success). `leftBehind` names the hidden copies that could
// not be deleted, whether or not the run succeeded.
struct ItemRun
{
    juce::Result result = juce::Result::ok();
    juce::String fullReason;
    juce::StringArray leftBehind;

    bool wasOk() const
    {
        return result.wasOk();
    }
    bool failed() const
    {
        return result.failed();
    }
    juce::String getErrorMessage() const
    {
        return result.getErrorMessage();
    }
};

// Puts the archive's item into `folder`, creating the folder if needed. On success the item is exactly the
// archive's; on failure an earlier item is left as it was, and so are the folders on the way. An item that
// does not fit into the free space of the folder's file system fails before anything is written. With
// `progress`, the unpacked size and the bytes written go there, and a stop asked for there abandons the unpack
// (once the item is complete, its swap is finished).
ItemRun installItem(const juce::File& folder, const juce::String& itemName, Archive archive,
                    std::chrono::milliseconds lockWait = defaultLockWait, Progress* progress = nullptr);

// The same for a set: every one of `items` is put in place, and each of `retired` (items an earlier version
// installed) that this set does not hold is removed. After a failure, or a kill at any moment and the start-up
// recovery, the folder holds the whole earlier set or the whole new one.
ItemRun installItems(const juce::File& folder, const juce::StringArray& items, const juce::StringArray& retired,
                     Archive archive, std::chrono::milliseconds lockWait = defaultLockWait,
                     Progress* progress = nullptr);

// Removes the item (links inside it are removed, never followed); ok when it is gone from its name.
ItemRun uninstallItem(const juce::File& folder, const juce::String& itemName,
                      std::chrono::milliseconds lockWait = defaultLockWait, Progress* progress = nullptr);
// The same for a set: all of `items` that are there go, or (after a failure or a kill) none.
ItemRun uninstallItems(const juce::File& folder, const juce::StringArray& items,
                       std::chrono::milliseconds lockWait = defaultLockWait, Progress* progress = nullptr);

// Undoes what a killed run left beside the item: an earlier item waiting in the backup without an item goes
// back in place; a half-unpacked staging copy and a backup beside a complete item are renamed aside and
// deleted with any older copies set aside. Fails only when the item cannot be put back or a hidden name
// stays occupied. Nothing happens where `folder` is not a folder, or where another installer is writing now.
juce::Result recoverInterruptedRun(const juce::File& folder, const juce::String& itemName,
                                   juce::StringArray* leftBehind = nullptr);
// The same for the items of a set, first undoing a swap of several items that was killed under way.
juce::Result recoverInterruptedRun(const juce::File& folder, const juce::StringArray& items,
                                   juce::StringArray* leftBehind = nullptr);

// The recovery for every format the product comes in, as the installer does at start-up before it shows the
// rows; one line per failure or copy left behind, as Outcome::reportLines(). The folders of formats that are
// not included are never looked at.
juce::StringArray recoverInterruptedRuns(const std::array<juce::File, numFormats>& folders,
                                         const std::array<juce::StringArray, numFormats>& items,
                                         const std::array<bool, numFormats>& included = { true, true, true, true });

// The start-up recovery in two halves, so that the window need not wait for a multi-gigabyte deletion: first only
// the renames that make the rows true (an earlier item back in place, every other copy renamed aside), then the
// deletion of the copies set aside, on any thread. A run into one of those folders waits for the deletion.
struct SetAsideCopies
{
    std::array<std::vector<juce::File>, numFormats> byFormat;
    bool empty() const;
};
struct Recovery
{
    juce::StringArray lines; // as recoverInterruptedRuns() gives them
    SetAsideCopies setAside;
};
Recovery recoverInterruptedRunsLeavingDeletions(const std::array<juce::File, numFormats>& folders,
                                                const std::array<juce::StringArray, numFormats>& items,
                                                const std::array<bool, numFormats>& included = { true, true, true,
                                                                                                 true });
// Deletes what the first half set aside; one line for each copy that stays.
juce::StringArray deleteSetAside(const SetAsideCopies& copies);

// Every selected format in format order; the outcome tells which ones failed. With `progress`, the run reports
// what it does there and stops when asked to; it may run on any thread.
// Each format's `items` go as one set. With `keeping`, the items the record lists in a format's folder and this
// installer does not carry are removed by an install, every one the record lists by an uninstall, and the record
// is rewritten for each format done.
Outcome run(Mode mode, const std::array<bool, numFormats>& selected, const std::array<juce::File, numFormats>& folders,
            const std::array<juce::StringArray, numFormats>& items, const std::array<Archive, numFormats>& archives,
            std::chrono::milliseconds lockWait = defaultLockWait, Progress* progress = nullptr,
            const install_record::Keeping* keeping = nullptr);
} // namespace install_run
