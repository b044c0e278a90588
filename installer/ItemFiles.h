#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The file operations of a run on an item and the hidden names beside it: renames that never replace,
// deletions that first rename aside, and the syncs that put names on disk.
namespace install_run
{
constexpr const char* removedSuffix = ".bk-removed-";
constexpr const char* stagingSuffix = ".bk-staging";
constexpr const char* retiredSuffix = ".bk-retired";
// More copies set aside than this means something else is wrong; the run stops looking for a free name.
constexpr int maxRemovedCopies = 1000;

// Tells whether anything, a dangling link included, is at `file`.
bool somethingAt(const juce::File& file);
bool removeCompletely(const juce::File& file);

// Renames within one folder, never replacing the target; empty when done, else why not.
juce::String renameProblem(const juce::File& from, const juce::File& to);
juce::String renameText(const juce::File& from, const juce::File& to, const juce::String& problem);

// Renames `file` to a free removed name and deletes it there; whatever stays is named in `leftBehind`. A
// copy that cannot even be renamed is deleted in place as far as it goes.
void discard(const juce::File& file, const juce::String& itemName, juce::StringArray& leftBehind);
// The start-up recovery's half of discard(): the rename alone, the deletion left to `toDelete`. A copy that cannot
// be renamed aside is deleted in place at once, as discard() does.
void setAside(const juce::File& file, const juce::String& itemName, std::vector<juce::File>& toDelete,
              juce::StringArray& leftBehind);

// The names of the folder's entries that start with `prefix`, sorted.
juce::StringArray namesStartingWith(const juce::File& folder, const juce::String& prefix);

// Syncs `folder`, and each folder from `existing` down to it that this run created, so that every new name on
// the way to the item is on disk.
juce::Result syncFolders(const juce::File& folder, const juce::File& existing);

// Creates the folder unless it is there; another installer creating it at the same moment is no failure.
juce::Result createFolder(const juce::File& folder);
// A failed install leaves no trace: the folders it created on the way go again, as far as they are empty.
void removeCreatedFolders(const juce::File& folder, const juce::File& existing);
} // namespace install_run
