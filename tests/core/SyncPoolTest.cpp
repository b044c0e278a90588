/*
 * Hands open descriptors to pools of four shapes, differing in thread count and queue bound, then
 * checks what finish() reports and that the descriptors are closed. Ownership passes to the pool
 * with add(), even when add() returns false, so the tests never close those descriptors
 * themselves. They test them only after finish(), because until then one may still be waiting or
 * in use.
 */
#include "installer/SyncPool.h"
#include "FileFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// F_GETFD changes nothing and fails with EBADF for a closed number; any other error still counts
// as open. A later open() may reuse a closed number, so ask before opening anything else.
bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

struct Shape
{
    const char* name;
    std::size_t threads;
    std::size_t maxWaiting;
};

// No thread at all (as when none can be had), one thread behind a queue of one, and more threads than files.
const Shape shapes[] = { { "synced by the caller", 0, 256 },
                         { "one thread, one waiting", 1, 1 },
                         { "a full queue in front of many threads", 16, 4 },
                         { "the defaults", sync_pool::SyncPool::defaultThreads,
                           sync_pool::SyncPool::defaultMaxWaiting } };
} // namespace

TEST(SyncPool, EveryDescriptorHandedOverIsClosedByTheTimeFinishReturns)
{
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        const fixtures::TempFolder folder;
        std::vector<int> descriptors;
        {
            sync_pool::SyncPool pool(shape.threads, shape.maxWaiting);
            for (int i = 0; i < 300; ++i)
            {
                const auto path = (folder / ("f" + juce::String(i))).getFullPathName().toStdString();
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0);
                const auto text = std::to_string(i);
                ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t) text.size());
                // A number may be listed twice: once the pool closes a descriptor, the next open()
                // can return it again. The check after finish() still holds, as none may be open
                // by then.
                descriptors.push_back(fd);
                ASSERT_TRUE(pool.add(fd, path));
            }
            const auto done = pool.finish();
            EXPECT_TRUE(done.wasOk()) << done.getErrorMessage();
            for (const int fd : descriptors)
                EXPECT_FALSE(isOpen(fd)) << fd;
        }
        for (int i = 0; i < 300; ++i)
            EXPECT_EQ((folder / ("f" + juce::String(i))).loadFileAsString(), juce::String(i));
    }
}

TEST(SyncPool, AFailedSyncIsReportedWithItsPathAndStopsTheCaller)
{
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        const fixtures::TempFolder folder;
        sync_pool::SyncPool pool(shape.threads, shape.maxWaiting);

        const auto path = (folder / "good").getFullPathName().toStdString();
        const int good = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(good, 0);
        ASSERT_TRUE(pool.add(good, path));

        // A pipe cannot be synced: EINVAL, as a file system that cannot write fails.
        int pipeEnds[2];
        ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
        close(pipeEnds[1]);
        // The result is left unasserted because it depends on whether the sync has already run,
        // which varies with the shape.
        pool.add(pipeEnds[0], "Splintwood3.vst3/Contents", "cannot write folder");

        const auto done = pool.finish();
        EXPECT_EQ(done.getErrorMessage(), "cannot write folder Splintwood3.vst3/Contents: Invalid argument");
        EXPECT_FALSE(isOpen(good));
        EXPECT_FALSE(isOpen(pipeEnds[0]));

        // Once failed, the caller is told to stop at its next file; that file is still closed.
        const int late = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(late, 0);
        EXPECT_FALSE(pool.add(late, path));
        // The failure outlasts the first finish(): a second call still reports it.
        EXPECT_TRUE(pool.finish().failed());
        EXPECT_FALSE(isOpen(late));
    }
}
