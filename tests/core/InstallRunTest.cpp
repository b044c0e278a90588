/*
 * Runs the installer's file operations against throwaway folders and checks what is left on disk:
 * which names a destination holds, and whether its items equal the files an archive was made from
 * or an earlier snapshot. A typical test writes an old item with writeSourceItem, builds a Payload
 * from the same writer under another flavour, calls installItem, uninstallItem, run or a recovery
 * call, and compares snapshots. Interrupted and competing runs are real ones, made in forked
 * children. An Archive points into the bytes of a Payload or MemoryBlock, so that owner has to
 * outlive the call. Tests that alter process-wide state such as the umask, the working directory
 * or stderr put it back themselves.
 */
#include "installer/InstallRun.h"
#include "FileFixtures.h"
#include "TestBuildPaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using fixtures::namesIn;
using fixtures::Snapshot;
using fixtures::TempFolder;

namespace
{
using formats::clap;
using formats::lv2;
using formats::vst2;
using formats::vst3;
// Indexed by format, then by position in that format's list of item names; itemOf reads position
// 0.
const auto productItems = fixtures::itemsNamedAfter("Splintwood3");
// Plain text that lets a test find a spot inside a file's data. It stands verbatim in a zip that
// stores without compression; in a deflated one a search for it may find nothing.
const std::string marker = "--damage-me-here--";

juce::String itemOf(int format)
{
    return productItems[(size_t) format][0];
}

// A payload laid out like the real ones, with modes that differ from what a umask would give.
void writeSourceItem(const juce::File& folder, int format, const std::string& flavour)
{
    // The flavour goes at the very end, behind 2500 * 1024 = 2560000 bytes and the marker, so an
    // old and a new item are told apart by their contents, and a copy that was cut short matches
    // neither.
    const auto binary = fixtures::payloadBytes(2500 * 1024, (juce::uint32) format) + marker + flavour;
    const auto item = folder.getChildFile(itemOf(format));
    // VST3 and LV2 items are folders. The default branch covers VST2 and CLAP, whose item is a
    // single file written directly under the item's name.
    switch (format)
    {
    case vst3:
        fixtures::writeFile(item.getChildFile("Contents/x86_64-linux/Splintwood3.so"), binary, 0755);
        fixtures::writeFile(item.getChildFile("Contents/Resources/moduleinfo.json"),
                            "{ \"Version\": \"3.3.0\", }" + flavour, 0644);
        fixtures::writeFile(item.getChildFile("Contents/Resources/private.dat"), flavour, 0600);
        // Set after the files are written. 0750 differs from the 0755 that the common umask 022
        // gives a new folder, so an install that ignores the archive's folder modes is noticed.
        chmod(item.getChildFile("Contents/Resources").getFullPathName().toRawUTF8(), 0750);
        break;
    case lv2:
        fixtures::writeFile(item.getChildFile("libSplintwood3.so"), binary, 0755);
        for (const auto* ttl : { "ui.ttl", "manifest.ttl", "dsp.ttl" })
            fixtures::writeFile(item.getChildFile(ttl), "@prefix lv2: <x> . " + flavour, 0644);
        break;
    default:
        fixtures::writeFile(item, binary, 0755);
        break;
    }
}

// Keeps an item on disk together with the zip made from it, so that a test can install the zip and
// compare the result with the files it came from. The source folder lives as long as the object,
// which lets item() take its snapshot late.
struct Payload
{
    TempFolder source;
    juce::MemoryBlock zip;

    // Writes the item first and packs it afterwards, since zipWithTool works on the files on disk.
    // With storeOnly the data goes in uncompressed, which the tests that flip the marker rely on.
    Payload(int format, const std::string& flavour = "new", bool storeOnly = false)
    {
        writeSourceItem(source.get(), format, flavour);
        zip = fixtures::zipWithTool(source.get(), itemOf(format), storeOnly);
    }

    // Borrows the zip's bytes without copying them: the Payload has to stay alive, and its zip
    // unchanged, while the Archive is in use. No digest is passed along; tests that want one fill
    // in the third member themselves.
    install_run::Archive archive() const
    {
        return { zip.getData(), zip.getSize() };
    }

    // The state expected after an install. The format has to be the one the object was built with,
    // because the name is looked up again in a source folder that holds just that item.
    Snapshot item(int format) const
    {
        return fixtures::snapshot(source.get().getChildFile(itemOf(format)));
    }
};

// One format's folder, selection or archive; the other formats get none.
std::array<juce::File, numFormats> foldersWith(int format, const juce::File& folder)
{
    // The other entries stay the empty juce::File, which an install rejects as an unknown home
    // folder. Pair this with only() for the same format, so that those entries are not selected.
    std::array<juce::File, numFormats> folders;
    folders[(size_t) format] = folder;
    return folders;
}

std::array<bool, numFormats> only(int format)
{
    // The braces set the other flags to false; a plain declaration would leave them indeterminate.
    std::array<bool, numFormats> selected{};
    selected[(size_t) format] = true;
    return selected;
}

std::array<install_run::Archive, numFormats> archivesWith(int format, install_run::Archive archive)
{
    std::array<install_run::Archive, numFormats> archives{};
    archives[(size_t) format] = archive;
    return archives;
}

install_run::Archive archiveOf(const juce::MemoryBlock& block)
{
    // Borrows like Payload::archive(): the block must outlive the result, and resizing the block
    // would leave the pointer dangling.
    return { block.getData(), block.getSize() };
}

std::string joined(const juce::StringArray& names)
{
    return names.joinIntoString(", ").toStdString();
}
} // namespace

// An install has to replace, not merge. only-in-old.txt is in the earlier bundle but not in the
// archive, so it must vanish, while the neighbour in the same destination keeps its contents.
TEST(InstallRun, ReplacesAnExistingBundleWithExactlyTheArchivesItemAndModes)
{
    TempFolder dest;
    writeSourceItem(dest.get(), vst3, "old");
    fixtures::writeFile(dest / "Splintwood3.vst3/Contents/Resources/only-in-old.txt", "stale");
    fixtures::writeFile(dest / "neighbour.vst3/keep.txt", "someone else's");
    const Payload payload(vst3);

    // Modes come from the archive, not from the umask.
    const auto previousMask = umask(077);
    // Under umask 077 a file merely created with 0755 would end up as 0700, one with 0644 as 0600,
    // and the 0750 folder as 0700. The mode checks below therefore fail unless the modes are set
    // explicitly.
    const auto result = install_run::installItem(dest.get(), itemOf(vst3), payload.archive());
    // The umask belongs to the whole process. It is restored before the ASSERT, which returns from
    // the test on failure and would otherwise leave 077 in force for later tests.
    umask(previousMask);

    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ(fixtures::snapshot(dest / "Splintwood3.vst3"), payload.item(vst3))
        << fixtures::describe(fixtures::snapshot(dest / "Splintwood3.vst3"));
    EXPECT_EQ(fixtures::modeOf(dest / "Splintwood3.vst3/Contents/x86_64-linux/Splintwood3.so"), 0755);
    EXPECT_EQ(fixtures::modeOf(dest / "Splintwood3.vst3/Contents/Resources"), 0750);
    EXPECT_EQ(fixtures::modeOf(dest / "Splintwood3.vst3/Contents/Resources/moduleinfo.json"), 0644);
    EXPECT_EQ(fixtures::modeOf(dest / "Splintwood3.vst3/Contents/Resources/private.dat"), 0600);
    // namesIn lists dot names too, so a staging or backup copy left beside the item would show up
    // here.
    EXPECT_EQ(joined(namesIn(dest.get())), "Splintwood3.vst3, neighbour.vst3");
    EXPECT_EQ(fixtures::readFile(dest / "neighbour.vst3/keep.txt"), "someone else's");
}

TEST(InstallRun, EachFormatInstallsIntoAMissingFolderAndAnItemOfAnotherKindIsReplaced)
{
    TempFolder home;
    // The parents a and b/c are missing as well, so the run has to create more than the last
    // folder of a path. The CLAP folder comes into being earlier, through the file written into it
    // below.
    std::array<juce::File, numFormats> folders{ home / "a/.vst3", home / "b/c/.vst", home / ".clap", home / ".lv2" };
    // Held by pointer so that growth of the vector does not move a Payload; the archives keep
    // addresses into their zips.
    std::vector<std::unique_ptr<Payload>> payloads;
    std::array<install_run::Archive, numFormats> archives;
    for (int format = 0; format < numFormats; ++format)
    {
        payloads.push_back(std::make_unique<Payload>(format));
        archives[(size_t) format] = payloads.back()->archive();
    }
    // A folder where the CLAP file belongs is an earlier item all the same.
    fixtures::writeFile(folders[clap].getChildFile("Splintwood3.clap/inside"), "x");

    const auto outcome =
        install_run::run(install_run::Mode::install, { true, true, true, true }, folders, productItems, archives);

    EXPECT_TRUE(outcome.allSucceeded()) << outcome.failedFormatNames().joinIntoString(",").toStdString();
    for (int format = 0; format < numFormats; ++format)
    {
        const auto folder = folders[(size_t) format];
        EXPECT_EQ(fixtures::snapshot(folder.getChildFile(itemOf(format))), payloads[(size_t) format]->item(format))
            << format;
        EXPECT_EQ(namesIn(folder), juce::StringArray(itemOf(format))) << format;
    }
}

