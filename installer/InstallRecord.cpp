/*
 * Keeps the list of installed items as JSON and orders version strings. read() gives an empty
 * Record when the file as a whole fails a check, so a caller cannot tell a missing record from a
 * damaged one. write() builds the text in memory and swaps it in through a sibling file whose name
 * ends in the process id; removeLeftoversOfKilledWrites() reads that id back to tell an abandoned
 * file from one in use.
 */
#include "installer/InstallRecord.h"

#include "installer/DurableFiles.h"
#include "installer/InstalledState.h"
#include "installer/SmallFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace install_record
{
namespace
{
constexpr std::size_t maxRecordBytes = 1024 * 1024;

bool isNumber(const juce::String& text)
{
    // containsOnly() is true for an empty string, which "1..2" yields as its middle component,
    // hence the first test.
    return text.isNotEmpty() && text.containsOnly("0123456789");
}

} // namespace

juce::StringArray Record::itemsIn(int formatIndex, const juce::File& folder) const
{
    if (formatIndex < 0 || formatIndex >= numFormats)
        return {};
    const auto& entry = formats[(size_t) formatIndex];
    // juce::File compares paths, so the same directory under another path counts as another
    // folder.
    if (!entry || entry->folder != folder)
        return {};
    return entry->items;
}

juce::String Record::versionOf(int formatIndex, const juce::File& folder, const juce::String& item) const
{
    // A hit in itemsIn() proves that the index is in range and the entry is set, so the
    // dereference needs no test.
    return itemsIn(formatIndex, folder).contains(item) ? formats[(size_t) formatIndex]->version : juce::String();
}

juce::File recordFileIn(const juce::File& settingsFolder, const juce::String& productConstant)
{
    if (settingsFolder == juce::File())
        return {};
    return settingsFolder.getChildFile(productConstant + ".installed.json");
}

Record read(const juce::File& file, const juce::String& productConstant)
{
    Record record;
    if (file == juce::File())
        return record;
    const auto bytes = small_file::readRegularFile(file, maxRecordBytes);
    if (!bytes || !installed_state::withinJsonLimits(*bytes))
        return record;
    const auto text = small_file::decodeText(*bytes);
    if (!text)
        return record;
    const auto parsed = juce::JSON::parse(*text);
    // A failed parse gives a void var, whose product reads as an empty string and so differs from
    // a non-empty constant.
    if (parsed.getProperty("product", {}).toString() != productConstant)
        return record;
    const auto formatsObject = parsed.getProperty("formats", {});
    for (int i = 0; i < numFormats; ++i)
    {
        const auto entry = formatsObject.getProperty(juce::Identifier(format_names[i]), {});
        const auto folder = entry.getProperty("folder", {}).toString();
        // Points into an array that `entry` keeps alive by its reference count.
        const auto* items = entry.getProperty("items", {}).getArray();
        // A bad entry costs only its own format. juce::File needs an absolute path, hence the
        // slash test.
        if (!entry.isObject() || !folder.startsWithChar('/') || items == nullptr)
            continue;
        FormatEntry read{ juce::File(folder), entry.getProperty("version", {}).toString(), {} };
        for (const auto& item : *items)
            if (item.isString() && item.toString().isNotEmpty() && !item.toString().containsChar('/'))
                read.items.add(item.toString());
        record.formats[(size_t) i] = read;
    }
    return record;
}

bool write(const juce::File& file, const juce::String& productConstant, const Record& record)
{
    if (file == juce::File())
        return false;
    // A raw pointer until juce::var takes a reference to it below; a return in between would leak
    // it.
    auto* formatsObject = new juce::DynamicObject();
    for (int i = 0; i < numFormats; ++i)
    {
        const auto& entry = record.formats[(size_t) i];
        if (!entry)
            continue;
        auto* object = new juce::DynamicObject();
        object->setProperty("folder", entry->folder.getFullPathName());
        object->setProperty("version", entry->version);
        juce::Array<juce::var> items;
        for (const auto& item : entry->items)
            items.add(item);
        object->setProperty("items", items);
        formatsObject->setProperty(juce::Identifier(format_names[i]), juce::var(object));
    }
    auto* top = new juce::DynamicObject();
    top->setProperty("product", productConstant);
    top->setProperty("formats", juce::var(formatsObject));
    const auto text = juce::JSON::toString(juce::var(top)).toStdString() + "\n";

    // The maker's folder is made for the record where no installer of the maker's made it yet: without the record
    // an update of a format that carries no readable version would go unnoticed. Nothing to record makes nothing.
    const bool nothingInstalled =
        std::none_of(record.formats.begin(), record.formats.end(), [](const auto& entry) { return entry.has_value(); });
    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory())
    {
        if (nothingInstalled)
            return true;
        if (folder.createDirectory().failed() || !folder.isDirectory())
            return false;
    }
    // Nothing installed any more: no record.
    if (nothingInstalled)
    {
        // ENOENT counts as success: the record is already gone.
        if (unlink(file.getFullPathName().toRawUTF8()) != 0 && errno != ENOENT)
            return false;
        durable_files::syncFolder(folder);
        return true;
    }
    // A new file beside the record, synced, then renamed over it in one step: a kill leaves one or the other.
    const auto temporary = file.getSiblingFile(file.getFileName() + ".new-" + juce::String((int) getpid()));
    const auto temporaryPath = temporary.getFullPathName().toStdString();
    // O_TRUNC clears what an earlier process with the same id may have left; O_NOFOLLOW makes the
    // open fail where a link stands at that name.
    const int fd = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Synced before the rename, or a power cut could leave the record's name on a file without its
    // contents.
    const bool written = durable_files::writeAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    // close() comes first so that the descriptor is released even after a failed write; the rename
    // is reached only when all before it succeeded.
    if (close(fd) != 0 || !written || rename(temporaryPath.c_str(), file.getFullPathName().toRawUTF8()) != 0)
    {
        unlink(temporaryPath.c_str());
        return false;
    }
    durable_files::syncFolder(folder);
    return true;
}

