#include "installer/SettingsFile.h"

namespace settings_file
{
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
} // namespace settings_file
