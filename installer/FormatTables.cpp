/*
 * Holds the tables and lookups that are keyed by format, and works out the home folder that the
 * default plug-in folders hang from. The product functions turn generated constants into framework
 * types. The home functions take HOME when it is absolute and otherwise ask the password database,
 * check the raw bytes, and only then convert them to a normalised juce::File. An empty File means
 * no home throughout, and the whyNoHome functions follow the same choices to put the reason in
 * words.
 */
#include "installer/FormatTables.h"

#include "MakerLinks.h"
#include "ProductInfo.h"
#include "installer/SmallFile.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

// The first four names line up with the extensions and with the format index used below; the
// remaining names have no extension entry.
const juce::StringArray format_names{ "VST3", "VST2", "CLAP", "LV2", "AAX", "AudioUnit V2", "AudioUnit V3" };
const juce::StringArray format_extensions{ ".vst3", ".so", ".clap", ".lv2" };
const juce::StringArray extra_names{ "EULA", "MANUAL", "WEBSITE", "SUPPORT", "SETTINGS", "CHANGES" };

namespace product
{
const char* const constant = ProductInfo::productConstant;
const char* const version = ProductInfo::productVersion;
const char* const productPagePath = MakerLinks::productPagePath;
const char* const makerName = ProductInfo::makerName;

std::array<bool, numFormats> includedFormats()
{
    std::array<bool, numFormats> included{};
    for (size_t i = 0; i < included.size(); ++i)
        included[i] = ProductInfo::formatIncluded[i];
    return included;
}

juce::String nameFromConstant(const juce::String& productConstant)
{
    // Only the first underscore is replaced: "A_B_C" becomes "A B_C".
    return productConstant.replaceFirstOccurrenceOf("_", " ", false);
}

juce::StringArray itemNames(int formatIndex)
{
    // An index out of range gives an empty list instead of reading past the table.
    if (formatIndex < 0 || formatIndex >= numFormats)
        return {};
    // One string holds all the names of a format, separated by line breaks.
    return juce::StringArray::fromTokens(juce::String::fromUTF8(ProductInfo::formatItems[formatIndex]), "\n", "");
}

std::array<juce::StringArray, numFormats> allItemNames()
{
    std::array<juce::StringArray, numFormats> names;
    for (int i = 0; i < numFormats; ++i)
        names[(size_t) i] = itemNames(i);
    return names;
}

juce::String settingsFolderPath()
{
    return juce::String("Music/") + juce::String::fromUTF8(makerName);
}

juce::URL productPageUrl()
{
    return juce::URL(juce::String("https://") + MakerLinks::websiteHost + productPagePath);
}

juce::String supportMailAddress()
{
    return MakerLinks::supportMail;
}

juce::String discordInviteUrl()
{
    return MakerLinks::discordInvite;
}
} // namespace product

