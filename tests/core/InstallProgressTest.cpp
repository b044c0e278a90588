// What a run tells the window while it works (progress, a wait for another installer), how it stops when
// asked to, the free-space check before anything is written, and the reasons it gives the user.

#include "FileFixtures.h"
#include "installer/InstallRun.h"
#include "zip_reader/PayloadDigest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using fixtures::namesIn;
using fixtures::TempFolder;

namespace
{
const juce::String vst3Item = "Splintwood3.vst3";
const juce::String clapItem = "Splintwood3.clap";

// A bundle of several files, deflated and stored, so that its unpack takes several pieces.
struct Bundle
{
    std::vector<std::pair<juce::String, std::string>> files{
        { "Splintwood3.vst3/Contents/x86_64-linux/Splintwood3.so", fixtures::payloadBytes(3u << 20, 1) },
        { "Splintwood3.vst3/Contents/Resources/moduleinfo.json", "{ \"Version\": \"3.3.0\" }" },
        { "Splintwood3.vst3/Contents/Resources/empty.txt", "" },
        { "Splintwood3.vst3/Contents/Resources/samples.bin", fixtures::payloadBytes(2u << 20, 2) },
    };
    juce::MemoryBlock zip = fixtures::zipOfEntries(files);

    std::uint64_t unpackedSize() const
    {
        std::uint64_t total = 0;
        for (const auto& file : files)
            total += file.second.size();
        return total;
    }
    install_run::Archive archive() const
    {
        return { zip.getData(), zip.getSize() };
    }
};

void writeEarlierItem(const juce::File& folder)
{
    fixtures::writeFile(folder.getChildFile("Splintwood3.vst3/Contents/x86_64-linux/Splintwood3.so"), "old", 0755);
    fixtures::writeFile(folder.getChildFile("Splintwood3.vst3/Contents/Resources/moduleinfo.json"), "{}");
}

// The VST3 and CLAP formats' folders and archives; the others get none.
std::array<juce::File, numFormats> folders(const juce::File& vst3, const juce::File& clap = {})
{
    std::array<juce::File, numFormats> each;
    each[formats::vst3] = vst3;
    each[formats::clap] = clap;
    return each;
}

std::array<install_run::Archive, numFormats> archives(install_run::Archive vst3, install_run::Archive clap = {})
{
    std::array<install_run::Archive, numFormats> each{};
    each[formats::vst3] = vst3;
    each[formats::clap] = clap;
    return each;
}

install_run::Archive archiveOf(const juce::MemoryBlock& zip)
{
    return { zip.getData(), zip.getSize() };
}

bool namesAHiddenCopy(const juce::String& text)
{
    return text.contains(".bk-");
}
} // namespace

TEST(InstallProgress, TheCountsReachTheItemsUnpackedSize)
{
    const Bundle bundle;
    TempFolder home;
    install_run::Progress progress;

    ASSERT_TRUE(
        install_run::installItem(home / ".vst3", vst3Item, bundle.archive(), install_run::defaultLockWait, &progress)
            .wasOk());
    EXPECT_EQ(progress.bytesTotal, bundle.unpackedSize());
    EXPECT_EQ(progress.bytesWritten, bundle.unpackedSize());
    EXPECT_FALSE(progress.waitingForFolder);

    // A run starts each format's counts afresh: the last one's stay.
    const auto clapZip = fixtures::zipOfEntries({ { clapItem, std::string(5000, 'c') } });
    const auto outcome =
        install_run::run(install_run::Mode::install, { true, false, true, false },
                         folders(home / ".vst3", home / ".clap"), fixtures::itemsNamedAfter("Splintwood3"),
                         archives(bundle.archive(), archiveOf(clapZip)), install_run::defaultLockWait, &progress);
    EXPECT_TRUE(outcome.allSucceeded()) << outcome.reportLines().joinIntoString("; ");
    EXPECT_EQ(progress.format, formats::clap);
    EXPECT_EQ(progress.bytesTotal, 5000u);
    EXPECT_EQ(progress.bytesWritten, 5000u);
}

// A stop asked for while the item is unpacked abandons it after the piece being written: the earlier item
// stays whole, and neither the half-unpacked copy nor a folder created for it stays behind.
TEST(InstallProgress, AStopDuringTheUnpackLeavesTheEarlierItemAndNothingHidden)
{
    const Bundle bundle;
    for (const bool hadItem : { true, false })
    {
        SCOPED_TRACE(hadItem ? "over an earlier item" : "into a new folder");
        TempFolder home;
        const auto folder = hadItem ? home / ".vst3" : home / "new/.vst3";
        if (hadItem)
            writeEarlierItem(folder);
        const auto before = fixtures::snapshot(home.get());

        install_run::Progress progress;
        progress.stopRequested = true;
        const auto result =
            install_run::installItem(folder, vst3Item, bundle.archive(), install_run::defaultLockWait, &progress);

        EXPECT_EQ(result.getErrorMessage(), install_run::stoppedReason);
        EXPECT_GT(progress.bytesWritten, 0u) << "the unpack had begun";
        EXPECT_LT(progress.bytesWritten, progress.bytesTotal);
        EXPECT_EQ(fixtures::snapshot(home.get()), before) << fixtures::describe(fixtures::snapshot(home.get()));
        EXPECT_TRUE(result.leftBehind.isEmpty());
    }
}