TEST(InstallRun, UninstallRemovesTheSelectedItemsWithoutFollowingLinks)
{
    TempFolder home;
    std::array<juce::File, numFormats> folders{ home / ".vst3", home / ".vst", home / ".clap", home / ".lv2" };
    for (int format = 0; format < numFormats; ++format)
        writeSourceItem(folders[(size_t) format], format, "installed");
    // This data lies outside the four format folders and is reachable through the link made next.
    // A recursive delete that descended through the link would remove it; deleting the link itself
    // leaves it alone.
    fixtures::writeFile(home / "precious/data.txt", "must survive");
    ASSERT_TRUE(
        (home / "precious").createSymbolicLink(folders[vst3].getChildFile("Splintwood3.vst3/Contents/link"), true));
    const auto lv2Before = fixtures::snapshot(folders[lv2]);

    // LV2 is left unselected and must equal its earlier snapshot. Uninstalling needs no archives,
    // hence the empty array.
    const auto outcome =
        install_run::run(install_run::Mode::uninstall, { true, true, true, false }, folders, productItems, {});

    EXPECT_TRUE(outcome.allSucceeded());
    EXPECT_EQ(outcome.mode, install_run::Mode::uninstall);
    for (int format : { vst3, vst2, clap })
        EXPECT_EQ(namesIn(folders[(size_t) format]), juce::StringArray()) << format;
    EXPECT_EQ(fixtures::snapshot(folders[lv2]), lv2Before);
    EXPECT_EQ(fixtures::readFile(home / "precious/data.txt"), "must survive");

    // A missing folder has nothing to remove and is not created for it.
    const auto again = install_run::run(install_run::Mode::uninstall, only(vst3), foldersWith(vst3, home / "nowhere"),
                                        productItems, {});
    EXPECT_TRUE(again.allSucceeded());
    EXPECT_FALSE((home / "nowhere").exists());
}

TEST(InstallRun, NothingSelectedChangesNothing)
{
    TempFolder home;
    std::array<juce::File, numFormats> folders{ home / ".vst3", home / ".vst", home / ".clap", home / ".lv2" };
    writeSourceItem(folders[vst3], vst3, "installed");
    const Payload payload(clap);
    // The snapshot covers the whole home folder, so creating an empty folder for an unselected
    // format would fail the comparison too.
    const auto before = fixtures::snapshot(home.get());

    for (const auto mode : { install_run::Mode::install, install_run::Mode::uninstall })
    {
        // The empty braces select no format. The CLAP archive is sound and present, so it is the
        // selection, not a lack of data, that keeps it from being installed.
        const auto outcome = install_run::run(mode, {}, folders, productItems, archivesWith(clap, payload.archive()));
        EXPECT_TRUE(outcome.allSucceeded());
        EXPECT_EQ(fixtures::snapshot(home.get()), before);
    }
}

// Every case gets a fresh destination with an old item in it and must fail with that destination's
// snapshot unchanged. The loop at the end installs the two undamaged zips, which shows that the
// failures come from the damage and not from the way the archives are built.
TEST(InstallRun, AFailedInstallLeavesTheEarlierItemExactlyAsItWas)
{
    const Payload stored(vst3, "new", true);
    const Payload deflated(vst3);

    // Takes the zip by value, so the original stays intact for the last loop. Flipping 0x20 turns
    // the marker's first '-' (0x2d) into 0x0d, a change in the data that leaves the headers as
    // they were. Needs a stored zip, where the marker stands verbatim.
    const auto flipMarker = [](juce::MemoryBlock zip)
    {
        auto* bytes = static_cast<char*>(zip.getData());
        auto* end = bytes + zip.getSize();
        auto* found = std::search(bytes, end, marker.begin(), marker.end());
        if (found != end)
            *found ^= 0x20;
        return zip;
    };
    const auto flipMiddle = [](juce::MemoryBlock zip)
    {
        static_cast<char*>(zip.getData())[zip.getSize() / 2] ^= 0x01;
        return zip;
    };
    // A byte that starts no UTF-8 sequence after the item's name, in both headers; decoded leniently it is '/'.
    const auto brokenUtf8Name = []
    {
        auto zip = fixtures::zipOfEntries({ { "Splintwood3.vst3~escaped.txt", "1" } });
        const std::string name = "Splintwood3.vst3~";
        auto* bytes = static_cast<char*>(zip.getData());
        auto* end = bytes + zip.getSize();
        // The zip is built with '~' and patched afterwards, in the local header and in the central
        // directory, so both copies of the name agree and no length field changes. The patched
        // index is 17 - 1 = 16. 0xaf is 10101111, and its low six bits, 101111, are 0x2f, the code
        // of '/'.
        for (auto* found = std::search(bytes, end, name.begin(), name.end()); found != end;
             found = std::search(found + 1, end, name.begin(), name.end()))
            found[name.size() - 1] = '\xaf';
        return zip;
    };
    // A zip's directory stands at its end, so cutting off the second half takes away the part that
    // says where the entries are.
    const auto truncated = [](juce::MemoryBlock zip)
    {
        zip.setSize(zip.getSize() / 2);
        return zip;
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock zip;
    };
    // The two escaping entries test different things. "escaped.txt" lacks the item's prefix
    // altogether, while "Splintwood3.vst3/../../escaped.txt" has it and still resolves to a path
    // outside the destination, so a check of the prefix alone would let it through.
    const std::vector<Case> cases{
        // Stored data is not inflated: only the CRC-32 can tell the flipped byte.
        { "flipped byte in stored data", flipMarker(stored.zip) },
        { "flipped byte in deflated data", flipMiddle(deflated.zip) },
        { "truncated archive", truncated(deflated.zip) },
        { "not a zip", juce::MemoryBlock(fixtures::payloadBytes(5000, 3).data(), 5000) },
        { "empty archive", {} },
        { "entry blocked by a folder of the same name",
          fixtures::zipOfEntries(
              { { "Splintwood3.vst3/Contents/a/b", "1" }, { "Splintwood3.vst3/Contents/a", "2" } }) },
        { "entry outside the item",
          fixtures::zipOfEntries({ { "Splintwood3.vst3/Contents/a", "1" }, { "escaped.txt", "2" } }) },
        { "entry climbing out", fixtures::zipOfEntries({ { "Splintwood3.vst3/../../escaped.txt", "1" } }) },
        { "entry name that is not UTF-8", brokenUtf8Name() },
        { "archive of another item", Payload(lv2).zip },
    };

    for (const auto& c : cases)
    {
        TempFolder dest;
        writeSourceItem(dest.get(), vst3, "old");
        const auto before = fixtures::snapshot(dest.get());

        const auto result = install_run::installItem(dest.get(), itemOf(vst3), archiveOf(c.zip));

        EXPECT_TRUE(result.failed()) << c.name;
        EXPECT_EQ(fixtures::snapshot(dest.get()), before) << c.name;
        // From dest, Splintwood3.vst3/../../escaped.txt leads to the parent folder. The file to
        // look for is thus a sibling of the destination, which the snapshot of dest does not
        // cover.
        EXPECT_FALSE(dest.get().getSiblingFile("escaped.txt").exists()) << c.name;
    }

    // The same archives, undamaged, install.
    for (const auto* payload : { &stored, &deflated })
    {
        TempFolder dest;
        writeSourceItem(dest.get(), vst3, "old");
        EXPECT_TRUE(install_run::installItem(dest.get(), itemOf(vst3), payload->archive()).wasOk());
        EXPECT_EQ(fixtures::snapshot(dest / "Splintwood3.vst3"), payload->item(vst3));
    }
}

TEST(InstallRun, ADestinationThatIsAFileOrCannotBeCreatedFailsAndTouchesNothing)
{
    const Payload payload(clap);
    TempFolder home;
    fixtures::writeFile(home / "plain file", "data");
    const auto before = fixtures::snapshot(home.get());

    struct Case
    {
        juce::File folder;
        install_run::Mode mode;
        bool fails;
    };
    // Below a file there is nothing to uninstall, so that uninstall has done its job.
    for (const auto& c : { Case{ home / "plain file", install_run::Mode::install, true },
                           Case{ home / "plain file", install_run::Mode::uninstall, true },
                           Case{ home / "plain file/below", install_run::Mode::install, true },
                           Case{ home / "plain file/below", install_run::Mode::uninstall, false } })
    {
        const auto outcome = install_run::run(c.mode, only(clap), foldersWith(clap, c.folder), productItems,
                                              archivesWith(clap, payload.archive()));
        // The cases share one home folder. Comparing it after each of them shows which case
        // changed something, before the next one runs.
        EXPECT_EQ(outcome.failedFormatNames(), c.fails ? juce::StringArray("CLAP") : juce::StringArray())
            << c.folder.getFullPathName();
        EXPECT_EQ(fixtures::snapshot(home.get()), before);
    }
}