namespace formats
{
const std::array<const char*, numFormats> settingsKeys{ "VST3_Path", "VST2_Path", "CLAP_Path", "LV2_Path" };

std::array<juce::File, numFormats> defaultFolders(const juce::File& home)
{
    // Without a home the result is four empty files, not folders built on an empty path.
    if (home == juce::File())
        return {};
    return { home.getChildFile(".vst3"), home.getChildFile(".vst"), home.getChildFile(".clap"),
             home.getChildFile(".lv2") };
}

namespace
{
// The password database's home folder of one entry, as its bytes, looked up with the re-entrant calls; none
// when the lookup fails.
template <typename Lookup> std::optional<std::string> passwordDatabaseHomeBytes(Lookup&& lookup)
{
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    // A user who is not in the database is no error for these calls: they return 0 and leave
    // `found` null, so both are tested.
    if (lookup(&entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr || found->pw_dir == nullptr)
        return std::nullopt;
    // pw_dir points into the local buffer, so the text is copied out before the buffer goes.
    return std::string(found->pw_dir);
}

std::optional<std::string> thisUsersPasswordDatabaseHome()
{
    return passwordDatabaseHomeBytes([](struct passwd* entry, char* buffer, size_t size, struct passwd** found)
                                     { return getpwuid_r(getuid(), entry, buffer, size, found); });
}

// The pointer is valid only as long as the optional. The callers below pass a temporary, which
// lives until the full call they make with it has returned.
const char* orNull(const std::optional<std::string>& bytes)
{
    return bytes ? bytes->c_str() : nullptr;
}
} // namespace

namespace
{
// The framework keeps paths as Unicode text: a path whose bytes are not UTF-8 would come back from it as
// another path, so such a home is no home rather than a folder somewhere else.
bool isUsableHomePath(const char* candidate)
{
    return candidate != nullptr && candidate[0] == '/' && small_file::isValidUtf8(candidate, std::strlen(candidate));
}

// The path with every byte outside printable ASCII written as \xNN, for a message.
juce::String escapedBytes(const char* path)
{
    juce::String shown;
    // The bytes are read as unsigned, since a negative char would fail the range test and print
    // wrongly: the byte 0xE9 comes out as \xE9.
    for (const auto* byte = reinterpret_cast<const unsigned char*>(path); *byte != 0; ++byte)
        shown += *byte >= 0x20 && *byte < 0x7f ? juce::String::charToString((juce::juce_wchar) *byte)
                                               : juce::String::formatted("\\x%02X", (unsigned) *byte);
    return shown;
}
} // namespace

// Takes the candidates in order. One that is null or relative is passed over, while an absolute
// one that is not valid UTF-8 ends the search.
juce::File homeFrom(const char* homeVariable, const char* passwordDatabaseHome)
{
    for (const auto* candidate : { homeVariable, passwordDatabaseHome })
    {
        if (candidate == nullptr || candidate[0] != '/')
            continue;
        // An absolute home that cannot be used as it is gives no home: falling back would write elsewhere.
        if (!isUsableHomePath(candidate))
            return {};
        if (const auto home = absoluteFolder(juce::String::fromUTF8(candidate)); home != juce::File())
            return home;
    }
    return {};
}

// Has to test the candidates in the same order as homeFrom, or the message would blame the wrong
// one. The database path is named only when HOME was passed over.
juce::String whyNoHomeFrom(const char* homeVariable, const char* passwordDatabaseHome)
{
    const bool homeVariableIsAbsolute = homeVariable != nullptr && homeVariable[0] == '/';
    if (homeVariableIsAbsolute && !isUsableHomePath(homeVariable))
        return "the home folder's path " + escapedBytes(homeVariable) + " is not valid UTF-8";
    if (!homeVariableIsAbsolute && passwordDatabaseHome != nullptr && passwordDatabaseHome[0] == '/' &&
        !isUsableHomePath(passwordDatabaseHome))
        return "HOME is not an absolute path, and the home folder's path in the password database " +
               escapedBytes(passwordDatabaseHome) + " is not valid UTF-8";
    return "the home folder is unknown (HOME is not an absolute path)";
}

juce::String whyNoHome()
{
    const char* homeVariable = std::getenv("HOME");
    // An absolute HOME settles the matter, so the password database is not asked at all.
    if (homeVariable != nullptr && homeVariable[0] == '/')
        return whyNoHomeFrom(homeVariable, nullptr);
    return whyNoHomeFrom(homeVariable, orNull(thisUsersPasswordDatabaseHome()));
}

juce::File userHome()
{
    const char* homeVariable = std::getenv("HOME");
    if (homeVariable != nullptr && homeVariable[0] == '/')
        return homeFrom(homeVariable, nullptr);
    // HOME is known to be unset or relative by now, so null is passed in its place.
    return homeFrom(nullptr, orNull(thisUsersPasswordDatabaseHome()));
}

juce::File homeOfUser(const juce::String& name)
{
    const auto bytes =
        passwordDatabaseHomeBytes([&name](struct passwd* entry, char* buffer, size_t size, struct passwd** found)
                                  { return getpwnam_r(name.toRawUTF8(), entry, buffer, size, found); });
    // An unknown user, a relative path and bytes that are not UTF-8 all give an empty File.
    if (!bytes || !isUsableHomePath(bytes->c_str()))
        return {};
    return absoluteFolder(juce::String::fromUTF8(bytes->c_str()));
}

// Normalises the text alone, without looking at the disk, so links are not resolved.
// "/a//b/../c/." becomes "/a/c", and a relative path gives an empty File.
juce::File absoluteFolder(const juce::String& path)
{
    if (!path.startsWithChar('/'))
        return {};

    juce::StringArray parts;
    for (const auto& part : juce::StringArray::fromTokens(path, "/", ""))
    {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
        {
            // A ".." at the root has nothing to remove and is dropped, so "/../a" is "/a".
            if (!parts.isEmpty())
                parts.remove(parts.size() - 1);
            continue;
        }
        parts.add(part);
    }
    // With no parts left this is the root folder, which is not the empty File.
    return juce::File("/" + parts.joinIntoString("/"));
}
} // namespace formats
