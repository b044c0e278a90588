#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// The set journal. A run that changes more than one item of a folder (a product of several plug-ins, or an
// item the installed version had and this one does not carry) puts every new item beside the old ones first,
// then writes down what its swap will do before the first rename: one line per item, "replace", "add" or
// "retire", a tab and the name. The earlier copies wait under their backup and retired names until the whole
// swap is on disk and the journal is gone. A run killed with the journal in place is rolled back as a whole
// at the next start, so the folder holds the whole earlier set or the whole new one.
namespace install_run
{
enum class StepKind
{
    replace, // an earlier item is swapped for the new one; the earlier waits under its backup name
    add,     // a new item where none was
    retire   // an earlier item goes without a new one; it waits under its retired name
};

struct SetStep
{
    StepKind kind;
    juce::String name;
};

// The steps of a journal; nullopt when it cannot be read.
std::optional<std::vector<SetStep>> readJournal(const juce::File& journal);
// Writes the journal whole: a temporary beside it, synced and renamed, then the folder synced. A kill leaves
// no journal or all of it, never one that names part of a name.
juce::Result writeJournal(const juce::File& folder, const std::vector<SetStep>& steps);
juce::Result removeJournal(const juce::File& folder);
// Where writeJournal() writes before its rename; a kill can leave it behind.
juce::File journalBeingWritten(const juce::File& folder);

// Undoes a swap's steps, the last first. A step the swap never reached finds nothing to undo, so this serves a
// swap that failed halfway and one that was killed; undoing again after a kill meanwhile is harmless.
juce::Result rollBack(const juce::File& folder, const std::vector<SetStep>& steps, juce::StringArray& left);
} // namespace install_run
