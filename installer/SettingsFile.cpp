#include "installer/SettingsFile.h"

namespace settings_file
{
const char* const importantNote =
    "These are the paths that all Brannock installers will use for their respective formats. Edit them to "
    "personal taste, but keep in mind that some formats have specific homes. Use this feature at your own risk; "
    "follow the naming and separator conventions exactly as you see them, or you could end up with unintended "
    "consequences. If you delete this file, the next time you run the Plugin Manager for any BK product, a new "
    "one with the default locations will be written.";

namespace
{
constexpr int vst3 = 0, vst2 = 1, clap = 2, lv2 = 3;

void createIfMissing(const juce::File& folder)
{
    if (!folder.exists())
        folder.createDirectory();
}

void writeFirstFile(const juce::File& settingsFile, const std::array<juce::File, numFormats>& folders)
{
    juce::XmlElement element("Plugin_Manager_Settings");
    element.setAttribute("Important_Note:", importantNote);
    for (const int format : { clap, vst3, vst2, lv2 })
        element.setAttribute(formats::settingsKeys[(size_t) format], folders[(size_t) format].getFullPathName());
    writeElement(element, settingsFile);
}
} // namespace

juce::File settingsFileIn(const juce::File& settingsFolder)
{
    return settingsFolder.getChildFile("PluginManagerSettings.txt");
}

void writeSetting(const juce::File& settingsFile, const juce::String& key, const juce::String& value)
{
    if (auto element = juce::XmlDocument::parse(settingsFile))
    {
        element->setAttribute(juce::Identifier(key), value);
        writeElement(*element, settingsFile);
    }
}

bool writeElement(const juce::XmlElement& element, const juce::File& settingsFile)
{
    return element.writeTo(settingsFile, juce::XmlElement::TextFormat());
}

juce::File folderFromSetting(const juce::String& value, const juce::File& fallback)
{
    if (value.isEmpty() || !juce::File::isAbsolutePath(value))
        return fallback;

    // "~name/..." for an unknown user stays relative after the framework's expansion.
    const juce::File folder(value);
    return folder.getFullPathName().startsWithChar('/') ? folder : fallback;
}

std::array<juce::File, numFormats> readAtStartup(const juce::File& settingsFile,
                                                 const std::array<juce::File, numFormats>& defaults)
{
    auto folders = defaults;

    if (!settingsFile.existsAsFile())
    {
        // A folder of that name is not ours to replace.
        if (!settingsFile.exists())
            writeFirstFile(settingsFile, folders);
        return folders;
    }

    const auto element = juce::XmlDocument::parse(settingsFile);
    if (element == nullptr)
        return folders;

    const auto readStoredFolder = [&](int format)
    {
        const auto stored = folderFromSetting(element->getStringAttribute(formats::settingsKeys[(size_t) format]), {});

        // An unusable stored path leaves the default in place for this run, uncreated and unrepaired.
        if (stored == juce::File())
            return;

        folders[(size_t) format] = stored;
        createIfMissing(stored);
    };

    readStoredFolder(vst3);

    if (element->hasAttribute(formats::settingsKeys[vst2]))
    {
        readStoredFolder(vst2);
    }
    else
    {
        element->setAttribute(formats::settingsKeys[vst2], defaults[vst2].getFullPathName());
        writeElement(*element, settingsFile);
        createIfMissing(folders[vst2]);
    }

    readStoredFolder(clap);
    readStoredFolder(lv2);
    return folders;
}
} // namespace settings_file
