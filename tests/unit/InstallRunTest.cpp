/*
 * Installs and removes plug-in items in real temporary folders, one item at a time through
 * installItem and uninstallItem, or across the four formats through run. Tests write an item, zip
 * it, hand the archive to the installer and compare snapshots of the folders. The rule behind most
 * of them is that an install either replaces the whole item or leaves the earlier one as it was,
 * with no staging or backup item beside it. Folders, selections and archives travel in parallel
 * arrays that share one format index.
 */
#include "installer/InstallRun.h"
#include "FileFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using fixtures::Snapshot;
using fixtures::TempFolder;

namespace
{
// These index the per-format arrays, and the brace lists in the tests rely on the same order: {
// true, true, true, false } leaves out LV2. Failed formats are expected in this order too.
constexpr int vst3 = 0, vst2 = 1, clap = 2, lv2 = 3;
const juce::String productName = "Splintwood3";
// Text that can be searched for in an archive stored without compression, so a test can damage
// file data without parsing the zip.
const std::string marker = "--damage-me-here--";

juce::String itemOf(int format)
{
    return product::itemName(productName, format);
}

// A payload laid out like the real ones, with modes that differ from what a umask would give.
void writeSourceItem(const juce::File& folder, int format, const std::string& flavour)
{
    // 2500 * 1024 asks for 2,560,000 bytes; the marker and the flavour follow them, so an "old"
    // and a "new" item differ at least in their last bytes.
    const auto binary = fixtures::payloadBytes(2500 * 1024, (juce::uint32) format) + marker + flavour;
    const auto item = folder.getChildFile(itemOf(format));
    switch (format)
    {
    case vst3:
        fixtures::writeFile(item.getChildFile("Contents/x86_64-linux/Splintwood3.so"), binary, 0755);
        fixtures::writeFile(item.getChildFile("Contents/Resources/moduleinfo.json"),
                            "{ \"Version\": \"3.3.0\", }" + flavour, 0644);
        fixtures::writeFile(item.getChildFile("Contents/Resources/private.dat"), flavour, 0600);
        // Done after the files are written, since the folder must exist first. Under the common
        // umask 022 a new folder gets 0755, so 0750 shows whether folder modes are carried over.
        chmod(item.getChildFile("Contents/Resources").getFullPathName().toRawUTF8(), 0750);
        break;
    case lv2:
        fixtures::writeFile(item.getChildFile("libSplintwood3.so"), binary, 0755);
        for (const auto* ttl : { "ui.ttl", "manifest.ttl", "dsp.ttl" })
            fixtures::writeFile(item.getChildFile(ttl), "@prefix lv2: <x> . " + flavour, 0644);
        break;
    default:
        // VST2 and CLAP are single files, so the item's path is itself the binary, whereas the two
        // cases above build a folder.
        fixtures::writeFile(item, binary, 0755);
        break;
    }
}

// Keeps the source item together with the zip made from it, so a test can compare what was
// installed with what was packed.
struct Payload
{
    TempFolder source;
    juce::MemoryBlock zip;

    Payload(int format, const std::string& flavour = "new", bool storeOnly = false)
    {
        writeSourceItem(source.get(), format, flavour);
        // With storeOnly the data goes into the zip uncompressed, which keeps the marker findable
        // there.
        zip = fixtures::zipWithTool(source.get(), itemOf(format), storeOnly);
    }

    install_run::Archive archive() const
    {
        // Built from a pointer into `zip`, so the payload has to stay alive and unchanged while
        // the archive is in use.
        return { zip.getData(), zip.getSize() };
    }

