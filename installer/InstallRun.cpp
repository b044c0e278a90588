/*
 * Takes the selected formats through an install or uninstall one after another and gathers the
 * result of each in an Outcome. run() reads the record once, lets it add to the items each format
 * has to deal with, and writes it back once after the loop if a format succeeded. A failed format
 * does not end the loop, but a stop request does. The methods of Outcome only read the arrays that
 * run() fills by format index.
 */
#include "installer/InstallRun.h"

#include "installer/EmbeddedPayloads.h"

#include <algorithm>
#include <cstdio>

namespace install_run
{
std::array<Archive, numFormats> embeddedArchives()
{
    // A format the product does not come in has an empty resource in its place: no archive.
    const auto included = product::includedFormats();
    std::array<Archive, numFormats> archives{};
    for (size_t i = 0; i < archives.size(); ++i)
    {
        if (!included[i])
            continue;
        // An archive appended after the executable is mapped here, at the first run, not at start-up.
        const auto payload = embedded_payloads::formatPayload(i);
        archives[i] = Archive{ payload.data, payload.size, payload.sha256 };
        if (payload.data == nullptr)
            std::fprintf(stderr, "bk_installer: the %s archive cannot be read: %s\n", format_names[(int) i].toRawUTF8(),
                         payload.failure.c_str());
    }
    return archives;
}

bool Outcome::allSucceeded() const
{
    // A format that was not selected, or not reached after a stop, also holds false, so true does
    // not prove that every selected format was done.
    return std::none_of(failed.begin(), failed.end(), [](bool f) { return f; });
}

juce::StringArray Outcome::failedFormatNames() const
{
    juce::StringArray names;
    for (int i = 0; i < numFormats; ++i)
        if (failed[(size_t) i])
            names.add(format_names[i]);
    return names;
}

juce::String Outcome::firstReason() const
{
    for (size_t i = 0; i < (size_t) numFormats; ++i)
        if (failed[i])
            return reasons[i];
    return {};
}

juce::StringArray Outcome::reportLines() const
{
    juce::StringArray lines;
    for (size_t i = 0; i < (size_t) numFormats; ++i)
    {
        if (failed[i])
            lines.add(format_names[(int) i] + ": " + (fullReasons[i].isNotEmpty() ? fullReasons[i] : reasons[i]));
        for (const auto& path : leftBehind[i])
            lines.add(format_names[(int) i] + ": left behind: " + path);
    }
    return lines;
}

Outcome run(Mode mode, const std::array<bool, numFormats>& selected, const std::array<juce::File, numFormats>& folders,
            const std::array<juce::StringArray, numFormats>& items, const std::array<Archive, numFormats>& archives,
            std::chrono::milliseconds lockWait, Progress* progress, const install_record::Keeping* keeping)
{
    Outcome outcome;
    outcome.mode = mode;
    const bool keepsRecord = keeping != nullptr && keeping->file != juce::File();
    // Without a file the empty Record makes itemsIn() return nothing, so the loop needs no case of
    // its own for it.
    auto record =
        keepsRecord ? install_record::read(keeping->file, keeping->productConstant) : install_record::Record{};
    bool recordChanged = false;

    for (size_t i = 0; i < (size_t) numFormats; ++i)
    {
        if (!selected[i])
            continue;
        if (progress != nullptr)
        {
            if (progress->stopRequested)
                break;
            // The counts are cleared before the new format is published, so a reader that loads
            // `format` first does not pair it with the previous format's bytes.
            progress->bytesWritten = 0;
            progress->bytesTotal = 0;
            progress->format = (int) i;
        }

        // What the installed version put there and this one does not carry goes too.
        const auto recorded = record.itemsIn((int) i, folders[i]);
        // With items A and B and recorded A and C, an uninstall gets A, B and C. An install gets
        // the two lists apart, since C must go while A and B are put in place.
        auto everyItem = items[i];
        everyItem.addArray(recorded);
        everyItem.removeDuplicates(false);
        auto done = mode == Mode::install
                        ? installItems(folders[i], items[i], recorded, archives[i], lockWait, progress)
                        : uninstallItems(folders[i], everyItem, lockWait, progress);
        outcome.leftBehind[i].addArray(done.leftBehind);
        // Only success changes the entry: after a failure the earlier items are still there, and
        // the record must go on listing them.
        if (done.wasOk() && keepsRecord)
        {
            if (mode == Mode::install)
                record.formats[i] = install_record::FormatEntry{ folders[i], keeping->version, items[i] };
            else
                record.formats[i].reset();
            recordChanged = true;
        }
        outcome.failed[i] = done.failed();
        if (done.failed())
        {
            // Set before the full reason, which falls back to it.
            outcome.reasons[i] = done.getErrorMessage().isNotEmpty() ? done.getErrorMessage() : "unknown error";
            outcome.fullReasons[i] = done.fullReason.isNotEmpty() ? done.fullReason : outcome.reasons[i];
        }
    }
    // `recordChanged` implies that `keeping` is not null. A failed write is only reported and
    // fails no format, because the items themselves are already in place or gone.
    if (recordChanged && !install_record::write(keeping->file, keeping->productConstant, record))
        std::fprintf(stderr, "bk_installer: cannot write %s; the rows show the versions the plug-ins carry\n",
                     keeping->file.getFullPathName().toRawUTF8());
    return outcome;
}
} // namespace install_run
