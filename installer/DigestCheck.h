#pragma once

#include "installer/InstallRun.h"
#include "installer/PayloadArchive.h"

#include <atomic>
#include <future>
#include <string>

namespace install_run
{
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

    DigestCheck(const Archive& archive, const payload_archive::ArchivePages& pages);
    ~DigestCheck();

    DigestCheck(const DigestCheck&) = delete;
    DigestCheck& operator=(const DigestCheck&) = delete;

    // Waits for the digest, unless a stop is asked for meanwhile.
    Verdict verdict(const Progress* progress);

private:
    std::string expected;
    std::string result;
    std::atomic<bool> abandoned{ false };
    std::future<std::string> actual;
};
} // namespace install_run
