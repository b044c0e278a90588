/*
 * Reports whether a format's items are in a folder and at which version, reading the disk anew at
 * each call. detect() asks isPresent() first, then visits each item and takes its version from the
 * manifest inside a VST3 bundle, or from the install record when that gives nothing.
 * readManifestVersion() passes the bytes through withinJsonLimits() before the recursive JSON
 * reader gets them. A manifest that cannot be used counts as an unknown version, not as an error.
 */
#include "installer/InstalledState.h"

#include "installer/FormatTables.h"
#include "installer/SmallFile.h"

namespace installed_state
{
bool withinJsonLimits(const std::string& text)
{
    // A single pass that builds nothing: depth follows open brackets, members counts colons
    // outside strings, and quote holds the character that opened the current string, or 0 outside
    // one. Brackets are not matched by kind, since malformed text is the parser's concern.
    int depth = 0;
    int members = 0;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (quote != 0)
        {
            if (c == '\\')
                ++i; // the escaped character never ends the string
            else if (c == quote)
                quote = 0;
            continue;
        }
        switch (c)
        {
        case '"':
        case '\'':
            quote = c;
            break;
        case '[':
        case '{':
            // Level 64 still passes; the 65th bracket open at once is refused.
            if (++depth > maxManifestNesting)
                return false;
            break;
        case ']':
        case '}':
            // Held at 0 so that stray closing brackets earn no credit for deeper nesting later:
            // after "]]" the next "[" still counts as level 1.
            depth = juce::jmax(0, depth - 1);
            break;
        case ':':
            if (++members > maxManifestMembers)
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

juce::String readManifestVersion(const juce::File& manifest)
{
    const auto bytes = small_file::readRegularFile(manifest, (std::size_t) maxManifestBytes);
    if (!bytes || !withinJsonLimits(*bytes))
        return {};
    const auto text = small_file::decodeText(*bytes);
    if (!text)
        return {};

    // The SDK's module information has trailing commas; the framework's reader accepts them.
    const auto parsed = juce::JSON::parse(*text);
    // A failed parse or a top-level array yields no object and falls through to the empty result.
    if (auto* object = parsed.getDynamicObject())
    {
        // Numbers and booleans read as their text; an object or array would read as "Object 0x..." or "[Array]".
        const auto version = object->getProperty("Version");
        if (!version.isObject() && !version.isArray())
            return version.toString();
    }

    return {};
}

bool isPresent(const juce::File& folder, const juce::StringArray& items)
{
    if (!folder.getFullPathName().startsWithChar('/'))
        return false;
    for (const auto& item : items)
        if (folder.getChildFile(item).exists())
            return true;
    return false;
}

FormatState detect(int formatIndex, const juce::File& folder, const juce::StringArray& items,
                   const juce::String& productVersion, const install_record::Record& record)
{
    FormatState state;

    state.present = isPresent(folder, items);
    bool missing = false;
    bool older = false;
    if (state.present)
    {
        for (const auto& itemName : items)
        {
            const auto item = folder.getChildFile(itemName);
            if (!item.exists())
            {
                missing = true;
                continue;
            }
            auto version = formatIndex == formats::vst3
                               ? readManifestVersion(item.getChildFile("Contents/Resources/moduleinfo.json"))
                               : juce::String();
            if (version.isEmpty())
                version = record.versionOf(formatIndex, folder, itemName);
            // An item of unknown version is neither missing nor older, so it never asks for an
            // update by itself.
            if (version.isEmpty())
                continue;
            // Keeps the lowest version: items at 1.2.0 and 1.1.0 with a product at 1.2.0 leave
            // 1.1.0 here, set older, and end as "v1.1.0 NEEDS UPDATE".
            if (state.installedVersion.isEmpty() ||
                install_record::compareVersions(version, state.installedVersion) < 0)
                state.installedVersion = version;
            older = older || install_record::compareVersions(version, productVersion) < 0;
        }
    }

    state.needsUpdate = state.present && (missing || older);

    if (!state.present)
    {
        state.stateText = "NOT INSTALLED";
        return state;
    }

    const auto prefix = state.installedVersion.isNotEmpty() ? "v" + state.installedVersion + " " : juce::String();
    state.stateText = prefix + (state.needsUpdate ? "NEEDS UPDATE" : "INSTALLED");
    return state;
}
} // namespace installed_state
