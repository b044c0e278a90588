#pragma once

#include <juce_core/juce_core.h>

#include <array>

// Format index shared by every per-format table and member: 0 VST3, 1 VST2, 2 CLAP, 3 LV2.
namespace formats
{
enum Index : int
{
    vst3 = 0,
    vst2 = 1,
    clap = 2,
    lv2 = 3
};
} // namespace formats
constexpr int numFormats = formats::lv2 + 1;

// Entries 4 to 6 name formats this installer never offers; only 0 to 3 are read.
extern const juce::StringArray format_names;
extern const juce::StringArray format_extensions;
extern const juce::StringArray extra_names;
extern const juce::String bk_eula;

namespace product
{
// The product constant as the plug-in's build names it; an underscore stands for a space. It, the version,
// the page and the maker are the build's configuration.
extern const char* const constant;
extern const char* const version;
constexpr const char* platformSuffix = " for Linux";
extern const char* const productPagePath;

// The maker, whose installers all share one settings folder.
extern const char* const makerName;

// Which formats the product comes in, in format order. A format that is not included has no archive in the
// executable, and the installer neither selects it nor touches its folder.
std::array<bool, numFormats> includedFormats();

// The settings folder of the maker's installers inside the home folder: "Music/<maker>".
juce::String settingsFolderPath();

// The shown product name: the constant with its first underscore turned into a space.
juce::String nameFromConstant(const juce::String& productConstant);

// The files and bundles of format `formatIndex`, as named inside its destination folder, in the build's
// order; none for a format that is not included. They need not be named after the product.
juce::StringArray itemNames(int formatIndex);

// itemNames() of every format, in format order.
std::array<juce::StringArray, numFormats> allItemNames();

// The maker's product page, opened by both WEBSITE and MANUAL.
juce::URL productPageUrl();

juce::String supportMailAddress();
juce::String discordInviteUrl();
} // namespace product

namespace formats
{
// Attribute of the shared settings file that holds each format's destination folder.
extern const std::array<const char*, numFormats> settingsKeys;

// The per-user plug-in folders under `home`; none (empty paths) when the home folder is unknown.
std::array<juce::File, numFormats> defaultFolders(const juce::File& home);

// The home folder: $HOME when it is an absolute path, else the password database's entry for this user.
// When neither gives an absolute path there is none (an empty File): a relative home would put folders
// below the working directory, and an empty one below the root.
juce::File userHome();

// userHome() for the given values of $HOME and of the password database (null when absent). An absolute path
// that is not valid UTF-8 gives none, and the next candidate is not tried.
juce::File homeFrom(const char* homeVariable, const char* passwordDatabaseHome);

// Why userHome() is an empty File, for a failure's reason.
juce::String whyNoHome();

// whyNoHome() for the given values of $HOME and of the password database (null when absent), as homeFrom().
juce::String whyNoHomeFrom(const char* homeVariable, const char* passwordDatabaseHome);

// The home folder of the user `name` from the password database, or an empty File.
juce::File homeOfUser(const juce::String& name);

// An absolute path with "." and ".." resolved the way a shell does ("/.." is "/", "/a/b/.." is "/a") and
// doubled or trailing separators dropped; an empty File for anything that is not absolute. The framework's
// own resolution would drop ".." with the component before it and then resolve the rest against the
// working directory.
juce::File absoluteFolder(const juce::String& path);
} // namespace formats
