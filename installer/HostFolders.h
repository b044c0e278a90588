#pragma once

#include "installer/FormatTables.h"

#include <juce_core/juce_core.h>

#include <array>
#include <map>
#include <optional>
#include <vector>

// Where the common Linux plug-in hosts look for plug-ins when nobody has told them otherwise. A folder that
// no host scans is the first reason a user finds nothing after a successful install, so the result view and
// the settings panel say which hosts will not look where the items went.
namespace host_folders
{
// A list of folders that a host searches, and the variables of its environment that replace the list: the
// first of them that is set names the folders searched in its place. "~" at the start of a folder is the home
// folder.
struct FolderList
{
    std::vector<const char*> defaults;
    std::vector<const char*> replacedBy;
};

// How one host searches for one format's plug-ins: every list, and the folders of the variables that add to them.
struct FormatSearch
{
    bool hosted = false;
    std::vector<FolderList> lists;
    std::vector<const char*> addedBy;
    // Whether plug-ins in folders below the searched ones are found too.
    bool searchesSubfolders = false;
    // What separates the folders in the variables' values.
    const char* separators = ":";
};

struct Host
{
    const char* name;
    // The name is a group of hosts ("JUCE-based hosts"): the lines say "do not", not "does not".
    bool plural;
    // Where in the host a user adds a folder, after "add it in": "Ardour's plug-in settings".
    const char* whereToAddAFolder;
    std::array<FormatSearch, numFormats> formats;
};

// The hosts, the most used first.
const std::vector<Host>& knownHosts();

// The values of the variables that the hosts read, as the installer's own environment has them; a host the
// user starts from the same session sees the same values.
using Environment = std::map<juce::String, juce::String>;
Environment currentEnvironment();

// Why `host` would not find a plug-in placed directly in `folder`; nothing when it would.
struct Miss
{
    // The set variable that leaves the folder out; empty when the host's own default folders do.
    juce::String variable;
};
std::optional<Miss> missOf(const Host& host, int formatIndex, const juce::File& folder, const juce::File& home,
                           const Environment& environment);

// After a run: one line per installed format's folder that some host will not search, hosts before the
// variables that hide a folder from them, the most used hosts first, at most `maxLines`. For example
// "Ardour does not look in ~/.vst: add it in Ardour's plug-in settings" or "LV2_PATH is set and leaves out
// ~/.lv2".
juce::StringArray afterRunLines(const std::array<bool, numFormats>& installed,
                                const std::array<juce::File, numFormats>& folders, const juce::File& home,
                                const Environment& environment, int maxLines = 3);

// The settings panel's line under a format's folder: which hosts will not find a plug-in there, or that all do.
juce::String folderLine(int formatIndex, const juce::File& folder, const juce::File& home,
                        const Environment& environment);

// The folder as a user types it: "~/.vst" for a folder under the home folder.
juce::String shownPath(const juce::File& folder, const juce::File& home);
} // namespace host_folders
