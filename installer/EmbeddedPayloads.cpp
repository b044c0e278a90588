/*
 * Finds the bytes of each format's archive and hands them out as a Payload. A table says for each
 * one whether it is linked in, and then its pointer is returned directly, or appended, and then
 * the executable is opened, its trailer read for the matching record and that range mapped. The
 * two check functions take the same path through locate() but stop before mapping. Failures travel
 * as text inside the returned value, and the mapped results are cached for the process behind a
 * mutex.
 */
#include "installer/EmbeddedPayloads.h"

#include "AppendedPayloads.h"
#include "BinaryData.h"
#include "PayloadDigests.h"
#include "installer/ErrnoText.h"
#include "zip_reader/PayloadTrailer.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace embedded_payloads
{
namespace
{
// One row for each format. `linked` and `linkedSize` are used when `appended` is false,
// `recordedSize` when it is true; the digest goes with both.
struct Source
{
    const char* name;
    const char* linked;
    std::uint64_t linkedSize;
    bool appended;
    std::uint64_t recordedSize;
    const char* sha256;
};

// In format order.
const std::array<Source, 4> sources{ {
    { "vst3_zip", BinaryData::vst3_zip, BinaryData::vst3_zipSize, AppendedPayloads::vst3_zip,
      PayloadDigests::vst3_zipSize, PayloadDigests::vst3_zip },
    { "vst_zip", BinaryData::vst_zip, BinaryData::vst_zipSize, AppendedPayloads::vst_zip, PayloadDigests::vst_zipSize,
      PayloadDigests::vst_zip },
    { "clap_zip", BinaryData::clap_zip, BinaryData::clap_zipSize, AppendedPayloads::clap_zip,
      PayloadDigests::clap_zipSize, PayloadDigests::clap_zip },
    { "lv2_zip", BinaryData::lv2_zip, BinaryData::lv2_zipSize, AppendedPayloads::lv2_zip, PayloadDigests::lv2_zipSize,
      PayloadDigests::lv2_zip },
} };

// The data pointer stays null, which together with the text marks the failure; the expected size
// is still filled in.
Payload failed(std::uint64_t size, std::string why)
{
    Payload payload;
    payload.size = size;
    payload.appended = true;
    payload.failure = std::move(why);
    return payload;
}
} // namespace

namespace
{
// The open file's trailer, and in it the record of `name` with `expectedSize` bytes; otherwise why not, in words.
struct Located
{
    payload_trailer::Record record;
    std::string failure;
    bool damaged = false; // the failure is the file's, not a read error's
};

// Reads the trailer afresh on each call and compares names exactly; the first record with the name
// decides. A size other than the expected one counts as damage, so a caller that gets a record can
// rely on its size being `expectedSize`.
Located locate(int descriptor, const std::string& executablePath, const std::string& name, std::uint64_t expectedSize)
{
    // `damaged` separates a file that was read and found wrong from one that could not be read;
    // checkAppended turns it into the state it reports.
    const auto problem = [](std::string why, bool damaged) { return Located{ {}, std::move(why), damaged }; };
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        return problem("cannot read " + executablePath + " (" + errno_text::describe() + ")", false);
    payload_trailer::Trailer trailer;
    switch (payload_trailer::readTrailer(descriptor, static_cast<std::uint64_t>(status.st_size), trailer))
    {
    case payload_trailer::Found::trailer:
        break;
    case payload_trailer::Found::none:
        return problem(executablePath + " carries no appended archives (cut short, stripped or copied without them)",
                       true);
    case payload_trailer::Found::damaged:
        return problem(executablePath + " ends in a damaged list of its appended archives", true);
    case payload_trailer::Found::unreadable:
        return problem("cannot read " + executablePath + " (" + errno_text::describe() + ")", false);
    }

    for (const auto& record : trailer.records)
        if (record.name == name)
        {
            if (record.size != expectedSize)
                return problem("the archive " + name + " appended to " + executablePath + " has " +
                                   std::to_string(record.size) + " bytes where the build made " +
                                   std::to_string(expectedSize),
                               true);
            return Located{ record, {}, false };
        }
    return problem(executablePath + " does not carry " + name + " among its appended archives", true);
}

// Closes the descriptor it holds when it goes.
struct OpenFile
{
    int descriptor;
    ~OpenFile()
    {
        if (descriptor >= 0)
            close(descriptor);
    }
};
} // namespace

// The descriptor is closed on each way out, but a mapping stays valid after that. Nothing here
// unmaps it, so a second call for the same archive adds a second mapping; formatPayload calls once
// for each slot.
Payload mapAppended(const std::string& path, const std::string& name, std::uint64_t expectedSize,
                    const std::string& shownPath)
{
    const auto& executablePath = shownPath.empty() ? path : shownPath;
    const auto archive = "the archive " + name + " appended to " + executablePath;
    const OpenFile file{ open(path.c_str(), O_RDONLY | O_CLOEXEC) };
    if (file.descriptor < 0)
        return failed(expectedSize,
                      "cannot open " + executablePath + " to read " + name + " (" + errno_text::describe() + ")");

    const auto located = locate(file.descriptor, executablePath, name, expectedSize);
    if (!located.failure.empty())
        return failed(expectedSize, located.failure);
    if (expectedSize == 0)
    {
        // mmap refuses a length of zero, so an empty archive points at a static byte instead. The
        // pointer is not null, which keeps it apart from a failure.
        static const std::uint8_t nothing = 0;
        return { &nothing, 0, true, {}, nullptr };
    }

    // The trailer's offsets are page-aligned; any other offset is mapped from the page it lies in all the same.
    const auto pageSize = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // mmap takes only page-aligned offsets. With 4096-byte pages, an offset of 10000 gives a start
    // of 8192 and a lead of 1808, so an archive of 5000 bytes maps 6808 and its data begins 1808
    // bytes in.
    const auto mapStart = located.record.offset / pageSize * pageSize;
    const auto lead = located.record.offset - mapStart;
    // Where size_t is 32 bits wide, the cast below would cut off a larger length.
    if (expectedSize + lead > SIZE_MAX)
        return failed(expectedSize, archive + " is too large to map");
    void* mapped = mmap(nullptr, static_cast<std::size_t>(expectedSize + lead), PROT_READ, MAP_PRIVATE, file.descriptor,
                        static_cast<off_t>(mapStart));
    if (mapped == MAP_FAILED)
        return failed(expectedSize, "cannot map " + archive + " (" + errno_text::describe() + ")");
    return { static_cast<const std::uint8_t*>(mapped) + lead, expectedSize, true, {}, nullptr };
}

// Stops at the first archive that fails and reports only that one. With nothing expected the file
// is not even opened.
Wholeness checkAppended(const std::string& path, const std::vector<std::pair<std::string, std::uint64_t>>& expected,
                        const std::string& shownPath)
{
    if (expected.empty())
        return {};
    const auto& executablePath = shownPath.empty() ? path : shownPath;
    const OpenFile file{ open(path.c_str(), O_RDONLY | O_CLOEXEC) };
    if (file.descriptor < 0)
        return { Wholeness::State::unreadable, "cannot open " + executablePath + " (" + errno_text::describe() + ")" };
    for (const auto& [name, size] : expected)
    {
        const auto located = locate(file.descriptor, executablePath, name, size);
        if (!located.failure.empty())
            return { located.damaged ? Wholeness::State::damaged : Wholeness::State::unreadable, located.failure };
    }
    return {};
}

Wholeness checkOwnAppended()
{
    std::vector<std::pair<std::string, std::uint64_t>> expected;
    for (const auto& source : sources)
        if (source.appended)
            expected.emplace_back(source.name, source.recordedSize);
    if (expected.empty())
        return {};

    char shown[4096];
    // readlink writes no terminator, so the text is later built from the returned length. When it
    // fails, the shown path stays empty and messages name /proc/self/exe itself.
    const auto length = readlink("/proc/self/exe", shown, sizeof shown - 1);
    // A failed readlink alone is not taken as a missing /proc; only when /proc/self is absent as
    // well is that the reason given.
    if (length <= 0 && access("/proc/self", F_OK) != 0)
        return { Wholeness::State::unreadable, "/proc is not mounted, and the installer reads its archives from its "
                                               "own file through /proc/self/exe" };
    return checkAppended("/proc/self/exe", expected,
                         length > 0 ? std::string(shown, static_cast<std::size_t>(length)) : std::string());
}

Payload formatPayload(std::size_t formatIndex)
{
    // at() throws std::out_of_range for an index past the table, which also guards the unchecked
    // use of the index on `mapped` below.
    const auto& source = sources.at(formatIndex);
    if (!source.appended)
        return { reinterpret_cast<const std::uint8_t*>(source.linked), source.linkedSize, false, {}, source.sha256 };

    // The install runs on a worker thread, and more than one may ask at once.
    static std::mutex mapping;
    static std::array<std::optional<Payload>, 4> mapped;
    const std::lock_guard<std::mutex> lock(mapping);
    // A failed attempt fills the slot as well, so later callers get the same failure without
    // another try.
    auto& slot = mapped[formatIndex];
    if (!slot)
    {
        // The link opens the file this process runs from, even once it was moved; a message names it by its path.
        char shown[4096];
        const auto length = readlink("/proc/self/exe", shown, sizeof shown - 1);
        slot = mapAppended("/proc/self/exe", source.name, source.recordedSize,
                           length > 0 ? std::string(shown, static_cast<std::size_t>(length)) : std::string());
    }
    // The digest is set on a copy; the cached entry keeps its null `sha256`.
    auto payload = *slot;
    payload.sha256 = source.sha256;
    return payload;
}
} // namespace embedded_payloads