    Snapshot item(int format) const
    {
        // Read from the source folder at each call, not remembered from the time of packing.
        return fixtures::snapshot(source.get().getChildFile(itemOf(format)));
    }
};

// One format's folder, selection or archive; the other formats get none.
std::array<juce::File, numFormats> foldersWith(int format, const juce::File& folder)
{
    std::array<juce::File, numFormats> folders;
    folders[(size_t) format] = folder;
    return folders;
}

std::array<bool, numFormats> only(int format)
{
    // The braces matter: without them the other entries would hold indeterminate values and
    // formats might count as selected by chance.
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
    return { block.getData(), block.getSize() };
}

// The destination holds only the item: no staging or backup left beside it.
juce::StringArray namesIn(const juce::File& folder)
{
    juce::StringArray names;
    // Hidden names are listed too, since the flags do not exclude them, so a leftover whose name
    // starts with a dot would also be noticed. The search stays at the top level.
    for (const auto& child :
         folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        names.add(child.getFileName());
    // Directory order is not fixed, so the names are sorted. The sort is case-sensitive, which
    // puts "Splintwood3.vst3" before "neighbour.vst3".
    names.sort(false);
    return names;
}

std::string joined(const juce::StringArray& names)
{
    return names.joinIntoString(", ").toStdString();
}
} // namespace

TEST(InstallRun, ReplacesAnExistingBundleWithExactlyTheArchivesItemAndModes)
{
    TempFolder dest;
    writeSourceItem(dest.get(), vst3, "old");
    // The archive has no such file. Unpacking over the old bundle instead of replacing it would
    // leave this one behind and the snapshots would differ.
    fixtures::writeFile(dest / "Splintwood3.vst3/Contents/Resources/only-in-old.txt", "stale");
    fixtures::writeFile(dest / "neighbour.vst3/keep.txt", "someone else's");
    const Payload payload(vst3);

    // Modes come from the archive, not from the umask.
    const auto previousMask = umask(077);
    // With this mask a file created as 0755 would end up 0700, and one created as 0644 would end
    // up 0600, so the modes expected below appear only if they are set explicitly.
    const auto result = install_run::installItem(dest.get(), itemOf(vst3), payload.archive());
    // The mask belongs to the process and is put back before the ASSERT below, which can leave the
    // test early.
    umask(previousMask);

    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ(fixtures::snapshot(dest / "Splintwood3.vst3"), payload.item(vst3))
        << fixtures::describe(fixtures::snapshot(dest / "Splintwood3.vst3"));
    EXPECT_EQ(fixtures::modeOf(dest / "Splintwood3.vst3/Contents/x86_64-linux/Splintwood3.so"), 0755);
    EXPECT_EQ(fixtures::modeOf(dest / "Splintwood3.vst3/Contents/Resources"), 0750);
    EXPECT_EQ(fixtures::modeOf(dest / "Splintwood3.vst3/Contents/Resources/moduleinfo.json"), 0644);
    EXPECT_EQ(fixtures::modeOf(dest / "Splintwood3.vst3/Contents/Resources/private.dat"), 0600);
    EXPECT_EQ(joined(namesIn(dest.get())), "Splintwood3.vst3, neighbour.vst3");
    EXPECT_EQ(fixtures::readFile(dest / "neighbour.vst3/keep.txt"), "someone else's");
}

TEST(InstallRun, EachFormatInstallsIntoAMissingFolderAndAnItemOfAnotherKindIsReplaced)
{
    TempFolder home;
    // The first two folders lack their parents as well: for "b/c/.vst" three levels have to be
    // created.
    std::array<juce::File, numFormats> folders{ home / "a/.vst3", home / "b/c/.vst", home / ".clap", home / ".lv2" };
    // Held by pointer so that a payload stays where it is while the vector grows, as the archives
    // are built from memory the payloads own.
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
        install_run::run(install_run::Mode::install, { true, true, true, true }, folders, productName, archives);

    EXPECT_TRUE(outcome.allSucceeded()) << outcome.failedFormatNames().joinIntoString(",").toStdString();
    for (int format = 0; format < numFormats; ++format)
    {
        const auto folder = folders[(size_t) format];
        EXPECT_EQ(fixtures::snapshot(folder.getChildFile(itemOf(format))), payloads[(size_t) format]->item(format))
            << format;
        // The exact list of names also proves that no staging or backup item is left in the
        // folder.
        EXPECT_EQ(namesIn(folder), juce::StringArray(itemOf(format))) << format;
    }
}

TEST(InstallRun, UninstallRemovesTheSelectedItemsWithoutFollowingLinks)
{
    TempFolder home;
    std::array<juce::File, numFormats> folders{ home / ".vst3", home / ".vst", home / ".clap", home / ".lv2" };
    for (int format = 0; format < numFormats; ++format)
        writeSourceItem(folders[(size_t) format], format, "installed");
    fixtures::writeFile(home / "precious/data.txt", "must survive");
    // The link sits inside the bundle to be removed. A recursive delete that followed it would
    // empty the "precious" folder.
    ASSERT_TRUE(
        (home / "precious").createSymbolicLink(folders[vst3].getChildFile("Splintwood3.vst3/Contents/link"), true));
    // LV2 is the one format not selected below, so its folder must come through unchanged.
    const auto lv2Before = fixtures::snapshot(folders[lv2]);

    const auto outcome =
        install_run::run(install_run::Mode::uninstall, { true, true, true, false }, folders, productName, {});

    EXPECT_TRUE(outcome.allSucceeded());
    EXPECT_EQ(outcome.mode, install_run::Mode::uninstall);
    for (int format : { vst3, vst2, clap })
        EXPECT_EQ(namesIn(folders[(size_t) format]), juce::StringArray()) << format;
    EXPECT_EQ(fixtures::snapshot(folders[lv2]), lv2Before);
    EXPECT_EQ(fixtures::readFile(home / "precious/data.txt"), "must survive");

    // A missing folder has nothing to remove and is not created for it.
    const auto again = install_run::run(install_run::Mode::uninstall, only(vst3), foldersWith(vst3, home / "nowhere"),
                                        productName, {});
    EXPECT_TRUE(again.allSucceeded());
    EXPECT_FALSE((home / "nowhere").exists());
}

TEST(InstallRun, NothingSelectedChangesNothing)
{
    TempFolder home;
    std::array<juce::File, numFormats> folders{ home / ".vst3", home / ".vst", home / ".clap", home / ".lv2" };
    writeSourceItem(folders[vst3], vst3, "installed");
    const Payload payload(clap);
    const auto before = fixtures::snapshot(home.get());

    for (const auto mode : { install_run::Mode::install, install_run::Mode::uninstall })
    {
        // The empty braces select nothing, although CLAP has a usable archive and VST3 an
        // installed item. Such a run still counts as having run, and with no failure in it, as
        // succeeded.
        const auto outcome = install_run::run(mode, {}, folders, productName, archivesWith(clap, payload.archive()));
        EXPECT_TRUE(outcome.hasRun);
        EXPECT_TRUE(outcome.allSucceeded());
        EXPECT_EQ(fixtures::snapshot(home.get()), before);
    }
}

TEST(InstallRun, AFailedInstallLeavesTheEarlierItemExactlyAsItWas)
{
    // Two ways of packing the same kind of item: stored data lets the marker be found and damaged,
    // deflated data has to pass through decompression.
    const Payload stored(vst3, "new", true);
    const Payload deflated(vst3);

    // The damaging helpers take the block by value and return the changed copy, so `stored` and
    // `deflated` remain intact for the check at the end of the test.
    const auto flipMarker = [](juce::MemoryBlock zip)
    {
        auto* bytes = static_cast<char*>(zip.getData());
        auto* end = bytes + zip.getSize();
        auto* found = std::search(bytes, end, marker.begin(), marker.end());
        // Flips one bit of the marker's first character: '-' is 0x2D and becomes 0x0D. The length
        // is unchanged, so the zip's structure still fits. If the marker were not found, the zip
        // would stay whole and its case would fail the test.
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
        // The '~' holds the place of the bad byte. Swapping one byte for another keeps the name's
        // length, so the lengths and offsets recorded in the zip stay right.
        const std::string name = "Splintwood3.vst3~";
        auto* bytes = static_cast<char*>(zip.getData());
        auto* end = bytes + zip.getSize();
        // A zip names an entry in its local header and again in the central directory, so the
        // search goes on from found + 1 until both are changed. 0xAF without its top bit is 0x2F,
        // the '/', and the name would then appear to lie inside the item.
        for (auto* found = std::search(bytes, end, name.begin(), name.end()); found != end;
             found = std::search(found + 1, end, name.begin(), name.end()))
            found[name.size() - 1] = '\xaf';
        return zip;
    };
    const auto truncated = [](juce::MemoryBlock zip)
    {
        // The central directory stands at the end of a zip, so cutting off the second half removes
        // the list of entries.
        zip.setSize(zip.getSize() / 2);
        return zip;
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock zip;
    };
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
        // A new destination for each case, so that what one archive does cannot influence the
        // next.
        TempFolder dest;
        writeSourceItem(dest.get(), vst3, "old");
        const auto before = fixtures::snapshot(dest.get());

        const auto result = install_run::installItem(dest.get(), itemOf(vst3), archiveOf(c.zip));

        EXPECT_TRUE(result.failed()) << c.name;
        // Covers the whole destination, so it catches a leftover staging item or a stray
        // "escaped.txt" there as well as a change to the old bundle.
        EXPECT_EQ(fixtures::snapshot(dest.get()), before) << c.name;
        // Aimed at "Splintwood3.vst3/../../escaped.txt": the first ".." leads from the item to the
        // destination, the second to its parent, where the file would land beside the destination.
        // The snapshot does not reach that far.
        EXPECT_FALSE(dest.get().getSiblingFile("escaped.txt").exists()) << c.name;
    }

