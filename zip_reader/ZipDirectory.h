#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The zip reading that the installer and the build's resource tool share: the end record and the central
// directory of an archive held in memory, the entries' data inflated piece by piece with their sizes and
// CRC-32 checked, and the test that keeps entry names inside the archive's single top-level item. Plain C++
// and zlib, because the resource tool is built before the framework. Each side words the faults for its own
// reader.
namespace zip_directory
{
constexpr std::uint32_t localHeaderSignature = 0x04034b50;
constexpr std::uint32_t centralHeaderSignature = 0x02014b50;
constexpr std::uint32_t endRecordSignature = 0x06054b50;
constexpr std::uint16_t methodStored = 0;
constexpr std::uint16_t methodDeflated = 8;
constexpr std::uint8_t unixHost = 3;

struct Entry
{
    std::string name; // as stored
    std::uint8_t madeByHost = 0;
    std::uint16_t method = methodStored;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t externalAttributes = 0;
    std::size_t dataOffset = 0; // past the local header
};

enum class Fault
{
    none,
    tooShort,
    noEndRecord,
    zip64Archive,
    directoryOutOfRange,
    brokenDirectory,    // no record signature where a record should start
    truncatedDirectory, // a record runs into the end record
    // The faults below are in an entry whose record was read.
    encryptedEntry,
    unsupportedMethod,
    zip64Entry,
    storedSizesDiffer,
    localHeaderOutOfRange,
    noLocalHeader,
    dataOutOfRange,
};

struct Directory
{
    std::vector<Entry> entries; // with a fault in an entry, up to and including that entry
    Fault fault = Fault::none;
    std::size_t faultIndex = 0;    // the entry a fault is in
    std::size_t trailingBytes = 0; // after the end record's comment
};

// Stops at the first fault; only stored and deflated entries without encryption or zip64 pass.
Directory readDirectory(const std::uint8_t* archive, std::size_t size);

enum class DataFault
{
    none,
    cannotInflate,
    corrupt,
    longerThanRecorded,
    shorterThanRecorded,
    crcMismatch,
    stoppedBySink,
};

struct DataCheck
{
    DataFault fault = DataFault::none;
    std::uint32_t crc = 0; // of the data read
};

// Receives the data in pieces of at most 1 MiB; false stops the reading.
using DataSink = std::function<bool(const std::uint8_t* piece, std::size_t size)>;

// Reads an entry of a directory from `archive`, handing each piece to `sink` (when given) before the next is
// inflated, so that memory stays low whatever the entry's size.
DataCheck readData(const std::uint8_t* archive, const Entry& entry, const DataSink& sink = {});

enum class PathFault
{
    none,
    absolute,
    parentComponent,
    outsideItem,
    emptyOrDotComponent,
};

// Checks that an entry's name lies inside `item`, with '/' or '\' between components and trailing separators
// allowed, and gives its path below the item ("" for the item itself) with '/' between components.
PathFault checkPath(const std::string& name, const std::string& item, std::string* pathBelowItem = nullptr);
} // namespace zip_directory