TEST(InstallRun, AnEmptyOrRelativeFolderIsNeverResolved)
{
    const Payload payload(vst2);
    TempFolder workingDirectory;
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // If an empty folder were resolved against the working directory, the item would land in this
    // temporary folder and be seen below. The working directory is process-wide, so it is put back
    // before the expectations and before the temporary folder goes away.
    workingDirectory.get().setAsCurrentWorkingDirectory();

    const auto outcome = install_run::run(
        install_run::Mode::install, { true, true, false, false }, std::array<juce::File, numFormats>{}, productItems,
        { payload.archive(), payload.archive(), install_run::Archive{}, install_run::Archive{} });
    previous.setAsCurrentWorkingDirectory();

    EXPECT_EQ(outcome.failedFormatNames(), juce::StringArray({ "VST3", "VST2" }));
    EXPECT_EQ(namesIn(workingDirectory.get()), juce::StringArray());
    // Joining an empty path and the item name by a slash gives this path, the other place where a
    // wrong resolution could write.
    EXPECT_FALSE(juce::File("/Splintwood3.so").exists());
}

TEST(InstallRun, LeftoversOfAKilledRunAreCleanedUp)
{
    const Payload payload(vst3);
    const Payload corrupt(vst3, "new", true);
    // A copy whose marker gets one bit flipped, so that its data no longer fits the CRC-32. The
    // search result below is dereferenced without a check, which holds as long as the zip is built
    // with storeOnly and so contains the marker verbatim.
    auto damaged = corrupt.zip;
    auto* bytes = static_cast<char*>(damaged.getData());
    *std::search(bytes, bytes + damaged.getSize(), marker.begin(), marker.end()) ^= 0x20;

    // Killed while unpacking: a stale staging item and a stale backup beside the item.
    {
        TempFolder dest;
        writeSourceItem(dest.get(), vst3, "old");
        fixtures::writeFile(install_run::stagingItem(dest.get(), itemOf(vst3)).getChildFile("Contents/half"), "x");
        // The item itself is present here, so the backup is stale and must not win over it.
        // Afterwards the folder holds one name, with the archive's contents.
        fixtures::writeFile(install_run::backupItem(dest.get(), itemOf(vst3)), "older");

        ASSERT_TRUE(install_run::installItem(dest.get(), itemOf(vst3), payload.archive()).wasOk());
        EXPECT_EQ(namesIn(dest.get()), juce::StringArray("Splintwood3.vst3"));
        EXPECT_EQ(fixtures::snapshot(dest / "Splintwood3.vst3"), payload.item(vst3));
    }

    // Killed between the two renames: only the backup holds the earlier item. It is put back, and a failed
    // install then leaves it in place.
    {
        TempFolder dest;
        writeSourceItem(dest.get(), vst3, "old");
        // Taken before the rename. The comparison at the end of the block thus demands that the
        // item is back under its own name and that neither a backup nor a staging copy remains.
        const auto before = fixtures::snapshot(dest.get());
        ASSERT_EQ(std::rename((dest / "Splintwood3.vst3").getFullPathName().toRawUTF8(),
                              install_run::backupItem(dest.get(), itemOf(vst3)).getFullPathName().toRawUTF8()),
                  0);

        EXPECT_TRUE(install_run::installItem(dest.get(), itemOf(vst3), archiveOf(damaged)).failed());
        EXPECT_EQ(fixtures::snapshot(dest.get()), before);
    }

    // An uninstall clears them too.
    {
        TempFolder dest;
        writeSourceItem(dest.get(), vst3, "old");
        // The staging name holds a plain file this time, where the first block had a folder, so
        // clearing has to cope with both kinds.
        fixtures::writeFile(install_run::stagingItem(dest.get(), itemOf(vst3)), "x");
        EXPECT_TRUE(install_run::uninstallItem(dest.get(), itemOf(vst3)).wasOk());
        EXPECT_EQ(namesIn(dest.get()), juce::StringArray());
    }
}

// A destination that is the user's link to a folder on another disk is written through the link: the new
// names are synced in the folder it names, and the link stays a link.
TEST(InstallRun, ADestinationLinkedToAFolderElsewhereIsWrittenThroughTheLink)
{
    const Payload payload(vst3);
    const Payload later(vst3, "later");
    TempFolder home;
    const auto elsewhere = home / "disk/plug-ins";
    ASSERT_TRUE(elsewhere.createDirectory().wasOk());
    const auto dest = home / ".vst3";
    ASSERT_EQ(symlink(elsewhere.getFullPathName().toRawUTF8(), dest.getFullPathName().toRawUTF8()), 0);

    // The first pass installs into an empty folder and the second replaces an item, so both ways
    // go through the link. Listing the linked folder shows that the bundle arrived there and that
    // no hidden name stayed beside it.
    for (const auto* each : { &payload, &later })
    {
        const auto installed = install_run::installItem(dest, itemOf(vst3), each->archive());
        ASSERT_TRUE(installed.wasOk()) << installed.fullReason;
        EXPECT_TRUE(dest.isSymbolicLink());
        EXPECT_EQ(namesIn(elsewhere), juce::StringArray(itemOf(vst3)));
        EXPECT_EQ(fixtures::snapshot(elsewhere.getChildFile(itemOf(vst3))), each->item(vst3));
    }
    EXPECT_TRUE(install_run::uninstallItem(dest, itemOf(vst3)).wasOk());
    EXPECT_EQ(namesIn(elsewhere), juce::StringArray());
}

TEST(InstallRun, OutcomeNamesTheFailedFormats)
{
    TempFolder home;
    const Payload vst3Payload(vst3), lv2Payload(lv2);
    juce::MemoryBlock notAZip("garbage", 7);
    std::array<juce::File, numFormats> folders{ home / ".vst3", home / ".vst", home / ".clap", home / ".lv2" };
    fixtures::writeFile(folders[clap], "a file where the folder should be");

    // The two middle formats fail for different reasons: VST2 has a bad archive, and CLAP has a
    // file where its folder should be. LV2 comes after them and must still be installed, so a
    // failed format does not end the run.
    const auto outcome =
        install_run::run(install_run::Mode::install, { true, true, true, true }, folders, productItems,
                         { vst3Payload.archive(), archiveOf(notAZip), archiveOf(notAZip), lv2Payload.archive() });

    EXPECT_EQ(outcome.mode, install_run::Mode::install);
    EXPECT_FALSE(outcome.allSucceeded());
    EXPECT_EQ(outcome.failedFormatNames(), juce::StringArray({ "VST2", "CLAP" }));
    EXPECT_EQ(fixtures::snapshot(folders[vst3].getChildFile("Splintwood3.vst3")), vst3Payload.item(vst3));
    EXPECT_EQ(fixtures::snapshot(folders[lv2].getChildFile("Splintwood3.lv2")), lv2Payload.item(lv2));
    EXPECT_EQ(namesIn(folders[vst2]), juce::StringArray());
}