    // The same archives, undamaged, install.
    for (const auto* payload : { &stored, &deflated })
    {
        // The counterpart to the loop above, which would also pass if installItem refused whatever
        // it was given.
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
    // This one file serves both as the destination itself and as the parent of a destination that
    // cannot be created.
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
        const auto outcome = install_run::run(c.mode, only(clap), foldersWith(clap, c.folder), productName,
                                              archivesWith(clap, payload.archive()));
        EXPECT_EQ(outcome.failedFormatNames(), c.fails ? juce::StringArray("CLAP") : juce::StringArray())
            << c.folder.getFullPathName();
        // Taken of `home`, one level above, so it also shows that the plain file was not replaced
        // by a folder.
        EXPECT_EQ(fixtures::snapshot(home.get()), before);
    }
}

TEST(InstallRun, AnEmptyOrRelativeFolderIsNeverResolved)
{
    const Payload payload(vst2);
    TempFolder workingDirectory;
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // Run from an empty folder, so an item resolved against the working directory would turn up
    // there.
    workingDirectory.get().setAsCurrentWorkingDirectory();

    // Default-constructed files have an empty path. Both selected formats get a valid archive, so
    // the folder is the only reason left for them to fail.
    const auto outcome = install_run::run(
        install_run::Mode::install, { true, true, false, false }, std::array<juce::File, numFormats>{}, productName,
        { payload.archive(), payload.archive(), install_run::Archive{}, install_run::Archive{} });
    // The working directory is shared by the whole process, so it is put back before the checks
    // and before the temporary folder goes away.
    previous.setAsCurrentWorkingDirectory();

    EXPECT_EQ(outcome.failedFormatNames(), juce::StringArray({ "VST3", "VST2" }));
    EXPECT_EQ(namesIn(workingDirectory.get()), juce::StringArray());
    // An empty folder joined to the VST2 item's name with a slash would give this path at the
    // root.
    EXPECT_FALSE(juce::File("/Splintwood3.so").exists());
}

