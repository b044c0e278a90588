// The support mail link, apart from the panel's drawing so that it builds and tests without the
// embedded icons.

#include "panels/panel_support.h"

#include "installer/FormatTables.h"

juce::String panel_support::buildSupportMailLink(const juce::String& mailAddress, const juce::String& product,
                                                 const juce::String& version, const juce::String& operatingSystem,
                                                 const juce::String& device, const juce::String& cpu)
{
    const auto subject = product + " help";

    juce::String body;
    body << "Product: " << product << " " << version << "\n"
         << "Operating System: " << operatingSystem << "\n"
         << "Device: " << device << "\n"
         << "CPU: " << cpu << "\n"
         << "\n"
         << "Your problem, and the steps to recreate it, if possible:\n";

    // As parameters, only ASCII letters, digits and "_-.~()" stay as they are: nothing that the
    // double-quoted shell word around the link could expand or end.
    return "mailto:" + mailAddress + "?subject=" + juce::URL::addEscapeChars(subject, true, true) +
           "&body=" + juce::URL::addEscapeChars(body, true, true);
}

juce::String panel_support::supportMailLink() const
{
    return buildSupportMailLink(product::supportMailAddress(), productName, productVersion,
                                juce::SystemStats::getOperatingSystemName(), juce::SystemStats::getDeviceDescription(),
                                juce::SystemStats::getCpuModel());
}