namespace
{
// Runs `action` in a child process as the unprivileged user "nobody" and returns its exit status.
int runAsNobody(const std::function<int()>& action)
{
    const pid_t child = fork();
    if (child == 0)
    {
        // The order matters: the groups and the group id can be changed only while the process
        // still has root's rights, so the user id goes last. Setting the real, effective and saved
        // ids together leaves no way back. Status 99 reports a failed switch, so an action must
        // not return 99 itself.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(99);
        // _exit ends the child without running destructors or exit handlers. The child has copies
        // of the test's TempFolder objects, whose clean-up would hit folders the parent still
        // uses.
        _exit(action());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which no normal exit status (0 to 255) can be mistaken
    // for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(InstallRun, AnUnwritableFolderFailsTheFormatAndKeepsTheEarlierItem)
{
    const Payload payload(lv2);
    TempFolder home;
    const auto folder = home / ".lv2";
    writeSourceItem(folder, lv2, "old");
    // The other user has to pass through the home folder to reach .lv2, hence 0755. On .lv2 itself
    // 0555 allows listing and traversing but no creating, renaming or deleting of names. The
    // snapshot follows both calls, so it describes the state the attempt starts from.
    chmod(home.get().getFullPathName().toRawUTF8(), 0755);
    chmod(folder.getFullPathName().toRawUTF8(), 0555);
    const auto before = fixtures::snapshot(home.get());

    const auto attempt = [&]
    {
        const auto outcome = install_run::run(install_run::Mode::install, only(lv2), foldersWith(lv2, folder),
                                              productItems, archivesWith(lv2, payload.archive()));
        // 0 means that the run named LV2 as its one failure, 1 means anything else. The value
        // doubles as an exit status and stays clear of 99.
        return outcome.failedFormatNames() == juce::StringArray("LV2") ? 0 : 1;
    };

    if (geteuid() == 0)
    {
        // Root writes anywhere: the attempt runs as nobody, who can traverse the folder but not write to it.
        const auto status = runAsNobody(attempt);
        if (status == 99)
            GTEST_SKIP() << "cannot switch to the unprivileged user 65534 here";
        EXPECT_EQ(status, 0) << "the install must fail and say so";
    }
    else
    {
        EXPECT_EQ(attempt(), 0);
    }
    EXPECT_EQ(fixtures::snapshot(home.get()), before);
}

namespace
{
// The kind of every path below `root`, not following links: "l" for a link anywhere is what matters here.
bool holdsALink(const juce::File& root)
{
    // A snapshot maps a path to a text describing what is there; a link is recognised by the word
    // in that text.
    for (const auto& [path, value] : fixtures::snapshot(root))
        if (value.find(" link ") != std::string::npos)
            return true;
    return false;
}

// The destination folder, and the earlier bundle in it, handed to the unprivileged user; one folder inside
// stays read-only and owned by someone else, as a bundle once written with sudo.
void makeBundleWithAFolderThatCannotBeEmptied(const TempFolder& base, const juce::File& dest)
{
    writeSourceItem(dest, vst3, "old");
    // Deleting a name needs write permission on the folder that contains it. With 0555 here, the
    // .so inside cannot be removed by the unprivileged user, while the bundle as a whole can still
    // be renamed, because that takes write permission on dest.
    const auto stuck = dest.getChildFile("Splintwood3.vst3/Contents/x86_64-linux");
    chmod(base.get().getFullPathName().toRawUTF8(), 0755);
    if (geteuid() == 0)
    {
        juce::ChildProcess chownTool;
        // An ASSERT in a helper returns from the helper alone: the failure is recorded, but the
        // calling test goes on.
        ASSERT_TRUE(chownTool.start(juce::StringArray{ "chown", "-R", "65534:65534", dest.getFullPathName() }));
        chownTool.waitForProcessToFinish(10000);
        // chown -R has reached this folder too, so it is given back to root. Left with user 65534,
        // it could be made writable again by that user and emptied after all.
        ASSERT_EQ(::chown(stuck.getFullPathName().toRawUTF8(), 0, 0), 0);
    }
    ASSERT_EQ(chmod(stuck.getFullPathName().toRawUTF8(), 0555), 0);
}
} // namespace

TEST(InstallRun, EntriesThatAreNeitherFoldersNorPlainFilesFailTheFormat)
{
    // The bundle's folder has an entry of its own, because some cases below change the mode
    // recorded for the folder and not for the file.
    const auto base = fixtures::zipOfEntries({ { "Splintwood3.vst3/", "" },
                                               { "Splintwood3.vst3/Contents/Resources/moduleinfo.json", "{}" },
                                               { "Splintwood3.vst3/Contents/x86_64-linux/Splintwood3.so", "elf" } });
    const std::string file = "Splintwood3.vst3/Contents/Resources/moduleinfo.json";
    const std::string folder = "Splintwood3.vst3/";

    struct Case
    {
        const char* name;
        std::string entry;
        std::uint32_t mode;
    };
    // The upper digits of a mode are the file type: 0100000 is a plain file, 0040000 a folder,
    // 0120000 a link. 0100644 ^ 0020000 gives 0120644, so a single bit makes the link. The setuid,
    // setgid and sticky cases keep an accepted type and add 04000, 02000 or 01000, and must be
    // refused all the same.
    const std::vector<Case> cases{
        { "one flipped bit turns a file into a link", file, 0100644 ^ 0020000 },
        { "symbolic link", file, 0120777 },
        { "character device", file, 0020644 },
        { "block device", file, 0060644 },
        { "FIFO", file, 0010644 },
        { "socket", file, 0140644 },
        { "setuid file", file, 0104755 },
        { "setgid file", file, 0102755 },
        { "sticky folder", folder, 0041755 },
        { "folder name recorded as a plain file", folder, 0100755 },
    };

    for (const auto& c : cases)
    {
        TempFolder dest;
        writeSourceItem(dest.get(), vst3, "old");
        const auto before = fixtures::snapshot(dest.get());
        const auto zip = fixtures::withUnixMode(base, c.entry, c.mode);

        const auto result = install_run::installItem(dest.get(), itemOf(vst3), archiveOf(zip));

        EXPECT_TRUE(result.failed()) << c.name;
        // Checking the text ties the refusal to the recorded mode. An archive rejected for another
        // reason, such as a damaged header, would fail here.
        EXPECT_TRUE(result.getErrorMessage().contains("not a folder or a plain file"))
            << c.name << ": " << result.getErrorMessage();
        EXPECT_EQ(fixtures::snapshot(dest.get()), before) << c.name;
        EXPECT_FALSE(holdsALink(dest.get())) << c.name;
    }

    // The same entries as a plain file and a folder install with their modes.
    TempFolder dest;
    // The inner call sets the file's mode and the outer one the folder's. 0640 and 0750 differ
    // from the common 0644 and 0755, so falling back to such defaults would show.
    const auto sound = fixtures::withUnixMode(fixtures::withUnixMode(base, file, 0100640), folder, 040750);
    ASSERT_TRUE(install_run::installItem(dest.get(), itemOf(vst3), archiveOf(sound)).wasOk());
    EXPECT_EQ(fixtures::modeOf(dest / file.c_str()), 0640);
    EXPECT_EQ(fixtures::modeOf(dest / "Splintwood3.vst3"), 0750);
}

TEST(InstallRun, EmbeddedArchivesCarryTheDigestOfTheFilesTheBuildEmbedded)
{
    juce::StringArray embeddedFiles;
    // The build supplies the path of a text file that lists the embedded files, one path to a
    // line.
    juce::File(BK_RESOURCE_LIST_FILE).readLines(embeddedFiles);
    const juce::StringArray archiveNames{ "vst3.zip", "vst.zip", "clap.zip", "lv2.zip" };
    const auto archives = install_run::embeddedArchives();

    for (int format = 0; format < numFormats; ++format)
    {
        const auto& archive = archives[(size_t) format];
        // A format left out of the build must have an empty archive. The digest checks do not
        // apply to it, so the loop moves on.
        if (!product::includedFormats()[(size_t) format])
        {
            EXPECT_EQ(archive.size, 0u) << format << ": not included, so not embedded";
            continue;
        }
        ASSERT_NE(archive.sha256, nullptr) << format;
        ASSERT_GT(archive.size, 0u) << format;

        // The digest as coreutils computes it from the file the build embedded.
        juce::String path;
        // Matching by file name finds the path that belongs to this index. If no line matches,
        // path stays empty and the digests below differ, so a missing entry fails the test.
        for (const auto& line : embeddedFiles)
            if (juce::File(line).getFileName() == archiveNames[format])
                path = line;
        juce::ChildProcess sha256sum;
        ASSERT_TRUE(sha256sum.start(juce::StringArray{ "sha256sum", path }));
        // sha256sum prints the digest, then spaces and the path, so cutting at the first space
        // leaves the digest. The comparison is exact: the embedded text has to use lower-case hex,
        // as the tool does.
        const auto fromTool = sha256sum.readAllProcessOutput().upToFirstOccurrenceOf(" ", false, false);
        EXPECT_EQ(juce::String(archive.sha256), fromTool) << archiveNames[format];
    }
}

// The CRC-32 of each entry covers its data only: a flipped byte in a name, a time or a header went unnoticed.
TEST(InstallRun, AFlippedByteAnywhereInAnEmbeddedArchiveFailsBeforeAnythingIsWritten)
{
    // Uses the real embedded archive because it comes with a digest, which a Payload does not. The
    // test therefore rests on a build that includes CLAP.
    const auto embedded = install_run::embeddedArchives()[(size_t) clap];
    const juce::MemoryBlock original(embedded.data, embedded.size);
    const auto lastRecord = fixtures::centralRecords(original).back();

    struct Case
    {
        const char* name;
        std::size_t offset;
    };
    // The offsets follow the zip format. A local header has its time at 10 and the name at 30; a
    // central record has its time at 12 and the external attributes at 38 to 41. Byte 40 is the
    // low byte of the Unix mode, so flipping 0x04 there would turn 0755 into 0751.
    const std::vector<Case> cases{
        { "local header: modification time", 10 },
        { "local header: name", 30 },
        { "data", original.getSize() / 2 },
        { "central directory: external attributes", lastRecord + 40 },
        { "central directory: modification time", lastRecord + 12 },
        { "last byte", original.getSize() - 1 },
    };

    for (const auto& c : cases)
    {
        auto damaged = original;
        static_cast<char*>(damaged.getData())[c.offset] ^= 0x04;
        TempFolder home;
        fixtures::writeFile(home / ".clap/Splintwood3.clap", "earlier copy", 0755);
        const auto before = fixtures::snapshot(home.get());

        // Pairs the damaged bytes with the digest of the undamaged ones. One destination already
        // holds an item and the other does not exist, its parent included, so the digest has to be
        // compared before a folder is created or a file replaced.
        const install_run::Archive archive{ damaged.getData(), damaged.getSize(), embedded.sha256 };
        const auto replaced = install_run::installItem(home / ".clap", itemOf(clap), archive);
        const auto created = install_run::installItem(home / "new/.clap", itemOf(clap), archive);

        EXPECT_TRUE(replaced.getErrorMessage().contains("SHA-256")) << c.name << ": " << replaced.getErrorMessage();
        EXPECT_TRUE(created.failed()) << c.name;
        EXPECT_EQ(fixtures::snapshot(home.get()), before) << c.name << ": nothing written, no folder created";
    }

    // The unchanged archive installs with the same digest, so the failures above are due to the
    // flipped byte.
    TempFolder home;
    EXPECT_TRUE(install_run::installItem(home / ".clap", itemOf(clap), embedded).wasOk());
    EXPECT_TRUE((home / ".clap/Splintwood3.clap").existsAsFile());
}

TEST(InstallRun, AnEarlierItemThatCannotBeDeletedCompletelyNeverBlocksTheItem)
{
    const Payload payload(vst3);
    TempFolder base;
    const auto dest = base / ".vst3";
    makeBundleWithAFolderThatCannotBeEmptied(base, dest);
    const auto folders = foldersWith(vst3, dest);
    const auto archives = archivesWith(vst3, payload.archive());
    // Where the first copy that resists deletion is expected to end up: in dest, under the name
    // .Splintwood3.vst3.bk-removed-1.
    const auto leftover = install_run::removedItem(dest, itemOf(vst3), 1).getFullPathName();

    // Runs in a child under the unprivileged user, because root could empty the read-only folder.
    // The outcome comes back as text: ok or FAILED, followed by the report lines, separated by
    // bars.
    const auto attempt = [&](install_run::Mode mode)
    {
        return fixtures::runInChild(
            [&]
            {
                const auto outcome = install_run::run(mode, only(vst3), folders, productItems, archives);
                return (outcome.allSucceeded() ? "ok" : "FAILED") + std::string(" | ") +
                       outcome.reportLines().joinIntoString(" | ").toStdString();
            },
            60, true);
    };

    const auto first = attempt(install_run::Mode::install);
    if (first.answer == "cannot switch user")
        GTEST_SKIP() << "cannot switch to the unprivileged user 65534 here";
    // A leftover is not a failure. The new item is in place, so the run succeeds and its report
    // merely names the path that stays.
    EXPECT_EQ(first.answer, "ok | VST3: left behind: " + leftover.toStdString());
    EXPECT_EQ(fixtures::snapshot(dest.getChildFile("Splintwood3.vst3")), payload.item(vst3));

    // The leftover stays named, and neither another install nor an uninstall is blocked by it.
    EXPECT_EQ(attempt(install_run::Mode::install).answer, "ok | VST3: left behind: " + leftover.toStdString());
    EXPECT_EQ(fixtures::snapshot(dest.getChildFile("Splintwood3.vst3")), payload.item(vst3));
    // The items written by the two installs can be deleted in full. After the uninstall the
    // original leftover is therefore the one name in the folder, still with number 1.
    EXPECT_EQ(attempt(install_run::Mode::uninstall).answer, "ok | VST3: left behind: " + leftover.toStdString());
    EXPECT_EQ(joined(namesIn(dest)), ".Splintwood3.vst3.bk-removed-1");
}

TEST(InstallRun, AnUninstallThatCannotDeleteEverythingStillTakesTheItemAway)
{
    TempFolder base;
    const auto dest = base / ".vst3";
    makeBundleWithAFolderThatCannotBeEmptied(base, dest);

    const auto child = fixtures::runInChild(
        [&]
        {
            // Calls uninstallItem directly, so the leftover is read from the result's leftBehind
            // and not from the report of a run.
            const auto result = install_run::uninstallItem(dest, itemOf(vst3));
            return (result.wasOk() ? "ok" : result.getErrorMessage().toStdString()) + " | " +
                   result.leftBehind.joinIntoString(" | ").toStdString();
        },
        60, true);
    if (child.answer == "cannot switch user")
        GTEST_SKIP() << "cannot switch to the unprivileged user 65534 here";

    EXPECT_EQ(child.answer, "ok | " + install_run::removedItem(dest, itemOf(vst3), 1).getFullPathName().toStdString());
    EXPECT_FALSE(dest.getChildFile("Splintwood3.vst3").exists()) << "no half-deleted bundle under the item's name";
}

namespace
{
// A bundle of many small files, so that deleting or unpacking it takes long enough to be interrupted.
void writeManyFileBundle(const juce::File& folder, const std::string& flavour)
{
    // 1200 files at 100 to a folder give part0 to part11; file 1199, for instance, is
    // part11/file1199. The number is in the contents as well, so a snapshot notices a missing or a
    // swapped file.
    for (int i = 0; i < 1200; ++i)
        fixtures::writeFile(folder.getChildFile("Splintwood3.vst3/Contents/Resources/part" + juce::String(i / 100) +
                                                "/file" + juce::String(i)),
                            flavour + std::to_string(i));
}

// Runs `action` in a child that is killed after `delay`; returns how long it ran.
void killAfter(const std::function<void()>& action, std::chrono::microseconds delay)
{
    const pid_t child = fork();
    if (child == 0)
    {
        action();
        _exit(0);
    }
    // SIGKILL cannot be caught, so the action gets no chance to tidy up. If it has already
    // finished, the child stays a zombie until waitpid, and the signal cannot hit an unrelated
    // process. Waiting also means that the child no longer writes in the folder once this function
    // returns.
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
}

std::chrono::microseconds timeOf(const std::function<void()>& action)
{
    // A steady clock keeps a change of the system time from distorting the measurement.
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}
} // namespace

// A kill at any moment of an uninstall leaves the whole item or none under its name.
TEST(InstallRun, AKilledUninstallLeavesTheWholeItemOrNone)
{
    TempFolder source;
    writeManyFileBundle(source.get(), "installed");
    const auto whole = fixtures::snapshot(source / "Splintwood3.vst3");

    TempFolder timing;
    writeManyFileBundle(timing.get(), "installed");
    // Times a complete uninstall of an equal bundle first, so that the kills below are spread over
    // the time it takes on this machine.
    const auto duration = timeOf([&] { ASSERT_TRUE(install_run::uninstallItem(timing.get(), itemOf(vst3)).wasOk()); });

    for (int step = 0; step <= 8; ++step)
    {
        TempFolder dest;
        writeManyFileBundle(dest.get(), "installed");
        // Step 0 kills at once and step 8 after the full measured time. With a duration of 40 ms
        // the kills would fall at 0, 5, 10 and so on up to 40 ms.
        killAfter([&] { install_run::uninstallItem(dest.get(), itemOf(vst3)); }, duration * step / 8);

        const auto item = dest / "Splintwood3.vst3";
        // Looked at before recovery runs, since the rule concerns what the kill itself leaves. No
        // item at all is the other permitted result.
        if (item.exists())
        {
            EXPECT_EQ(fixtures::snapshot(item), whole) << "killed at step " << step;
        }

        // What the kill left is cleared at the next start.
        EXPECT_TRUE(install_run::recoverInterruptedRuns(foldersWith(vst3, dest.get()), productItems).isEmpty());
        // At most the item itself may remain; a second name would be a leftover that recovery
        // missed.
        EXPECT_LE(namesIn(dest.get()).size(), 1) << joined(namesIn(dest.get()));
    }
}

// Start-up in two halves: the renames alone make the rows true at once (the earlier item back in place, every other
// copy renamed aside, none deleted), and the deletion that follows, on any thread, leaves the item alone.
TEST(InstallRun, StartUpRecoveryRenamesFirstAndDeletesWhatItSetAsideAfterwards)
{
    TempFolder home;
    std::array<juce::File, numFormats> folders{ home / ".vst3", home / ".vst", home / ".clap", home / ".lv2" };
    const auto vst3Folder = folders[(size_t) vst3], clapFolder = folders[(size_t) clap];
    // VST3 killed between the swap's two renames; CLAP killed while unpacking, beside a complete item, with a copy
    // that an earlier run could not delete.
    writeSourceItem(vst3Folder, vst3, "old");
    const auto earlier = fixtures::snapshot(vst3Folder.getChildFile(itemOf(vst3)));
    // The renames build the interrupted state by hand: the earlier item under the backup name, a
    // complete new one under the staging name, and nothing under the item's own name.
    ASSERT_EQ(std::rename(vst3Folder.getChildFile(itemOf(vst3)).getFullPathName().toRawUTF8(),
                          install_run::backupItem(vst3Folder, itemOf(vst3)).getFullPathName().toRawUTF8()),
              0);
    writeSourceItem(home / "new", vst3, "new");
    ASSERT_EQ(std::rename((home / "new").getChildFile(itemOf(vst3)).getFullPathName().toRawUTF8(),
                          install_run::stagingItem(vst3Folder, itemOf(vst3)).getFullPathName().toRawUTF8()),
              0);
    writeSourceItem(clapFolder, clap, "installed");
    const auto clapItem = fixtures::snapshot(clapFolder.getChildFile(itemOf(clap)));
    fixtures::writeFile(install_run::stagingItem(clapFolder, itemOf(clap)), "half");
    // Number 1 is taken by this copy, so setting the staging copy aside needs a different removed
    // name. Both copies are expected in the list below.
    fixtures::writeFile(install_run::removedItem(clapFolder, itemOf(clap), 1), "left by an earlier run");

    auto recovery = install_run::recoverInterruptedRunsLeavingDeletions(folders, productItems);
    EXPECT_TRUE(recovery.lines.isEmpty()) << joined(recovery.lines);
    // The backup wins over the finished staging copy: an interrupted swap is undone, not
    // completed.
    EXPECT_EQ(fixtures::snapshot(vst3Folder.getChildFile(itemOf(vst3))), earlier);
    EXPECT_EQ(fixtures::snapshot(clapFolder.getChildFile(itemOf(clap))), clapItem);
    // Renamed, not deleted: the new VST3 copy and the two CLAP copies wait under removed names.
    ASSERT_EQ(recovery.setAside.byFormat[(size_t) vst3].size(), 1u);
    ASSERT_EQ(recovery.setAside.byFormat[(size_t) clap].size(), 2u);
    for (int format : { vst3, clap })
        for (const auto& copy : recovery.setAside.byFormat[(size_t) format])
        {
            EXPECT_TRUE(copy.getFileName().startsWith("." + itemOf(format) + ".bk-removed")) << copy.getFullPathName();
            EXPECT_TRUE(copy.exists()) << copy.getFullPathName();
        }
    // VST3 has the restored item and one copy set aside, which makes 2 names; CLAP has its item
    // and two copies, which makes 3. Fewer would mean that something was already deleted.
    EXPECT_EQ(namesIn(vst3Folder).size(), 2) << joined(namesIn(vst3Folder));
    EXPECT_EQ(namesIn(clapFolder).size(), 3) << joined(namesIn(clapFolder));

    // The thread uses recovery by reference, which is valid because join() follows at once.
    // Joining also makes sure that the deletion is over before the folders are listed.
    std::thread deletion([&] { EXPECT_TRUE(install_run::deleteSetAside(recovery.setAside).isEmpty()); });
    deletion.join();
    EXPECT_EQ(namesIn(vst3Folder), juce::StringArray(itemOf(vst3)));
    EXPECT_EQ(namesIn(clapFolder), juce::StringArray(itemOf(clap)));
    EXPECT_EQ(fixtures::snapshot(vst3Folder.getChildFile(itemOf(vst3))), earlier);
    EXPECT_EQ(fixtures::snapshot(clapFolder.getChildFile(itemOf(clap))), clapItem);
}

// A format the product does not come in is never looked at: what a run of another build left in its folder
// stays as it was, while the same leftovers of an included format are cleared.
TEST(InstallRun, StartUpRecoveryLeavesTheFoldersOfFormatsNotIncluded)
{
    TempFolder home;
    std::array<juce::File, numFormats> folders{ home / ".vst3", home / ".vst", home / ".clap", home / ".lv2" };
    std::array<Snapshot, numFormats> before;
    for (int format : { vst3, clap })
    {
        const auto folder = folders[(size_t) format];
        writeSourceItem(folder, format, "old");
        ASSERT_EQ(std::rename(folder.getChildFile(itemOf(format)).getFullPathName().toRawUTF8(),
                              install_run::backupItem(folder, itemOf(format)).getFullPathName().toRawUTF8()),
                  0);
        before[(size_t) format] = fixtures::snapshot(folder);
    }

    // The flags are in format order, so the false one is VST3. Both folders hold just a backup at
    // this point: the CLAP one is renamed back to the item, while the VST3 one has to keep its
    // hidden name.
    EXPECT_TRUE(install_run::recoverInterruptedRuns(folders, productItems, { false, true, true, true }).isEmpty());

    EXPECT_EQ(fixtures::snapshot(folders[(size_t) vst3]), before[(size_t) vst3]);
    EXPECT_EQ(namesIn(folders[(size_t) vst3]),
              juce::StringArray(install_run::backupItem(folders[(size_t) vst3], itemOf(vst3)).getFileName()));
    EXPECT_EQ(namesIn(folders[(size_t) clap]), juce::StringArray(itemOf(clap)));
}

// A kill at any moment of an install, then a start of the installer: the earlier item or the new one is in
// place, whole, and nothing hidden stays beside it.
TEST(InstallRun, AKilledInstallIsRecoveredAtTheNextStart)
{
    const Payload payload(vst3, "new", true);
    TempFolder source;
    writeSourceItem(source.get(), vst3, "old");
    const auto earlier = fixtures::snapshot(source / "Splintwood3.vst3");
    // Points into payload.zip. A forked child has its own copy of this memory at the same address,
    // so the pointer is valid there too.
    const auto archive = payload.archive();

    TempFolder timing;
    writeSourceItem(timing.get(), vst3, "old");
    const auto duration =
        timeOf([&] { ASSERT_TRUE(install_run::installItem(timing.get(), itemOf(vst3), archive).wasOk()); });

    for (int step = 0; step <= 10; ++step)
    {
        TempFolder dest;
        writeSourceItem(dest.get(), vst3, "old");
        killAfter([&] { install_run::installItem(dest.get(), itemOf(vst3), archive); }, duration * step / 10);

        EXPECT_TRUE(install_run::recoverInterruptedRuns(foldersWith(vst3, dest.get()), productItems).isEmpty());
        const auto item = fixtures::snapshot(dest / "Splintwood3.vst3");
        // Either item is right, depending on where the kill fell; a mixture of the two would match
        // neither snapshot. Unlike in the uninstall test, the check comes after recovery, because
        // between the two renames no item stands under its name.
        EXPECT_TRUE(item == earlier || item == payload.item(vst3)) << "killed at step " << step;
        EXPECT_EQ(namesIn(dest.get()), juce::StringArray("Splintwood3.vst3")) << "killed at step " << step;
    }
}

// Killed between the two renames, for every format: the earlier item waits in the backup and a complete new
// copy in the staging name. The start-up recovery puts the earlier item back even where no run follows.
TEST(InstallRun, StartUpRecoveryPutsBackTheEarlierItemOfEveryFormat)
{
    TempFolder home;
    std::array<juce::File, numFormats> folders{ home / ".vst3", home / ".vst", home / ".clap", home / "missing/.lv2" };
    std::array<Snapshot, numFormats> earlier;
    // LV2 is left out because its folder and the parent of that folder do not exist. Recovery has
    // to accept that and create neither.
    for (int format : { vst3, vst2, clap })
    {
        const auto folder = folders[(size_t) format];
        writeSourceItem(folder, format, "old");
        earlier[(size_t) format] = fixtures::snapshot(folder.getChildFile(itemOf(format)));
        // writeSourceItem writes under the item's own name, so the new copy is made in a separate
        // folder and then renamed to the staging name.
        writeSourceItem(home / "new", format, "new");
        ASSERT_EQ(std::rename(folder.getChildFile(itemOf(format)).getFullPathName().toRawUTF8(),
                              install_run::backupItem(folder, itemOf(format)).getFullPathName().toRawUTF8()),
                  0);
        ASSERT_EQ(std::rename((home / "new").getChildFile(itemOf(format)).getFullPathName().toRawUTF8(),
                              install_run::stagingItem(folder, itemOf(format)).getFullPathName().toRawUTF8()),
                  0);
    }

    EXPECT_TRUE(install_run::recoverInterruptedRuns(folders, productItems).isEmpty());

    for (int format : { vst3, vst2, clap })
    {
        const auto folder = folders[(size_t) format];
        EXPECT_EQ(fixtures::snapshot(folder.getChildFile(itemOf(format))), earlier[(size_t) format]) << format;
        EXPECT_EQ(namesIn(folder), juce::StringArray(itemOf(format))) << format;
    }
    EXPECT_FALSE((home / "missing").exists()) << "recovery creates no folder";
}

TEST(InstallRun, EachFailureKeepsItsReason)
{
    TempFolder home;
    const Payload payload(clap);
    fixtures::writeFile(home / "plain file", "data");
    juce::MemoryBlock notAZip("garbage", 7);
    auto damaged = Payload(clap, "new", true).zip;
    auto* bytes = static_cast<char*>(damaged.getData());
    *std::search(bytes, bytes + damaged.getSize(), marker.begin(), marker.end()) ^= 0x20;
    // Gives the third member, so the digest comparison comes into play for this archive and not
    // for the others here.
    const install_run::Archive wrongDigest{ payload.zip.getData(), payload.zip.getSize(),
                                            "0000000000000000000000000000000000000000000000000000000000000000" };

    struct Case
    {
        const char* name;
        juce::File folder;
        install_run::Archive archive;
        juce::String reason;
    };
    // The cases that get past the folder check use folders of their own, so one cannot influence
    // the next. The damaged archive has no digest, which lets it get as far as the CRC-32 check,
    // where the reason can name the entry.
    const std::vector<Case> cases{
        { "destination is a file", home / "plain file", payload.archive(),
          (home / "plain file").getFullPathName() + " is not a folder" },
        { "folder cannot be created", home / "plain file/below", payload.archive(),
          "cannot create " + (home / "plain file/below").getFullPathName() },
        { "no home folder", juce::File(), payload.archive(), "no destination folder: the home folder is unknown" },
        { "not a zip", home / "a", archiveOf(notAZip), "not a zip archive" },
        { "damaged data", home / "b", archiveOf(damaged), "CRC-32 mismatch in Splintwood3.clap" },
        { "digest", home / "c", wrongDigest, "SHA-256 mismatch" },
    };

    for (const auto& c : cases)
    {
        const std::array<juce::File, numFormats> folders{ juce::File(), home / "vst2", c.folder, juce::File() };
        // VST2 gets an unusable archive in every case and comes before CLAP in format order.
        // firstReason() therefore has to be that of VST2, and the reason under test is looked up
        // by its own index.
        const std::array<install_run::Archive, numFormats> archives{ install_run::Archive{}, archiveOf(notAZip),
                                                                     c.archive, install_run::Archive{} };
        const auto outcome =
            install_run::run(install_run::Mode::install, { false, true, true, false }, folders, productItems, archives);
        EXPECT_EQ(outcome.failedFormatNames(), juce::StringArray({ "VST2", "CLAP" })) << c.name;
        EXPECT_TRUE(outcome.reasons[clap].contains(c.reason)) << c.name << ": " << outcome.reasons[clap];
        EXPECT_EQ(outcome.firstReason(), outcome.reasons[vst2]) << c.name;
        EXPECT_EQ(outcome.reportLines(),
                  juce::StringArray("VST2: " + outcome.reasons[vst2], "CLAP: " + outcome.reasons[clap]))
            << c.name;
    }
}

namespace
{
// Forks a child that holds the lock on `folder` that installers take while they write there, until the
// returned guard is destroyed.
struct LockHolder
{
    pid_t child = -1;
    // A pipe whose write end the parent keeps; closing that end tells the child to let go of the
    // lock. Starting at -1 makes the destructor's close() fail harmlessly if the constructor
    // returned early.
    int release[2] = { -1, -1 };

    explicit LockHolder(const juce::File& folder)
    {
        // Carries one byte back from the child, 'y' or 'n', so the constructor does not return
        // before the lock is held or has failed.
        int ready[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        child = fork();
        if (child == 0)
        {
            // A flock lock belongs to the open file description, and this one is opened in the
            // child. The parent's own attempts to lock the folder therefore meet it as they would
            // another installer's. The kernel drops the lock when the child exits.
            const int fd = open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
            const char answer = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void) !write(ready[1], &answer, 1);
            char ignored;
            // The child inherited a write end of the pipe it is about to wait on. Left open, it
            // would keep the read below from ending when the parent closes its own.
            close(release[1]);
            (void) !read(release[0], &ignored, 1); // until the parent closes its end
            _exit(0);
        }
        // With the parent's copy of the write end closed, the read below returns even if the child
        // dies without answering; answer then stays 'n'.
        close(ready[1]);
        close(release[0]);
        char answer = 'n';
        (void) !read(ready[0], &answer, 1);
        close(ready[0]);
        locked = answer == 'y';
    }

    // Waits until the child has gone, so the folder is unlocked as soon as the guard's scope has
    // ended.
    ~LockHolder()
    {
        close(release[1]);
        if (child > 0)
            waitpid(child, nullptr, 0);
    }

    // Tells whether the lock is really held. It stays false when a pipe or the fork failed, so a
    // test should check it before relying on the guard.
    bool locked = false;
};
} // namespace

// Two installers clicked at the same moment over the same folders, again and again, from empty folders and
// from earlier items: they take turns, so every item is afterwards one run's whole item, each run reports
// every format installed, and nothing hidden stays beside the items.
TEST(InstallRun, TwoRunsAtOnceOverTheSameFoldersTakeTurns)
{
    std::array<std::unique_ptr<Payload>, numFormats> first, second;
    std::array<install_run::Archive, numFormats> firstArchives, secondArchives;
    for (int format : { vst3, vst2, clap, lv2 })
    {
        // Two flavours per format, so that an item found afterwards can be traced to the run that
        // wrote it.
        first[(size_t) format] = std::make_unique<Payload>(format, "first");
        second[(size_t) format] = std::make_unique<Payload>(format, "second");
        firstArchives[(size_t) format] = first[(size_t) format]->archive();
        secondArchives[(size_t) format] = second[(size_t) format]->archive();
    }

    for (int round = 0; round < 6; ++round)
    {
        TempFolder home;
        const std::array<juce::File, numFormats> folders{ home / ".vst3", home / ".vst", home / ".clap",
                                                          home / ".lv2" };
        // Odd rounds start from earlier items and even ones from missing folders, which gives
        // three rounds of each in six.
        const bool overEarlierItems = round % 2 == 1;
        if (overEarlierItems)
            for (int format : { vst3, vst2, clap, lv2 })
                writeSourceItem(folders[(size_t) format], format, "earlier");

        // Both children wait on one pipe and start when the parent closes it.
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::array<pid_t, 2> children{};
        for (size_t which = 0; which < children.size(); ++which)
        {
            children[which] = fork();
            if (children[which] == 0)
            {
                // The read below ends once no write end is open any more. Both children close
                // their own, and the parent closes the last one after the second fork, so neither
                // run starts before the other child exists.
                close(start[1]);
                char ignored;
                (void) !read(start[0], &ignored, 1);
                const auto outcome = install_run::run(install_run::Mode::install, { true, true, true, true }, folders,
                                                      productItems, which == 0 ? firstArchives : secondArchives);
                // The exit status has room for one small number, so each failed format sets a bit:
                // VST2 and CLAP would give 2 + 4 = 6. Four formats need at most 15, within the 8
                // bits of a status.
                int failedMask = 0;
                for (int format = 0; format < numFormats; ++format)
                    failedMask |= outcome.failed[(size_t) format] ? 1 << format : 0;
                _exit(failedMask);
            }
        }
        close(start[0]);
        close(start[1]);

        for (const auto child : children)
        {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "failed formats (bits) in round " << round;
        }

        for (int format : { vst3, vst2, clap, lv2 })
        {
            const auto folder = folders[(size_t) format];
            const auto item = fixtures::snapshot(folder.getChildFile(itemOf(format)));
            // Which run comes last is open, so either flavour is accepted, but as a whole: an item
            // with files from both runs would match neither.
            EXPECT_TRUE(item == first[(size_t) format]->item(format) || item == second[(size_t) format]->item(format))
                << format_names[format] << " in round " << round << ":\n"
                << fixtures::describe(item);
            EXPECT_EQ(namesIn(folder), juce::StringArray(itemOf(format))) << joined(namesIn(folder));
        }
    }
}

// While another installer writes into a folder, a run waits for it and then fails that format with a reason,
// leaving the earlier item as it was; a start-up recovery leaves that installer's staging copy to it.
TEST(InstallRun, AFolderThatAnotherInstallerIsWritingInIsLeftToIt)
{
    const Payload payload(vst3);
    TempFolder dest;
    writeSourceItem(dest.get(), vst3, "old");
    // An unfinished staging copy, spelled out by name. It is part of the snapshot, so the calls
    // made while the lock is held have to leave it untouched.
    const auto othersStaging = dest.get().getChildFile("." + itemOf(vst3) + ".bk-staging-1");
    fixtures::writeFile(othersStaging.getChildFile("Contents/half"), "being written");
    const auto before = fixtures::snapshot(dest.get());

    {
        // Lives until the end of this block. The install after the block relies on its destructor
        // having freed the lock.
        const LockHolder other(dest.get());
        ASSERT_TRUE(other.locked);

        // The last argument limits the wait for the lock. The holder does not let go in that time,
        // so the call runs into the limit and fails.
        const auto installed =
            install_run::installItem(dest.get(), itemOf(vst3), payload.archive(), std::chrono::milliseconds(200));
        EXPECT_EQ(installed.getErrorMessage(), "another installer is writing in " + dest.get().getFullPathName() +
                                                   "; try again when it has finished");
        EXPECT_TRUE(install_run::uninstallItem(dest.get(), itemOf(vst3), std::chrono::milliseconds(200)).failed());
        // A folder in use yields no report line: recovery passes over it without calling that a
        // problem.
        EXPECT_TRUE(install_run::recoverInterruptedRuns(foldersWith(vst3, dest.get()), productItems).isEmpty());
        EXPECT_EQ(fixtures::snapshot(dest.get()), before);
    }

    // Once the other installer has gone, its staging copy is a leftover like any other.
    ASSERT_TRUE(install_run::installItem(dest.get(), itemOf(vst3), payload.archive()).wasOk());
    EXPECT_EQ(namesIn(dest.get()), juce::StringArray(itemOf(vst3)));
    EXPECT_EQ(fixtures::snapshot(dest / itemOf(vst3)), payload.item(vst3));
}

// A home folder whose path is not UTF-8 cannot be named through the framework without becoming another path:
// every format fails with a reason that names the encoding, and nothing is made in the home or anywhere else.
TEST(InstallRun, AHomeWhosePathIsNotUtf8FailsEveryFormatWithItsReason)
{
    const Payload payload(clap);
    TempFolder base;
    // The byte 0xff does not occur in valid UTF-8. The folder is made with mkdir() on the raw
    // bytes because a juce::File would not keep this path unchanged.
    const auto homePath = base.get().getFullPathName().toStdString() + "/h\xff";
    ASSERT_EQ(mkdir(homePath.c_str(), 0755), 0);
    const auto entriesIn = [](const std::string& path)
    {
        std::vector<std::string> names;
        // Reads the names as raw bytes, without juce::File in between. A folder that cannot be
        // opened gives an empty list, so the check of homePath alone would not notice that it is
        // gone; the check of the base folder does.
        if (auto* dir = opendir(path.c_str()))
        {
            while (const auto* entry = readdir(dir))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.push_back(entry->d_name);
            closedir(dir);
        }
        return names;
    };

    const fixtures::ScopedHome scopedHome(homePath.c_str());
    const auto home = formats::userHome();
    // An unusable home comes back as the empty juce::File and not as a similar path, so there is
    // no destination to write to.
    EXPECT_EQ(home, juce::File());
    const auto outcome =
        install_run::run(install_run::Mode::install, { true, true, true, true }, formats::defaultFolders(home),
                         productItems, { payload.archive(), payload.archive(), payload.archive(), payload.archive() });

    EXPECT_EQ(outcome.failedFormatNames(), juce::StringArray({ "VST3", "VST2", "CLAP", "LV2" }));
    // The reason spells the bad byte as the four characters \xFF, which keeps the message itself
    // valid text.
    EXPECT_EQ(outcome.firstReason(), "no destination folder: the home folder's path " + base.get().getFullPathName() +
                                         "/h\\xFF is not valid UTF-8");
    EXPECT_EQ(entriesIn(homePath), std::vector<std::string>());
    // A second entry here would be a home folder created under a converted name.
    EXPECT_EQ(entriesIn(base.get().getFullPathName().toStdString()), std::vector<std::string>{ "h\xff" });
}

// The folder lock, as seen by the installer's own calls: this executable's flock stands in for the C library's,
// and fails while failFlockWith holds an errno value (as NFS fails it on a folder, which cannot be opened for
// writing), else passes the call on.
namespace
{
// 0 lets calls through. Atomic, so that flock may read it on whichever thread the installer calls
// it from.
std::atomic<int> failFlockWith{ 0 };

// stderr, sent to a file while it lives.
class CapturedStderr
{
public:
    // saved is initialised after folder and file, following the order of declaration. The flush
    // comes before the redirection, so text that is already buffered goes to the old stderr and is
    // not counted as captured.
    CapturedStderr() : saved(dup(STDERR_FILENO))
    {
        std::fflush(stderr);
        const int fd = open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Redirects the descriptor itself, so output written straight to it is caught as well as
        // output that goes through the stream. fd can be closed afterwards because STDERR_FILENO
        // keeps the file open.
        dup2(fd, STDERR_FILENO);
        close(fd);
    }

    ~CapturedStderr()
    {
        restore();
    }

    // Ends the capture before reading, as restore() flushes the rest into the file. A second call
    // reads the same file again.
    juce::StringArray lines()
    {
        restore();
        juce::StringArray result;
        result.addLines(file.loadFileAsString());
        result.removeEmptyStrings();
        return result;
    }

private:
    void restore()
    {
        // lines() and the destructor both come here, so the second visit must do nothing; saved is
        // -1 by then.
        if (saved < 0)
            return;
        // Flushed while the descriptor still leads to the file; after dup2 the buffered rest would
        // go to the real stderr.
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        saved = -1;
    }

    // Has to stay above file, which is built from it.
    TempFolder folder;
    juce::File file = folder / "stderr.txt";
    int saved;
};
} // namespace

// Defined in the executable, this symbol is found before the C library's when installer code calls
// flock. The exception specification has to agree with the declaration in sys/file.h, which is
// included above.
extern "C" int flock(int fd, int operation) noexcept(true)
{
    if (const int error = failFlockWith.load())
    {
        errno = error;
        return -1;
    }
    // RTLD_NEXT asks for the definition that follows this one, the real flock; an ordinary lookup
    // could find this function again and recurse. The variable is static, so the lookup is made
    // once.
    static const auto real = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
    return real(fd, operation);
}

// Where a folder cannot be locked, a run goes on without the lock, as installers always did there, and says
// so on stderr once for each folder; where it can, it says nothing.
TEST(InstallRun, AFolderThatCannotBeLockedIsWrittenUnlockedWithOneLineOnStderr)
{
    std::array<std::unique_ptr<Payload>, numFormats> payloads;
    std::array<install_run::Archive, numFormats> archives;
    for (int format : { vst3, vst2, clap, lv2 })
    {
        payloads[(size_t) format] = std::make_unique<Payload>(format, "unlocked");
        archives[(size_t) format] = payloads[(size_t) format]->archive();
    }

    // 0 is the control: flock works and no line may appear. The other two are different errno
    // values, and both have to lead to an unlocked run with its cause in the line.
    for (const int error : { 0, EBADF, ENOLCK })
    {
        SCOPED_TRACE(error == 0 ? "flock works" : std::strerror(error));
        TempFolder home;
        const std::array<juce::File, numFormats> folders{ home / ".vst3", home / ".vst", home / ".clap",
                                                          home / ".lv2" };
        // One run with the lock failing as `error` says; what it printed on stderr.
        const auto runWithoutLock = [&](install_run::Mode mode, const std::array<bool, numFormats>& selected)
        {
            // The capture begins before the failure is switched on, and lines() ends it after the
            // failure is off again, so failing locks are confined to this one run.
            CapturedStderr captured;
            failFlockWith = error;
            const auto outcome = install_run::run(mode, selected, folders, productItems, archives);
            failFlockWith = 0;
            EXPECT_EQ(outcome.failedFormatNames(), juce::StringArray());
            return captured.lines();
        };
        const auto installing = runWithoutLock(install_run::Mode::install, { true, true, true, true });
        for (int format : { vst3, vst2, clap, lv2 })
            EXPECT_EQ(fixtures::snapshot(folders[(size_t) format].getChildFile(itemOf(format))),
                      payloads[(size_t) format]->item(format))
                << format_names[format];
        // With a failing lock this run names the VST3 folder again although the install has
        // already done so: the line appears once per folder and run, not once per process.
        const auto uninstalling = runWithoutLock(install_run::Mode::uninstall, { true, false, false, false });
        EXPECT_FALSE(folders[vst3].getChildFile(itemOf(vst3)).exists());

        juce::StringArray expectedInstalling, expectedUninstalling;
        if (error != 0)
        {
            const auto line = [error](const juce::File& folder, const char* doing)
            {
                return "bk_installer: " + folder.getFullPathName() + " cannot be locked (" +
                       juce::String(std::strerror(error)) + "); " + doing +
                       " without a lock, so another installer writing there at the same moment is "
                       "not kept out";
            };
            // The install is expected to give one line per folder in format order, four in all;
            // the uninstall gives one, for the single format it has selected.
            for (const auto& folder : folders)
                expectedInstalling.add(line(folder, "installing"));
            expectedUninstalling.add(line(folders[vst3], "uninstalling"));
        }
        EXPECT_EQ(installing, expectedInstalling);
        EXPECT_EQ(uninstalling, expectedUninstalling);
    }
}
