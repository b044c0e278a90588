// What an install fsyncs, seen from inside: this test executable defines fsync itself, so the installer's
// calls reach the recorder below (and then the kernel) instead of the C library's wrapper. The installer syncs
// from several threads at once, so the recorder takes a lock.

#include "FileFixtures.h"
#include "installer/InstallRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{
// One fsync call as it looked when it was made: the path behind the descriptor, and whether the
// item already stood under its real name.
struct Synced
{
    std::string path;
    bool itemInPlace;
};

// Null except while an install is being recorded; the fsync below then only passes the call on to
// the kernel.
std::vector<Synced>* syncLog = nullptr;
std::function<bool()> itemInPlace;
std::mutex syncLogLock;
} // namespace

extern "C" int fsync(int fd)
{
    if (syncLog != nullptr)
    {
        char path[4096];
        // The kernel's link for the descriptor gives the name the file has now, so a sync before
        // the rename is logged under the staging name. readlink adds no terminator and returns -1
        // on failure, hence the explicit length and the empty path.
        const auto length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof(path));
        // Held over the in-place check as well as the append, so the log's order is also the order
        // of the checks.
        const std::lock_guard<std::mutex> hold(syncLogLock);
        syncLog->push_back({ std::string(path, length > 0 ? (size_t) length : 0), itemInPlace && itemInPlace() });
    }
    // A call to fsync here would come back to this function without end; the raw system call still
    // returns -1 and sets errno on failure.
    return (int) syscall(SYS_fsync, fd);
}

TEST(InstallDurability, TheStagedItemIsSyncedBeforeTheSwapAndTheFoldersOnTheWayAfterIt)
{
    const auto zip = fixtures::zipOfEntries(
        { { "Splintwood3.vst3/Contents/x86_64-linux/Splintwood3.so", fixtures::payloadBytes(300000, 5) },
          { "Splintwood3.vst3/Contents/Resources/moduleinfo.json", "{}" } });
    // Paths below the staging item, the empty one being its own top folder: 2 files and 4 folders.
    const std::vector<std::string> staged{ "",
                                           "/Contents",
                                           "/Contents/x86_64-linux",
                                           "/Contents/x86_64-linux/Splintwood3.so",
                                           "/Contents/Resources",
                                           "/Contents/Resources/moduleinfo.json" };

    struct Case
    {
        const char* name;
        juce::String folderBelowHome;
        std::vector<juce::String> alsoSynced; // folders this run created, and the one that held them
    };
    const fixtures::TempFolder home;
    // The order matters: all cases share one home, so the second finds the item the first
    // installed.
    for (const auto& c :
         { Case{ "into an existing folder", ".vst3", {} }, Case{ "over the item just installed", ".vst3", {} },
           Case{ "into folders created on the way", "a/b/.vst3", { "a/b", "a", "" } } })
    {
        SCOPED_TRACE(c.name);
        const auto folder = home / c.folderBelowHome;
        // The third case must find its folder missing, so that the installer creates a, a/b and
        // a/b/.vst3 itself.
        if (c.alsoSynced.empty())
            folder.createDirectory();
        const auto item = folder.getChildFile("Splintwood3.vst3");
        const auto staging = install_run::stagingItem(folder, "Splintwood3.vst3").getFullPathName().toStdString();
        const bool hadItem = item.exists();

        std::vector<Synced> log;
        syncLog = &log;
        itemInPlace = [&] { return item.getChildFile("Contents/Resources/moduleinfo.json").existsAsFile(); };
        const auto result = install_run::installItem(folder, "Splintwood3.vst3", { zip.getData(), zip.getSize() });
        // Cleared before the first assertion: a failed ASSERT returns from the test, and the
        // pointer would outlive the local log.
        syncLog = nullptr;
        itemInPlace = nullptr;
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();

        // Finds the first sync of a path; as records are appended in call order, comparing two
        // iterators compares their times.
        const auto at = [&](const std::string& path)
        { return std::find_if(log.begin(), log.end(), [&](const Synced& s) { return s.path == path; }); };
        const auto folderSync = at(folder.getFullPathName().toStdString());
        ASSERT_NE(folderSync, log.end()) << "the destination folder is never synced";
        EXPECT_TRUE(folderSync->itemInPlace) << "the destination folder is synced before the swap";

        for (const auto& below : staged)
        {
            const auto each = at(staging + below);
            ASSERT_NE(each, log.end()) << staging + below << " is never synced";
            EXPECT_LT(each, folderSync) << staging + below;
            // Over an earlier item the real name holds that one until the swap.
            if (!hadItem)
            {
                EXPECT_FALSE(each->itemInPlace) << staging + below;
            }
        }
        for (const auto& created : c.alsoSynced)
        {
            // The empty name stands for the home, which holds the new folder a.
            const auto path = (created.isEmpty() ? home.get() : home / created).getFullPathName().toStdString();
            EXPECT_NE(at(path), log.end()) << path << " holds a new folder but is never synced";
        }
    }
}
