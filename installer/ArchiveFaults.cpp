/*
 * Turns the fault codes of the zip directory reader and of entry unpacking into juce::Result
 * messages for a person. directoryFailure covers faults in the archive's structure, dataFailure
 * those met in one entry's data, and both name the entry through shownName. Nothing here reads the
 * archive or keeps state.
 */
#include "installer/ArchiveFaults.h"

#include "installer/SmallFile.h"
#include "zip_reader/EntryInflater.h"

#include <string>

namespace payload_archive
{
juce::String shownName(const zip_directory::Entry& entry)
{
    const auto& name = entry.name;
    // juce::String is null-terminated, so a name holding a NUL takes the bytewise path below, as
    // invalid UTF-8 does.
    if (name.find('\0') == std::string::npos && small_file::isValidUtf8(name.data(), name.size()))
        return juce::String::fromUTF8(name.data(), (int) name.size()).replaceCharacter('\\', '/');

    auto shown = name;
    // Each byte from 0x80 up becomes its own '?', leaving plain ASCII: the bytes 'a', 0xFF, '\',
    // 'b' show as "a?/b".
    for (auto& c : shown)
        c = c == '\\' ? '/' : ((unsigned char) c >= 0x80 || c == 0 ? '?' : c);
    return juce::String(shown);
}

juce::Result directoryFailure(const zip_directory::Directory& directory)
{
    using zip_directory::Fault;
    // An index at or past the end of the entries leaves the path empty, and the message then lacks
    // a name.
    const auto path = directory.faultIndex < directory.entries.size()
                          ? shownName(directory.entries[directory.faultIndex])
                          : juce::String();
    switch (directory.fault)
    {
    case Fault::none:
        return juce::Result::ok();
    case Fault::tooShort:
    case Fault::noEndRecord:
        return juce::Result::fail("not a zip archive");
    case Fault::brokenZip64Record:
        return juce::Result::fail("damaged zip64 end record");
    case Fault::brokenZip64Extra:
        return juce::Result::fail("damaged zip64 sizes of " + path);
    case Fault::directoryOutOfRange:
        return juce::Result::fail("central directory out of range");
    case Fault::brokenDirectory:
    case Fault::truncatedDirectory:
        return juce::Result::fail("damaged central directory");
    case Fault::encryptedEntry:
        return juce::Result::fail("encrypted entry " + path);
    case Fault::unsupportedMethod:
        return juce::Result::fail("unsupported compression in " + path);
    case Fault::storedSizesDiffer:
        return juce::Result::fail("damaged sizes of " + path);
    case Fault::localHeaderOutOfRange:
    case Fault::noLocalHeader:
        return juce::Result::fail("damaged local header of " + path);
    case Fault::dataOutOfRange:
        return juce::Result::fail("entry " + path + " runs past the end of the archive");
    }
    // A fault value with no case above still fails here, whereas dataFailure ends in ok.
    return juce::Result::fail("damaged central directory");
}

juce::Result dataFailure(zip_directory::DataFault fault, const zip_directory::Entry& entry)
{
    using zip_directory::DataFault;
    switch (fault)
    {
    // A stop asked for by the sink is not reported as damage, so ok does not prove that the whole
    // entry was unpacked.
    case DataFault::none:
    case DataFault::stoppedBySink:
        break;
    case DataFault::cannotInflate:
        return juce::Result::fail(juce::String("cannot start inflating with ") + entry_inflater::libraryName());
    case DataFault::corrupt:
    case DataFault::longerThanRecorded:
        return juce::Result::fail("damaged data in " + shownName(entry));
    case DataFault::shorterThanRecorded:
        return juce::Result::fail("wrong size of " + shownName(entry));
    case DataFault::crcMismatch:
        return juce::Result::fail("CRC-32 mismatch in " + shownName(entry));
    }
    return juce::Result::ok();
}
} // namespace payload_archive
