#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The zip reading that the installer and the build's resource tool share: the end record and the central
// directory of an archive held in memory (zip64 sizes and offsets included, so that an archive or an entry may
// pass 4 GiB), the entries' data inflated piece by piece with their sizes and CRC-32 checked, and the test that
// keeps entry names inside the archive's single top-level item. Plain C++ and zlib, because the resource tool is
// built before the framework. Each side words the faults for its own reader.
namespace zip_directory
{
constexpr std::uint32_t localHeaderSignature = 0x04034b50;
constexpr std::uint32_t centralHeaderSignature = 0x02014b50;
constexpr std::uint32_t endRecordSignature = 0x06054b50;
constexpr std::uint32_t zip64EndRecordSignature = 0x06064b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t zip64ExtraId = 0x0001;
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
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint32_t externalAttributes = 0;
    std::size_t dataOffset = 0; // past the local header
};

enum class Fault
{
    none,
    tooShort,
    noEndRecord,
    brokenZip64Record, // an end record that points to a zip64 record that is not there or out of range
    directoryOutOfRange,
    brokenDirectory,    // no record signature where a record should start
    truncatedDirectory, // a record runs into the end record
    // The faults below are in an entry whose record was read.
    encryptedEntry,
    unsupportedMethod,
    brokenZip64Extra, // a field marked as held in the zip64 extra field, without such a field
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

// Told of a stretch of the archive once it has been read, so that a caller reading a mapped file can drop its
// pages.
using ReadWindowDone = std::function<void(const std::uint8_t* window, std::size_t size)>;

// Stops at the first fault; only stored and deflated entries without encryption pass. Each entry's local
// header is read too, wherever it lies in the archive: `localHeaderDone` is told of each.
Directory readDirectory(const std::uint8_t* archive, std::size_t size, const ReadWindowDone& localHeaderDone = {});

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

// The archive's data is read in windows of this size, and inflated output handed on in pieces of at most 1 MiB.
constexpr std::size_t readWindowSize = std::size_t{ 8 } << 20;

// Receives the data in pieces of at most readWindowSize bytes; false stops the reading.
using DataSink = std::function<bool(const std::uint8_t* piece, std::size_t size)>;
// Reads an entry of a directory from `archive`, handing each piece to `sink` (when given) before the next is
// read, so that memory stays low whatever the entry's size. `windowDone` is told of each window of the
// archive once it has been read; windows follow each other, from the entry's first byte to its last.
DataCheck readData(const std::uint8_t* archive, const Entry& entry, const DataSink& sink = {},
                   const ReadWindowDone& windowDone = {});

enum class PathFault
{
    none,
    absolute,
    parentComponent,
    outsideItem,
    emptyOrDotComponent,
    nulCharacter, // the system's calls end the path there, in what may be another entry's path
};

// Checks that an entry's name lies inside `item`, with '/' or '\' between components and trailing separators
// allowed, and gives its path below the item ("" for the item itself) with '/' between components.
PathFault checkPath(const std::string& name, const std::string& item, std::string* pathBelowItem = nullptr);
} // namespace zip_directory