// While another installer writes in the folder, the run says it waits; a stop ends the wait at once, fails
// that format with the stop's reason and starts no other.
TEST(InstallProgress, AWaitForAnotherInstallerIsShownAndEndsWithAStop)
{
    const Bundle bundle;
    const auto clapZip = fixtures::zipOfEntries({ { clapItem, "clap" } });
    TempFolder home;
    const auto vst3Folder = home / ".vst3";
    writeEarlierItem(vst3Folder);
    const auto before = fixtures::snapshot(home.get());

    // The lock another installer takes: a second open file of the folder conflicts even within one process.
    const int lockFd = open(vst3Folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(lockFd, LOCK_EX), 0);

    install_run::Progress progress;
    install_run::Outcome outcome;
    const auto lockWait = std::chrono::milliseconds(20000);
    const auto start = std::chrono::steady_clock::now();
    std::thread worker(
        [&]
        {
            outcome = install_run::run(install_run::Mode::install, { true, false, true, false },
                                       folders(vst3Folder, home / ".clap"), fixtures::itemsNamedAfter("Splintwood3"),
                                       archives(bundle.archive(), archiveOf(clapZip)), lockWait, &progress);
        });
    const auto deadline = start + std::chrono::seconds(10);
    while (!progress.waitingForFolder && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool sawTheWait = progress.waitingForFolder;
    progress.stopRequested = true;
    worker.join();
    const auto took = std::chrono::steady_clock::now() - start;
    close(lockFd);

    EXPECT_TRUE(sawTheWait);
    EXPECT_FALSE(progress.waitingForFolder);
    EXPECT_LT(took, lockWait / 2);
    EXPECT_EQ(outcome.failedFormatNames(), juce::StringArray("VST3"));
    EXPECT_EQ(outcome.reasons[formats::vst3], install_run::stoppedReason);
    EXPECT_EQ(progress.format, formats::vst3) << "no other format starts after a stop";
    EXPECT_EQ(fixtures::snapshot(home.get()), before);
}

// The directory's sizes decide before anything is written: an item larger than the free space fails at once,
// with the sizes in the user's terms, and neither the folder nor anything in it is made. The archive is not hashed
// first, so that the refusal comes at once whatever its size; nothing is written from it either way.
TEST(InstallSpace, AnItemLargerThanTheFreeSpaceFailsBeforeAnythingIsWritten)
{
    auto huge = fixtures::zip64Of({ { "Splintwood3.vst3/", "" },
                                    { "Splintwood3.vst3/Contents/Resources/samples.bin", std::string(4096, 's'), true,
                                      std::uint64_t{ 1 } << 50 } });
    const auto digest = payload_digest::sha256Hex(huge.bytes.getData(), huge.bytes.getSize());

    struct Case
    {
        const char* name;
        const char* sha256;
        const char* reasonStart;
    };
    const Case cases[] = {
        { "no digest", nullptr, "needs 1.1 PB, " },
        { "matching digest", digest.c_str(), "needs 1.1 PB, " },
        { "other digest", "0000000000000000000000000000000000000000000000000000000000000000", "needs 1.1 PB, " },
    };
    for (const auto& c : cases)
    {
        for (const bool hadItem : { true, false })
        {
            SCOPED_TRACE(std::string(c.name) + (hadItem ? ", over an earlier item" : ", into a new folder"));
            TempFolder home;
            const auto folder = hadItem ? home / ".vst3" : home / "new/.vst3";
            if (hadItem)
                writeEarlierItem(folder);
            const auto before = fixtures::snapshot(home.get());

            const auto result =
                install_run::installItem(folder, vst3Item, { huge.bytes.getData(), huge.bytes.getSize(), c.sha256 });

            EXPECT_TRUE(result.getErrorMessage().startsWith(c.reasonStart)) << result.getErrorMessage();
            if (juce::String(c.reasonStart).startsWith("needs"))
            {
                EXPECT_TRUE(result.getErrorMessage().endsWith(" GB free in " + folder.getFullPathName()) ||
                            result.getErrorMessage().endsWith(" TB free in " + folder.getFullPathName()))
                    << result.getErrorMessage();
            }
            EXPECT_EQ(fixtures::snapshot(home.get()), before);
        }
    }
}

TEST(InstallReasons, AnArchiveTheInstallerCouldNotReadFailsBeforeAnythingIsWritten)
{
    TempFolder home;
    const auto before = fixtures::snapshot(home.get());
    const install_run::Archive unreadable{ nullptr, 0,
                                           "0000000000000000000000000000000000000000000000000000000000000000" };

    const auto outcome =
        install_run::run(install_run::Mode::install, { false, false, true, false }, folders({}, home / ".clap"),
                         fixtures::itemsNamedAfter("Splintwood3"), archives({}, unreadable));

    EXPECT_EQ(outcome.reasons[formats::clap],
              "the installer's own copy of the archive cannot be read; download the installer again");
    EXPECT_EQ(fixtures::snapshot(home.get()), before);
}

// The user is told of the destination folder and the item; the hidden copies beside the item that a run works
// with are named on stderr only, where the full text goes.
TEST(InstallReasons, NoReasonShownNamesAHiddenCopy)
{
    const Bundle bundle;
    const auto blockedFolder = fixtures::zipOfEntries(
        { { "Splintwood3.vst3/Contents/a", "a file" }, { "Splintwood3.vst3/Contents/a/b", "below a file" } });

    struct Case
    {
        const char* name;
        install_run::Mode mode;
        juce::MemoryBlock zip;
        // Prepares the home (as root) and the child (as the unprivileged user, where the tests run as root).
        std::function<void(const juce::File& folder)> prepare;
        std::function<void()> inChild;
        juce::String shown; // below the destination folder
        bool needsRoot;
    };
    const auto giveToNobody = [](const juce::File& file)
    {
        if (geteuid() == 0)
        {
            juce::ChildProcess chownTool;
            chownTool.start(juce::StringArray{ "chown", "-R", "65534:65534", file.getFullPathName() });
            chownTool.waitForProcessToFinish(10000);
        }
    };
    const std::vector<Case> cases{
        { "read-only folder",
          install_run::Mode::install,
          bundle.zip,
          [&](const juce::File& folder)
          {
              giveToNobody(folder);
              chmod(folder.getFullPathName().toRawUTF8(), 0555);
          },
          {},
          "cannot create folder $/Splintwood3.vst3: Permission denied",
          false },
        { "a file where the item has a folder",
          install_run::Mode::install,
          blockedFolder,
          [&](const juce::File& folder) { giveToNobody(folder); },
          {},
          "cannot create folder $/Splintwood3.vst3/Contents/a: File exists",
          false },
        { "a file larger than the process may write", install_run::Mode::install, bundle.zip,
          [&](const juce::File& folder) { giveToNobody(folder); },
          []
          {
              signal(SIGXFSZ, SIG_IGN);
              const struct rlimit limit
              {
                  1u << 20, 1u << 20
              };
              setrlimit(RLIMIT_FSIZE, &limit);
          },
          "cannot write $/Splintwood3.vst3/Contents/x86_64-linux/Splintwood3.so: File too large", false },
        // In a sticky folder (as /tmp), only the owner of the earlier item may rename it.
        { "an earlier item of another user in a sticky folder",
          install_run::Mode::install,
          bundle.zip,
          [&](const juce::File& folder) { chmod(folder.getFullPathName().toRawUTF8(), 01777); },
          {},
          "cannot replace $/Splintwood3.vst3: Operation not permitted",
          true },
        { "the same, uninstalled",
          install_run::Mode::uninstall,
          bundle.zip,
          [&](const juce::File& folder) { chmod(folder.getFullPathName().toRawUTF8(), 01777); },
          {},
          "cannot remove $/Splintwood3.vst3: Operation not permitted",
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0)
            continue;
        TempFolder home;
        chmod(home.get().getFullPathName().toRawUTF8(), 0755);
        const auto folder = home / ".vst3";
        writeEarlierItem(folder);
        c.prepare(folder);
        const auto before = fixtures::snapshot(home.get());

        const auto child = fixtures::runInChild(
            [&]
            {
                if (c.inChild)
                    c.inChild();
                const auto outcome =
                    install_run::run(c.mode, { true, false, false, false }, folders(folder),
                                     fixtures::itemsNamedAfter("Splintwood3"), archives(archiveOf(c.zip)));
                return (outcome.reasons[formats::vst3] + "\n" + outcome.reportLines().joinIntoString("\n"))
                    .toStdString();
            },
            60, true);
        if (child.answer == "cannot switch user")
            GTEST_SKIP() << "cannot switch to the unprivileged user 65534 here";

        const auto lines = juce::StringArray::fromLines(juce::String(child.answer));
        ASSERT_EQ(lines.size(), 2) << child.answer;
        EXPECT_EQ(lines[0], c.shown.replace("$", folder.getFullPathName()));
        EXPECT_FALSE(namesAHiddenCopy(lines[0]));
        // In full, the line for stderr names the hidden copy the run was working with.
        EXPECT_TRUE(lines[1].startsWith("VST3: ")) << lines[1];
        EXPECT_TRUE(namesAHiddenCopy(lines[1])) << lines[1];
        EXPECT_EQ(fixtures::snapshot(home.get()), before);
    }
}
