#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Putting bytes and names on disk: a write that finishes what a short write or a signal left, and the sync of a
// folder that makes the names in it last.
namespace durable_files
{
// Writes all of `data` to `fd`, going on after interrupted and short writes; false on an error.
bool writeAll(int fd, const char* data, std::size_t size);

// A folder opened to be synced, never through a link in its last step; -1 with errno set when it cannot be.
int openFolderToSync(const char* path);

// Syncs the folder's names. A folder that is itself a link (the user's destination kept on another disk) has
// the folder it names synced.
juce::Result syncFolder(const juce::File& folder);
} // namespace durable_files
