#include "installer/FormatTables.h"

const juce::StringArray format_names{ "VST3", "VST2", "CLAP", "LV2", "AAX", "AudioUnit V2", "AudioUnit V3" };
const juce::StringArray format_extensions{ ".vst3", ".so", ".clap", ".lv2" };
const juce::StringArray extra_names{ "EULA", "MANUAL", "WEBSITE", "SUPPORT", "SETTINGS", "CHANGES" };

namespace product
{
juce::String nameFromConstant(const juce::String& productConstant)
{
    return productConstant.replaceFirstOccurrenceOf("_", " ", false);
}

juce::String itemName(const juce::String& productName, int formatIndex)
{
    return productName + format_extensions[formatIndex];
}

juce::URL productPageUrl()
{
    return juce::URL(juce::String("https://") + BK_WEBSITE_HOST + productPagePath);
}

juce::String supportMailAddress()
{
    return BK_SUPPORT_MAIL;
}

juce::String discordInviteUrl()
{
    return BK_DISCORD_INVITE;
}
} // namespace product

namespace formats
{
const std::array<const char*, numFormats> settingsKeys{ "VST3_Path", "VST2_Path", "CLAP_Path", "LV2_Path" };

std::array<juce::File, numFormats> defaultFolders(const juce::File& home)
{
    return { home.getChildFile(".vst3"), home.getChildFile(".vst"), home.getChildFile(".clap"),
             home.getChildFile(".lv2") };
}

juce::File userHome()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}
} // namespace formats
