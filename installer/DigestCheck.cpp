/*
 * Hashes an archive on a background task and compares the result with the recorded digest. The
 * hash hands each window it has read to a batch that drops its pages, while verdict() polls the
 * future and watches for a stop. The destructor raises a shared flag and then waits, so the task
 * never outlives the members it uses.
 */
#include "installer/DigestCheck.h"

#include "zip_reader/PayloadDigest.h"
#include "zip_reader/ZipDirectory.h"

#include <chrono>
#include <system_error>

namespace install_run
{
DigestCheck::DigestCheck(const Archive& archive, const payload_archive::ArchivePages& pages)
{
    if (archive.sha256 == nullptr)
        return;
    expected = juce::String(archive.sha256).toLowerCase().toStdString();
    // The archive description is copied, but `pages` is held by reference and must outlive this
    // object.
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

DigestCheck::~DigestCheck()
{
    abandoned = true;
    if (actual.valid())
        actual.wait();
}

DigestCheck::Verdict DigestCheck::verdict(const Progress* progress)
{
    if (!actual.valid() && expected.empty())
        return Verdict::matches;
    if (actual.valid())
    {
        while (actual.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout)
            if (stopRequested(progress))
                return Verdict::stopped;
        // get() empties the future, so the digest is kept for a later call.
        result = actual.get();
    }
    return result == expected ? Verdict::matches : Verdict::differs;
}
} // namespace install_run