void removeLeftoversOfKilledWrites(const juce::File& file)
{
    if (file == juce::File())
        return;
    const auto prefix = file.getFileName() + ".new-";
    for (const auto& leftover : file.getParentDirectory().findChildFiles(juce::File::findFiles, false, prefix + "*",
                                                                         juce::File::FollowSymlinks::no))
    {
        const auto writer = (pid_t) leftover.getFileName().fromFirstOccurrenceOf(prefix, false, false).getIntValue();
        // Signal 0 only probes: EPERM means the process lives under another user, so its file
        // stays. Ids of 0 or less, which a suffix that is no number also yields, are caught before
        // kill(), where they would address process groups. A file with our own id is deleted too,
        // so this must not overlap a write() in this process.
        if (writer == getpid() || writer <= 0 || (kill(writer, 0) != 0 && errno != EPERM))
            leftover.deleteFile();
    }
}

int compareVersions(const juce::String& a, const juce::String& b)
{
    const auto left = juce::StringArray::fromTokens(a, ".", "");
    const auto right = juce::StringArray::fromTokens(b, ".", "");
    for (int i = 0; i < juce::jmin(left.size(), right.size()); ++i)
    {
        int order = 0;
        if (isNumber(left[i]) && isNumber(right[i]))
        {
            // By value without converting: any number of digits compares.
            const auto x = left[i].trimCharactersAtStart("0");
            const auto y = right[i].trimCharactersAtStart("0");
            // Without leading zeros the longer number is the larger, and equal lengths compare as
            // text. For "3.10.0" and "3.9.1" the second components have lengths 2 and 1, which
            // gives 1; "007" equals "7", and "0" becomes empty, below every other number.
            order = x.length() != y.length() ? (x.length() < y.length() ? -1 : 1) : x.compare(y);
        }
        else
        {
            // One component that is not a number is enough to come here; case is ignored.
            order = left[i].compareNatural(right[i], false);
        }
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    // "1.0" is older than "1.0.0", and an empty version, having no components, is older than any
    // other.
    return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
}
} // namespace install_record
