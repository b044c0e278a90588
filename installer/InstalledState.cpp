#include "installer/InstalledState.h"

#include "installer/FormatTables.h"

#include <sys/stat.h>

namespace installed_state
{
namespace
{
constexpr int vst3 = 0;

bool isRegularFile(const juce::File& file)
{
    struct stat info;
    return stat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}
} // namespace

juce::String readManifestVersion(const juce::File& manifest)
{
    if (!isRegularFile(manifest) || manifest.getSize() > maxManifestBytes)
        return {};

    // The SDK's module information has trailing commas; the framework's reader accepts them.
    const auto parsed = juce::JSON::parse(manifest);
    if (auto* object = parsed.getDynamicObject())
    {
        // Numbers and booleans read as their text; an object or array would read as "Object 0x..." or "[Array]".
        const auto version = object->getProperty("Version");
        if (!version.isObject() && !version.isArray())
            return version.toString();
    }

    return {};
}

FormatState detect(int formatIndex, const juce::File& folder, const juce::String& productName,
                   const juce::String& productVersion)
{
    FormatState state;

    // An empty folder path would put the item at the root of the file system.
    if (folder.getFullPathName().isNotEmpty())
    {
        const auto item = folder.getChildFile(product::itemName(productName, formatIndex));
        state.present = item.exists();

        if (state.present && formatIndex == vst3)
            state.installedVersion = readManifestVersion(item.getChildFile("Contents/Resources/moduleinfo.json"));
    }

    state.needsUpdate = state.present && state.installedVersion.isNotEmpty() &&
                        state.installedVersion.compareNatural(productVersion, false) < 0;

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
