// A format's several items as one set: the swap under its journal, the record of what was installed where, and
// the rows' state over all items. Renames are seen from inside: this test executable defines renameat2 itself,
// so that a run can be killed (or made to fail) just before any one of its renames.

#include "FileFixtures.h"
#include "installer/InstallRecord.h"
#include "installer/InstallRun.h"
#include "installer/InstalledState.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// The rename that ends the process (kill) or fails with EACCES (fail); 0 for none. Counted from 1 per process.
int renameToStopAt = 0;
bool renameFails = false;
int renamesSoFar = 0;
} // namespace

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    if (renameToStopAt > 0 && ++renamesSoFar == renameToStopAt)
    {
        if (!renameFails)
            _exit(99); // as a kill: nothing of the process runs past this point
        errno = EACCES;
        return -1;
    }
    return (int) syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags);
}

namespace
{
using fixtures::Snapshot;
using fixtures::TempFolder;
using formats::lv2;

const juce::StringArray earlierSet{ "RoomReverb.lv2", "PlateReverb.lv2" };
const juce::StringArray laterSet{ "RoomReverb.lv2", "HallReverb.lv2" };

// A bundle whose content tells which version it is.
std::vector<std::pair<juce::String, std::string>> bundleEntries(const juce::String& item, const std::string& version)
{
    return { { item + "/manifest.ttl", "# " + item.toStdString() + " " + version + "\n" },
             { item + "/" + item.upToLastOccurrenceOf(".", false, false) + ".so",
               fixtures::payloadBytes(40000, (juce::uint32) item.hashCode()) + version } };
}

// An archive of several bundles at its top level, as a maker's suite ships one format, dated as the build's.
juce::MemoryBlock suiteArchive(const juce::StringArray& items, const std::string& version)
{
    juce::ZipFile::Builder builder;
    std::vector<std::string> contents; // alive until the archive is written
    std::vector<std::pair<juce::String, std::string>> entries;
    for (const auto& item : items)
        for (auto& entry : bundleEntries(item, version))
            entries.push_back(std::move(entry));
    for (const auto& [name, content] : entries)
        builder.addEntry(new juce::MemoryInputStream(content.data(), content.size(), true), 6, name,
                         juce::Time(2025, 0, 1, 0, 0, 0, 0, false));
    juce::MemoryOutputStream out;
    builder.writeToStream(out, nullptr);
    return out.getMemoryBlock();
}

// The set as installed by hand: each bundle's files in the folder.
void writeSet(const juce::File& folder, const juce::StringArray& items, const std::string& version)
{
    for (const auto& item : items)
        for (const auto& [name, content] : bundleEntries(item, version))
            fixtures::writeFile(folder.getChildFile(name), content);
}

Snapshot setAsWritten(const juce::StringArray& items, const std::string& version)
{
    const TempFolder folder;
    writeSet(folder.get(), items, version);
    return fixtures::snapshot(folder.get());
}

install_run::Archive archiveOf(const juce::MemoryBlock& block)
{
    return { block.getData(), block.getSize() };
}

std::array<juce::File, numFormats> lv2Folder(const juce::File& folder)
{
    std::array<juce::File, numFormats> folders;
    folders[(size_t) lv2] = folder;
    return folders;
}

std::array<juce::StringArray, numFormats> lv2Items(const juce::StringArray& items)
{
    std::array<juce::StringArray, numFormats> all;
    all[(size_t) lv2] = items;
    return all;
}

std::array<install_run::Archive, numFormats> lv2Archive(const juce::MemoryBlock& zip)
{
    std::array<install_run::Archive, numFormats> archives{};
    archives[(size_t) lv2] = archiveOf(zip);
    return archives;
}

constexpr std::array<bool, numFormats> onlyLv2{ false, false, false, true };

// Runs `action` in a child whose rename number `stopAt` ends it; true when the child was stopped there, false
// when it finished first.
bool stoppedAtRename(int stopAt, const std::function<void()>& action)
{
    const pid_t child = fork();
    if (child == 0)
    {
        renameToStopAt = stopAt;
        renameFails = false;
        renamesSoFar = 0;
        action();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 99;
}

// What a folder holds, whatever the folder's own mode.
Snapshot contentOf(const juce::File& folder)
{
    auto content = fixtures::snapshot(folder);
    content.erase(".");
    return content;
}

std::string describe(const Snapshot& snapshot)
{
    std::string names;
    for (const auto& [path, what] : snapshot)
        names += path + " ";
    return names;
}
} // namespace

// A kill just before each rename of an install (the journal's, every swap's, the backups' on their way out), and
// of an uninstall, then a start that is itself killed at its first rename, then a start: the folder holds the
// whole earlier set or the whole new one, and nothing hidden.
TEST(InstallSet, AKillAtAnyRenameLeavesTheWholeEarlierSetOrTheWholeNewOne)
{
    const auto zip = suiteArchive(laterSet, "2.0.0");
    const auto earlier = setAsWritten(earlierSet, "1.0.0");
    const auto later = setAsWritten(laterSet, "2.0.0");
    auto everyName = earlierSet;
    everyName.addArray(laterSet);
    everyName.removeDuplicates(false);

    struct Case
    {
        const char* name;
        std::function<void(const juce::File&)> action;
        Snapshot after;
    };
    const std::vector<Case> cases{
        { "install",
          [&](const juce::File& folder) { install_run::installItems(folder, laterSet, earlierSet, archiveOf(zip)); },
          later },
        { "uninstall", [&](const juce::File& folder) { install_run::uninstallItems(folder, everyName); },
          setAsWritten({}, "") },
    };
    for (const auto& c : cases)
    {
        bool sawEarlier = false;
        bool sawAfter = false;
        for (int stopAt = 1; stopAt < 40; ++stopAt)
        {
            TempFolder folder;
            writeSet(folder.get(), earlierSet, "1.0.0");
            const bool stopped = stoppedAtRename(stopAt, [&] { c.action(folder.get()); });

            stoppedAtRename(1, [&] { install_run::recoverInterruptedRun(folder.get(), everyName); });
            EXPECT_TRUE(install_run::recoverInterruptedRun(folder.get(), everyName).wasOk());

            const auto now = fixtures::snapshot(folder.get());
            sawEarlier = sawEarlier || now == earlier;
            sawAfter = sawAfter || now == c.after;
            EXPECT_TRUE(now == earlier || now == c.after)
                << c.name << " killed before rename " << stopAt << ": " << describe(now);
            if (!stopped)
            {
                EXPECT_TRUE(now == c.after) << c.name << ": " << describe(now);
                break;
            }
        }
        EXPECT_TRUE(sawEarlier && sawAfter) << c.name << ": the kills came neither before nor after the swap";
    }
}

// A rename that fails halfway through the swap rolls every step back: the earlier set stays, whole.
TEST(InstallSet, ARenameThatFailsHalfwayLeavesTheEarlierSet)
{
    const auto zip = suiteArchive(laterSet, "2.0.0");
    const auto earlier = setAsWritten(earlierSet, "1.0.0");
    int failures = 0;
    for (int failAt = 1; failAt < 40; ++failAt)
    {
        TempFolder folder;
        writeSet(folder.get(), earlierSet, "1.0.0");
        renameToStopAt = failAt;
        renameFails = true;
        renamesSoFar = 0;
        const auto result = install_run::installItems(folder.get(), laterSet, earlierSet, archiveOf(zip));
        const bool reachedTheFailure = renamesSoFar >= failAt;
        renameToStopAt = 0;
        if (!reachedTheFailure)
            break;
        // A failed rename of a copy on its way out is no failure: the copy is deleted where it is.
        if (result.failed())
        {
            ++failures;
            const auto now = fixtures::snapshot(folder.get());
            EXPECT_TRUE(now == earlier) << "rename " << failAt << " failed: " << describe(now);
        }
    }
    EXPECT_GT(failures, 2) << "the failing renames never hit the swap";
}

// One run after another, with the record: an update removes what the earlier version had and this one does
// not carry, the rows read NEEDS UPDATE over an earlier version in a format without readable versions, and an
// uninstall removes every item, the retired ones included.
TEST(InstallSet, TheRecordRetiresWhatTheNewVersionNoLongerCarries)
{
    TempFolder home;
    const auto folder = home / ".lv2";
    const auto recordFile = install_record::recordFileIn(home / "Music/Maker", "Studio_Reverbs");
    ASSERT_TRUE(recordFile.getParentDirectory().createDirectory().wasOk());
    const install_record::Keeping first{ recordFile, "Studio_Reverbs", "1.0.0" };
    const install_record::Keeping second{ recordFile, "Studio_Reverbs", "2.0.0" };
    const auto firstZip = suiteArchive(earlierSet, "1.0.0");
    const auto secondZip = suiteArchive(laterSet, "2.0.0");
    const TempFolder firstSource;
    const TempFolder secondSource;
    writeSet(firstSource.get(), earlierSet, "1.0.0");
    writeSet(secondSource.get(), laterSet, "2.0.0");
    const auto state = [&](const juce::StringArray& items, const char* version)
    {
        return installed_state::detect(lv2, folder, items, version, install_record::read(recordFile, "Studio_Reverbs"))
            .stateText;
    };

    auto outcome = install_run::run(install_run::Mode::install, onlyLv2, lv2Folder(folder), lv2Items(earlierSet),
                                    lv2Archive(firstZip), install_run::defaultLockWait, nullptr, &first);
    ASSERT_TRUE(outcome.allSucceeded()) << outcome.reportLines().joinIntoString("; ");
    EXPECT_TRUE(contentOf(folder) == contentOf(firstSource.get())) << describe(contentOf(folder));
    EXPECT_EQ(state(earlierSet, "1.0.0"), "v1.0.0 INSTALLED");
    EXPECT_EQ(state(laterSet, "2.0.0"), "v1.0.0 NEEDS UPDATE");
    EXPECT_EQ(state(earlierSet, "0.9.0"), "v1.0.0 INSTALLED") << "a later version is no update";

    outcome = install_run::run(install_run::Mode::install, onlyLv2, lv2Folder(folder), lv2Items(laterSet),
                               lv2Archive(secondZip), install_run::defaultLockWait, nullptr, &second);
    ASSERT_TRUE(outcome.allSucceeded()) << outcome.reportLines().joinIntoString("; ");
    EXPECT_TRUE(contentOf(folder) == contentOf(secondSource.get())) << describe(contentOf(folder));
    EXPECT_EQ(state(laterSet, "2.0.0"), "v2.0.0 INSTALLED");
    EXPECT_EQ(install_record::read(recordFile, "Studio_Reverbs").itemsIn(lv2, folder), laterSet);

    // The earlier version's installer again, then an uninstall by the later one: both versions' items go.
    outcome = install_run::run(install_run::Mode::install, onlyLv2, lv2Folder(folder), lv2Items(earlierSet),
                               lv2Archive(firstZip), install_run::defaultLockWait, nullptr, &first);
    ASSERT_TRUE(outcome.allSucceeded());
    EXPECT_EQ(fixtures::namesIn(folder), juce::StringArray({ "PlateReverb.lv2", "RoomReverb.lv2" }));
    writeSet(folder, { "HallReverb.lv2" }, "by hand");
    outcome = install_run::run(install_run::Mode::uninstall, onlyLv2, lv2Folder(folder), lv2Items(laterSet), {},
                               install_run::defaultLockWait, nullptr, &second);
    ASSERT_TRUE(outcome.allSucceeded()) << outcome.reportLines().joinIntoString("; ");
    EXPECT_TRUE(fixtures::namesIn(folder).isEmpty()) << fixtures::namesIn(folder).joinIntoString(", ");
    EXPECT_TRUE(fixtures::namesIn(recordFile.getParentDirectory()).isEmpty())
        << "with nothing installed, no record and nothing beside it";

    // Where no installer of the maker's made the settings folder yet, the install makes it for its record.
    ASSERT_TRUE(recordFile.getParentDirectory().deleteRecursively());
    outcome = install_run::run(install_run::Mode::install, onlyLv2, lv2Folder(folder), lv2Items(laterSet),
                               lv2Archive(secondZip), install_run::defaultLockWait, nullptr, &second);
    ASSERT_TRUE(outcome.allSucceeded());
    EXPECT_EQ(install_record::read(recordFile, "Studio_Reverbs").itemsIn(lv2, folder), laterSet);
    EXPECT_EQ(state(laterSet, "2.0.0"), "v2.0.0 INSTALLED");
    EXPECT_EQ(state(laterSet, "2.1.0"), "v2.0.0 NEEDS UPDATE");
}

// Every file and folder an install writes carries the time of the install, not the archive's.
TEST(InstallSet, InstalledFilesAndFoldersAreDatedAtTheInstall)
{
    const auto zip = suiteArchive(laterSet, "2.0.0");
    TempFolder folder;
    writeSet(folder.get(), earlierSet, "1.0.0");
    const auto before = juce::Time::getCurrentTime().toMilliseconds() / 1000 - 1;
    ASSERT_TRUE(install_run::installItems(folder.get(), laterSet, earlierSet, archiveOf(zip)).wasOk());
    const auto after = juce::Time::getCurrentTime().toMilliseconds() / 1000 + 1;

    int seen = 0;
    for (const auto& item : laterSet)
    {
        juce::Array<juce::File> paths{ folder.get().getChildFile(item) };
        paths.addArray(folder.get().getChildFile(item).findChildFiles(
            juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, true));
        for (const auto& path : paths)
        {
            struct stat info;
            ASSERT_EQ(lstat(path.getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_GE(info.st_mtime, before) << path.getFullPathName();
            EXPECT_LE(info.st_mtime, after) << path.getFullPathName();
            ++seen;
        }
    }
    EXPECT_EQ(seen, 6); // two bundles of two files each
}

// An archive holding an item the set does not name fails before anything is written, and so does a set naming an
// item the archive does not hold.
TEST(InstallSet, ItemsAndArchiveMustAgree)
{
    const auto zip = suiteArchive(laterSet, "2.0.0");
    const auto earlier = setAsWritten(earlierSet, "1.0.0");
    struct Case
    {
        juce::StringArray items;
        const char* reason;
    };
    for (const auto& c : { Case{ { "RoomReverb.lv2" }, "entry outside RoomReverb.lv2: HallReverb.lv2/" },
                           Case{ { "RoomReverb.lv2", "HallReverb.lv2", "Missing.lv2" }, "holds no Missing.lv2" } })
    {
        TempFolder folder;
        writeSet(folder.get(), earlierSet, "1.0.0");
        const auto result = install_run::installItems(folder.get(), c.items, earlierSet, archiveOf(zip));
        EXPECT_TRUE(result.getErrorMessage().contains(c.reason)) << result.getErrorMessage();
        const auto now = fixtures::snapshot(folder.get());
        EXPECT_TRUE(now == earlier) << describe(now);
    }
}

// The progress of a set counts every item's bytes: the last item's count follows the others'.
TEST(InstallSet, ProgressCountsEveryItemOfTheSet)
{
    const auto zip = suiteArchive(laterSet, "2.0.0");
    std::uint64_t bytes = 0;
    for (const auto& item : laterSet)
        for (const auto& [name, content] : bundleEntries(item, "2.0.0"))
            bytes += content.size();
    TempFolder folder;
    install_run::Progress progress;
    ASSERT_TRUE(
        install_run::installItems(folder.get(), laterSet, {}, archiveOf(zip), install_run::defaultLockWait, &progress)
            .wasOk());
    EXPECT_EQ(progress.bytesTotal, bytes);
    EXPECT_EQ(progress.bytesWritten, bytes);
}

// A row over all of a format's items: none there, some there, all there, and the versions the record gives.
TEST(InstallSet, ARowsStateCoversAllItsItems)
{
    const juce::StringArray items{ "A.lv2", "B.lv2" };
    struct Case
    {
        const char* name;
        juce::StringArray present;
        const char* recordedVersion; // null: no record
        const char* text;
    };
    const std::vector<Case> cases{
        { "none", {}, "1.0.0", "NOT INSTALLED" },
        { "one missing, no record", { "A.lv2" }, nullptr, "NEEDS UPDATE" },
        { "one missing, recorded as this version", { "B.lv2" }, "3.10.0", "v3.10.0 NEEDS UPDATE" },
        { "all, no record (installed by hand)", items, nullptr, "INSTALLED" },
        { "all, this version", items, "3.10.0", "v3.10.0 INSTALLED" },
        { "all, an earlier version", items, "3.9.1", "v3.9.1 NEEDS UPDATE" },
        { "all, a later version", items, "3.10.1", "v3.10.1 INSTALLED" },
        { "all, an earlier version with fewer components", items, "3.10", "v3.10 NEEDS UPDATE" },
    };
    for (const auto& c : cases)
    {
        TempFolder folder;
        writeSet(folder.get(), c.present, "x");
        install_record::Record record;
        if (c.recordedVersion != nullptr)
            record.formats[(size_t) lv2] = install_record::FormatEntry{ folder.get(), c.recordedVersion, items };
        const auto state = installed_state::detect(lv2, folder.get(), items, "3.10.0", record);
        EXPECT_EQ(state.stateText, juce::String(c.text)) << c.name;
        EXPECT_EQ(state.present, !c.present.isEmpty()) << c.name;
    }

    // The record speaks only of the folder it names.
    TempFolder folder;
    writeSet(folder.get(), items, "x");
    install_record::Record elsewhere;
    elsewhere.formats[(size_t) lv2] = install_record::FormatEntry{ folder / "other", "1.0.0", items };
    EXPECT_EQ(installed_state::detect(lv2, folder.get(), items, "3.10.0", elsewhere).stateText, "INSTALLED");
}

TEST(InstallSet, VersionsCompareByComponent)
{
    struct Case
    {
        const char* a;
        const char* b;
        int order;
    };
    for (const auto& c : { Case{ "3.10.0", "3.9.1", 1 }, Case{ "3.3.0", "3.3.0", 0 }, Case{ "3.3", "3.3.0", -1 },
                           Case{ "10.0.0", "9.99.99", 1 }, Case{ "1.02.0", "1.2.0", 0 },
                           Case{ "99999999999999999999.0", "99999999999999999998.9", 1 },
                           Case{ "4.0.0-Beta", "3.3.0", 1 }, Case{ "1", "3.3.0", -1 } })
    {
        EXPECT_EQ(install_record::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(install_record::compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

// What is read back is what was written; a file that is not this product's record, or no record, is empty.
TEST(InstallSet, TheRecordReadsBackAndIgnoresWhatIsNotItsOwn)
{
    TempFolder settings;
    const auto file = install_record::recordFileIn(settings / "Music/Maker", "Studio_Reverbs");
    install_record::Record record;
    record.formats[(size_t) formats::clap] = install_record::FormatEntry{ settings / ".clap", "1.0.0", { "A.clap" } };
    // Nothing to record makes no settings folder; something to record makes it.
    EXPECT_TRUE(install_record::write(file, "Studio_Reverbs", {}));
    EXPECT_FALSE(file.getParentDirectory().exists());
    ASSERT_TRUE(install_record::write(file, "Studio_Reverbs", record));
    EXPECT_TRUE(file.existsAsFile());

    record.formats[(size_t) lv2] = install_record::FormatEntry{ settings / ".lv2", "2.0.0", laterSet };
    record.formats[(size_t) formats::vst2] =
        install_record::FormatEntry{ settings / ".vst", "2.0.0", { "Hall.so", "ProM.vst" } };
    ASSERT_TRUE(install_record::write(file, "Studio_Reverbs", record));

    const auto read = install_record::read(file, "Studio_Reverbs");
    for (int format = 0; format < numFormats; ++format)
    {
        ASSERT_EQ(read.formats[(size_t) format].has_value(), record.formats[(size_t) format].has_value()) << format;
        if (!record.formats[(size_t) format])
            continue;
        EXPECT_EQ(read.formats[(size_t) format]->folder, record.formats[(size_t) format]->folder);
        EXPECT_EQ(read.formats[(size_t) format]->version, record.formats[(size_t) format]->version);
        EXPECT_EQ(read.formats[(size_t) format]->items, record.formats[(size_t) format]->items);
    }
    EXPECT_FALSE(install_record::read(file, "Another_Product").formats[(size_t) lv2].has_value());

    for (const std::string& content : { std::string("not JSON"), std::string("[1, 2]"), std::string("{}"),
                                        std::string("{\"product\": \"Studio_Reverbs\", \"formats\": "
                                                    "{\"LV2\": {\"folder\": \"relative\", \"items\": [\"A.lv2\"]}}}") })
    {
        fixtures::writeFile(file, content);
        EXPECT_FALSE(install_record::read(file, "Studio_Reverbs").formats[(size_t) lv2].has_value()) << content;
    }
    EXPECT_FALSE(install_record::read(settings / "missing.json", "Studio_Reverbs").formats[(size_t) lv2].has_value());

    // A killed write's temporary file goes at the next start; a live writer's stays.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    const auto killedWrite = file.getSiblingFile(file.getFileName() + ".new-" + juce::String((int) gone));
    const auto liveWrite = file.getSiblingFile(file.getFileName() + ".new-" + juce::String((int) getppid()));
    fixtures::writeFile(killedWrite, "{");
    fixtures::writeFile(liveWrite, "{");
    install_record::removeLeftoversOfKilledWrites(file);
    EXPECT_FALSE(killedWrite.exists());
    EXPECT_TRUE(liveWrite.exists());
}