TEST(InstallRun, LeftoversOfAKilledRunAreCleanedUp)
{
    const Payload payload(vst3);
    // Packed without compression because the dereference below relies on the marker being found in
    // the zip.
    const Payload corrupt(vst3, "new", true);
    auto damaged = corrupt.zip;
    auto* bytes = static_cast<char*>(damaged.getData());
    *std::search(bytes, bytes + damaged.getSize(), marker.begin(), marker.end()) ^= 0x20;

    // Killed while unpacking: a stale staging item and a stale backup beside the item.
    {
        TempFolder dest;
        writeSourceItem(dest.get(), vst3, "old");
        // The leftovers differ in kind: the staging item is a half-filled folder, the backup a
        // plain file. Both have to go, although the item itself is a folder.
        fixtures::writeFile(install_run::stagingItem(dest.get(), itemOf(vst3)).getChildFile("Contents/half"), "x");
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
        // Taken before the rename, so it describes the old item under its proper name, the state
        // expected at the end.
        const auto before = fixtures::snapshot(dest.get());
        ASSERT_EQ(std::rename((dest / "Splintwood3.vst3").getFullPathName().toRawUTF8(),
                              install_run::backupItem(dest.get(), itemOf(vst3)).getFullPathName().toRawUTF8()),
                  0);

        // The damaged archive makes the install fail, so the old item can be back under its own
        // name only if the backup was restored.
        EXPECT_TRUE(install_run::installItem(dest.get(), itemOf(vst3), archiveOf(damaged)).failed());
        EXPECT_EQ(fixtures::snapshot(dest.get()), before);
    }

    // An uninstall clears them too.
    {
        TempFolder dest;
        writeSourceItem(dest.get(), vst3, "old");
        fixtures::writeFile(install_run::stagingItem(dest.get(), itemOf(vst3)), "x");
        EXPECT_TRUE(install_run::uninstallItem(dest.get(), itemOf(vst3)).wasOk());
        EXPECT_EQ(namesIn(dest.get()), juce::StringArray());
    }
}

