#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The payload archives' bytes, wherever the build put them: linked in (BinaryData), or, for an archive too large
// to link in, appended after the executable's end (zip_reader/PayloadTrailer.h), where it is mapped
// read-only from the executable's own file the first time it is asked for, never at start-up. The mapping lasts
// as long as the process. Plain C++ and POSIX, so that the resource step's own test links it without the
// framework.
namespace embedded_payloads
{
struct Payload
{
    const std::uint8_t* data = nullptr; // null when an appended archive cannot be read
    std::uint64_t size = 0;             // the size the build recorded
    bool appended = false;
    std::string failure; // why an appended archive cannot be read, in words; empty otherwise
    // The SHA-256 the build recorded, 64 lower-case hex digits, which the install checks the bytes against; set
    // by formatPayload.
    const char* sha256 = nullptr;
};

// The archive of format `formatIndex` (0 VST3, 1 VST2, 2 CLAP, 3 LV2), with its recorded digest. Safe to call from any
// thread; an appended archive is mapped once, by the first caller, from /proc/self/exe.
Payload formatPayload(std::size_t formatIndex);

// Maps the archive `name` (its resource name, "vst3_zip") appended to the file at `executablePath`, which must
// have `expectedSize` bytes; the trailer is trusted only to say where the bytes are. A failure names the file as
// `shownPath` (the path itself when empty).
Payload mapAppended(const std::string& executablePath, const std::string& name, std::uint64_t expectedSize,
                    const std::string& shownPath = {});

// What the trailer alone says of the appended archives: read when the window opens, so that a damaged installer
// says so before anything is started. Cheap: no byte of an archive is read, nor its digest worked out.
struct Wholeness
{
    enum class State
    {
        whole,
        damaged,    // cut short, stripped, or its list of archives does not hold
        unreadable, // its own file cannot be opened, as where /proc is not mounted
    };
    State state = State::whole;
    std::string reason; // in words, naming the file; empty when whole
};

// Whether the file at `executablePath` carries each appended archive named in `expected` with its size.
Wholeness checkAppended(const std::string& executablePath,
                        const std::vector<std::pair<std::string, std::uint64_t>>& expected,
                        const std::string& shownPath = {});

// The same for this executable's own appended archives, from /proc/self/exe; whole at once, without a look at the
// file, when the build appended none.
Wholeness checkOwnAppended();
} // namespace embedded_payloads
