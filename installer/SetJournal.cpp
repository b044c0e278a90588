/*
 * Records the steps of a swap of several items in a small text file in their folder, so that a
 * swap cut short can be undone. writeJournal puts the file in place durably and readJournal turns
 * it back into steps. rollBack then undoes those steps from last to first, and removeJournal must
 * follow only when that has succeeded.
 */
#include "installer/SetJournal.h"

#include "installer/DurableFiles.h"
#include "installer/ErrnoText.h"
#include "installer/InstallRun.h"
#include "installer/ItemFiles.h"
#include "installer/SmallFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace install_run
{
namespace
{
constexpr const char* setJournalName = ".bk-set-in-progress";
constexpr std::size_t maxJournalBytes = 1024 * 1024;

// Indexed by the number of the StepKind, so the order must match that enum. The words are also the
// file format: a line with a changed word would no longer be read as a step.
const char* const stepWords[] = { "replace", "add", "retire" };

bool isPlainName(const juce::String& name)
{
    // The name is joined to the folder and what it points to may be deleted, so a separator or
    // ".." must not lead outside it. Tabs and line ends would break the line format.
    return name.isNotEmpty() && name != "." && name != ".." && !name.containsAnyOf("/\n\r\t");
}

juce::String journalText(const std::vector<SetStep>& steps)
{
    juce::String text;
    for (const auto& step : steps)
        text << stepWords[(int) step.kind] << "\t" << step.name << "\n";
    return text;
}

} // namespace

juce::File setJournal(const juce::File& folder)
{
    return folder.getChildFile(setJournalName);
}

juce::File journalBeingWritten(const juce::File& folder)
{
    return folder.getChildFile(juce::String(setJournalName) + ".new");
}

std::optional<std::vector<SetStep>> readJournal(const juce::File& journal)
{
    const auto bytes = small_file::readRegularFile(journal, maxJournalBytes);
    if (!bytes || !small_file::isValidUtf8(bytes->data(), bytes->size()))
        return std::nullopt;
    std::vector<SetStep> steps;
    for (const auto& line : juce::StringArray::fromLines(juce::String::fromUTF8(bytes->data(), (int) bytes->size())))
    {
        // "retire<tab>Synth" gives the word "retire" and the name "Synth", hence kind 2. A line
        // without a tab has an empty name and adds no step.
        const auto word = line.upToFirstOccurrenceOf("\t", false, false);
        const auto name = line.fromFirstOccurrenceOf("\t", false, false);
        for (int kind = 0; kind < 3; ++kind)
            if (word == stepWords[kind] && isPlainName(name))
                steps.push_back({ (StepKind) kind, name });
    }
    return steps;
}

juce::Result writeJournal(const juce::File& folder, const std::vector<SetStep>& steps)
{
    const auto journal = setJournal(folder);
    const auto temporary = journalBeingWritten(folder);
    // O_EXCL below refuses a name that exists, so a leftover of a killed write has to go first.
    removeCompletely(temporary);
    const auto text = journalText(steps).toStdString();
    const int fd =
        open(temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return juce::Result::fail("cannot write " + journal.getFullPathName() + ": " + errno_text::describe());
    // Synced before the rename, so that the journal's final name never stands for contents that
    // are not yet on disk.
    const bool written = durable_files::writeAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    const juce::String problem = errno_text::describe();
    // close() comes first in the condition so that the descriptor is closed after a failed write
    // too.
    if (close(fd) != 0 || !written)
    {
        unlink(temporary.getFullPathName().toRawUTF8());
        return juce::Result::fail("cannot write " + journal.getFullPathName() + ": " + problem);
    }
    if (const auto renamed = renameProblem(temporary, journal); renamed.isNotEmpty())
    {
        unlink(temporary.getFullPathName().toRawUTF8());
        return juce::Result::fail(renameText(temporary, journal, renamed));
    }
    // Makes the rename itself durable; if this fails, the journal is already in place although the
    // result is a failure.
    return durable_files::syncFolder(folder);
}

juce::Result removeJournal(const juce::File& folder)
{
    const auto journal = setJournal(folder);
    // A journal that is already gone counts as removed, so the call can be repeated.
    if (unlink(journal.getFullPathName().toRawUTF8()) != 0 && errno != ENOENT)
        return juce::Result::fail("cannot remove " + journal.getFullPathName() + ": " + errno_text::describe());
    return durable_files::syncFolder(folder);
}

juce::Result rollBack(const juce::File& folder, const std::vector<SetStep>& steps, juce::StringArray& left)
{
    // Backwards, because steps may share a name. After "retire X" and "add X", undoing the add
    // frees X and the retired copy can return; forwards, X would still be taken when the retired
    // copy's turn came.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
    {
        const auto item = folder.getChildFile(step->name);
        const auto earlier =
            step->kind == StepKind::replace ? backupItem(folder, step->name) : retiredItem(folder, step->name);
        // A replace without a backup had not yet moved the earlier item, so what stands there is
        // that item and must stay.
        const bool newItemGoes =
            step->kind == StepKind::add || (step->kind == StepKind::replace && somethingAt(earlier));
        if (newItemGoes)
        {
            discard(item, step->name, left);
            if (somethingAt(item))
                return juce::Result::fail("cannot remove the new " + item.getFullPathName());
        }
        if (step->kind != StepKind::add && somethingAt(earlier) && !somethingAt(item))
            if (const auto problem = renameProblem(earlier, item); problem.isNotEmpty())
                return juce::Result::fail(renameText(earlier, item, problem));
    }
    return durable_files::syncFolder(folder);
}
} // namespace install_run
