#pragma once

#include "installer/FormatTables.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

// What this product's installer put where, kept beside the shared settings file as package managers keep their
// file lists. Only a VST3 bundle carries a version that can be read without loading its code; the record gives
// the others theirs, and names the items an earlier version installed, so that an update removes those this
// version no longer carries and an uninstall removes them all. One file per product of the maker
// ("<product>.installed.json" in Music/<maker>): a JSON object with the product's constant and, for each format
// installed, the folder, the version and the items. It is rewritten whole (temporary file, fsync, rename, folder
// fsync) after each run that installed or removed something and removed once nothing is installed; the settings
// folder is made for it where it is missing. A record that is missing or cannot be read counts as empty, so
// an item installed by hand or by an installer without a record reads as it always did.
namespace install_record
{
struct FormatEntry
{
    juce::File folder;
    juce::String version;
    juce::StringArray items;
};

struct Record
{
    std::array<std::optional<FormatEntry>, numFormats> formats;

    // The items the record lists for the format in `folder`; none when it lists the format in another folder.
    juce::StringArray itemsIn(int formatIndex, const juce::File& folder) const;
    // The version that installed `item` into `folder`, or empty when the record does not list it there.
    juce::String versionOf(int formatIndex, const juce::File& folder, const juce::String& item) const;
};

// The record of `productConstant` inside the settings folder; none without a settings folder.
juce::File recordFileIn(const juce::File& settingsFolder, const juce::String& productConstant);

// The record in `file` when it is the record of `productConstant`; empty when missing or unreadable.
Record read(const juce::File& file, const juce::String& productConstant);

// Writes the record whole into its folder, made where missing (a record without formats removes the file and
// makes nothing); false when it could not be written, and the file is then as it was.
bool write(const juce::File& file, const juce::String& productConstant, const Record& record);

// Removes the temporary files that writes killed before their rename left beside the record; one that a live
// installer is writing now is left to it.
void removeLeftoversOfKilledWrites(const juce::File& file);

// Compares two versions component by component ("3.10.0" after "3.9.1"): numbers by their value, any other
// component naturally; where all shared components are equal the one with fewer components is the older.
// Negative when `a` is older than `b`.
int compareVersions(const juce::String& a, const juce::String& b);

// Where a run keeps the record: the file, the product and the version it installs. With no file, no record.
struct Keeping
{
    juce::File file;
    juce::String productConstant;
    juce::String version;
};
} // namespace install_record