TEST(InstallRun, OutcomeNamesTheFailedFormats)
{
    TempFolder home;
    const Payload vst3Payload(vst3), lv2Payload(lv2);
    // Seven bytes that form no zip, used for both formats that are to fail.
    juce::MemoryBlock notAZip("garbage", 7);
    std::array<juce::File, numFormats> folders{ home / ".vst3", home / ".vst", home / ".clap", home / ".lv2" };
    // CLAP has two reasons to fail, this file and the bad archive, while VST2 fails by its archive
    // alone.
    fixtures::writeFile(folders[clap], "a file where the folder should be");

    const auto outcome =
        install_run::run(install_run::Mode::install, { true, true, true, true }, folders, productName,
                         { vst3Payload.archive(), archiveOf(notAZip), archiveOf(notAZip), lv2Payload.archive() });

    EXPECT_EQ(outcome.mode, install_run::Mode::install);
    EXPECT_FALSE(outcome.allSucceeded());
    EXPECT_EQ(outcome.failedFormatNames(), juce::StringArray({ "VST2", "CLAP" }));
    EXPECT_EQ(fixtures::snapshot(folders[vst3].getChildFile("Splintwood3.vst3")), vst3Payload.item(vst3));
    // LV2 comes after the two failing formats, so its item shows that a failure does not end the
    // run.
    EXPECT_EQ(fixtures::snapshot(folders[lv2].getChildFile("Splintwood3.lv2")), lv2Payload.item(lv2));
    EXPECT_EQ(namesIn(folders[vst2]), juce::StringArray());
}

namespace
{
// Runs `action` in a child process as the unprivileged user "nobody" and returns its exit status.
int runAsNobody(const std::function<int()>& action)
{
    // The child is a separate process, so the rights it gives up are not lost to the test runner.
    const pid_t child = fork();
    if (child == 0)
    {
        // The user id has to go last: once root is given up, changing the groups would be refused.
        // Real, effective and saved ids are set together so that none keeps the old rights. Status
        // 99 is reserved for a failed switch.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(99);
        // _exit ends the child at once. It does not go back into the test runner, and the child's
        // copies of the temporary folders are not destroyed, which would touch files the parent
        // still uses.
        _exit(action());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which no exit status can equal, as those run from 0 to
    // 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(InstallRun, AnUnwritableFolderFailsTheFormatAndKeepsTheEarlierItem)
{
    const Payload payload(lv2);
    TempFolder home;
    const auto folder = home / ".lv2";
    writeSourceItem(folder, lv2, "old");
    // Another user needs the execute bit on `home` to get to the folder inside it.
    chmod(home.get().getFullPathName().toRawUTF8(), 0755);
    // 0555 takes the write bit from the owner as well, so the attempt also fails when the tests
    // run as an ordinary user.
    chmod(folder.getFullPathName().toRawUTF8(), 0555);
    const auto before = fixtures::snapshot(home.get());

    const auto attempt = [&]
    {
        const auto outcome = install_run::run(install_run::Mode::install, only(lv2), foldersWith(lv2, folder),
                                              productName, archivesWith(lv2, payload.archive()));
        // The verdict is returned as 0 or 1 instead of being asserted here, because a test failure
        // recorded in the child process would not reach the parent. 0 means the format was
        // reported as failed.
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
    // Checked in the parent with its own rights, whichever user made the attempt.
    EXPECT_EQ(fixtures::snapshot(home.get()), before);
}
