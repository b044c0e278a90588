#include "installer/InstallWorker.h"
#include "FileFixtures.h"
#include "installer/FormatTables.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

// The lock another installer holds on a destination folder while it writes there.
class HeldFolderLock
{
public:
    explicit HeldFolderLock(const juce::File& folder)
    {
        folder.createDirectory();
        descriptor = open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(descriptor, 0);
        EXPECT_EQ(flock(descriptor, LOCK_EX), 0);
    }
    ~HeldFolderLock()
    {
        release();
    }
    void release()
    {
        if (descriptor >= 0)
            close(descriptor);
        descriptor = -1;
    }

private:
    int descriptor = -1;
};

class InstallWorkerTest : public ::testing::Test
{
protected:
    // VST3 and CLAP into folders of their own, the run waiting up to `lockWait` for a folder.
    InstallWorker::Request request(std::chrono::milliseconds lockWait = install_run::defaultLockWait) const
    {
        InstallWorker::Request r;
        r.selected = { true, false, true, false };
        for (int i = 0; i < numFormats; ++i)
            r.folders[(size_t) i] = home.get().getChildFile(format_names[i]);
        r.items = product::allItemNames();
        r.archives = install_run::embeddedArchives();
        r.lockWait = lockWait;
        return r;
    }

    juce::File item(int format) const
    {
        return home.get().getChildFile(format_names[format]).getChildFile(product::itemNames(format)[0]);
    }

    // What a run leaves beside an item while it works: staging copies, backups, copies on their way out.
    juce::StringArray hiddenNames() const
    {
        juce::StringArray hidden;
        for (int i = 0; i < numFormats; ++i)
            for (const auto& name : fixtures::namesIn(home.get().getChildFile(format_names[i])))
                if (name.startsWith("."))
                    hidden.add(format_names[i] + "/" + name);
        return hidden;
    }

    static int filesBelow(const juce::File& folder)
    {
        return folder.findChildFiles(juce::File::findFiles, true).size();
    }

    static int filesInArchive(int format)
    {
        const auto archive = install_run::embeddedArchives()[(size_t) format];
        juce::ZipFile zip(new juce::MemoryInputStream(archive.data, (size_t) archive.size, false), true);
        int files = 0;
        for (int i = 0; i < zip.getNumEntries(); ++i)
            if (!zip.getEntry(i)->filename.endsWith("/"))
                ++files;
        return files;
    }

    static void waitForFormat(const InstallWorker& worker, int format)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (worker.progress().format != format && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(worker.progress().format, format);
    }

    fixtures::TempFolder home;
};

TEST_F(InstallWorkerTest, TheRunHappensOnAThreadOfItsOwnAndHandsOverWhatItDid)
{
    std::promise<std::thread::id> doneOn;
    InstallWorker worker;
    worker.start(request(), [&doneOn] { doneOn.set_value(std::this_thread::get_id()); });
    EXPECT_TRUE(worker.isRunning());

    auto done = doneOn.get_future();
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    EXPECT_NE(done.get(), std::this_thread::get_id());
    EXPECT_TRUE(worker.isRunning()) << "running until the outcome is taken";

    const auto outcome = worker.takeOutcome();
    EXPECT_FALSE(worker.isRunning());
    EXPECT_TRUE(outcome.allSucceeded()) << outcome.reportLines().joinIntoString("\n");
    EXPECT_TRUE(item(0).isDirectory());
    EXPECT_TRUE(item(2).existsAsFile());
    EXPECT_FALSE(item(1).exists());
    EXPECT_EQ(worker.progress().format, 2) << "the last format the run was on";
    EXPECT_EQ(hiddenNames(), juce::StringArray());
}

// A run that is to come after something (the start-up's deletion of set-aside copies) starts no format before it.
TEST_F(InstallWorkerTest, ARunStartsOnlyOnceWhatItComesAfterIsDone)
{
    std::promise<void> deletion;
    auto r = request();
    r.after = deletion.get_future().share();
    std::promise<void> doneCalled;
    InstallWorker worker;
    worker.start(std::move(r), [&doneCalled] { doneCalled.set_value(); });

    // Time for a format that must not start yet.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(worker.progress().format, -1);
    EXPECT_FALSE(home.get().getChildFile("VST3").exists());

    deletion.set_value();
    ASSERT_EQ(doneCalled.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(worker.takeOutcome().allSucceeded());
    EXPECT_TRUE(item(0).isDirectory());
}

// Whether the stop ends the wait for the folder or comes once the item is in, the run leaves a whole item or
// none, no hidden name, and starts no other format.
TEST_F(InstallWorkerTest, AStopOrTheWorkerGoingWhileTheRunWaitsForAFolderStartsNoOtherFormat)
{
    for (const bool byDestructor : { false, true })
    {
        SCOPED_TRACE(byDestructor ? "worker deleted" : "stop requested");
        home.get().deleteRecursively();
        home.get().createDirectory();
        HeldFolderLock lock(home.get().getChildFile("VST3"));
        bool doneCalled = false;
        auto worker = std::make_unique<InstallWorker>();
        worker->start(request(5s), [&doneCalled] { doneCalled = true; });
        waitForFormat(*worker, 0);
        if (::testing::Test::HasFatalFailure())
            return;

        // The other installer is done a little later.
        std::thread otherInstaller(
            [&lock]
            {
                std::this_thread::sleep_for(200ms);
                lock.release();
            });
        if (byDestructor)
        {
            worker.reset();
            EXPECT_TRUE(doneCalled) << "the worker went before its run";
        }
        else
        {
            worker->requestStop();
            const auto outcome = worker->takeOutcome();
            EXPECT_FALSE(outcome.failed[2]) << "CLAP was never started";
        }
        otherInstaller.join();

        EXPECT_FALSE(item(2).exists());
        if (item(0).exists())
        {
            EXPECT_EQ(filesBelow(item(0)), filesInArchive(0)) << "a half VST3 item";
        }
        EXPECT_EQ(hiddenNames(), juce::StringArray());
    }
}
} // namespace
