#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The payload archives' bytes, wherever the build put them: linked in (BinaryData), or, for an archive too large
// to link in, appended after the executable's end (resources/tools/PayloadTrailer.h), where it is mapped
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
} // namespace embedded_payloads
