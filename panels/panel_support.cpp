#include "panels/panel_support.h"

#include "BinaryData.h"
#include "ProjectInfo.h"
#include "installer/FormatTables.h"
#include "panels/PanelChrome.h"
#include "theme/Palette.h"

namespace
{
std::unique_ptr<juce::Drawable> loadIcon(const char* data, int size)
{
    auto icon = juce::Drawable::createFromImageData(data, (size_t) size);
    if (icon != nullptr)
        icon->replaceColour(juce::Colours::black, colorDark2);
    return icon;
}

const juce::String discordText =
    "The Brannock Discord is a vibrant community of musicians and producers, and this is the "
    "fastest way to get answers to simple questions. Just join and drop in the appropriate "
    "channel. ";
const juce::String mailText = "If you have more complicated questions, or matters that need to remain private, "
                              "concerning account information, etc., feel free to email us.";
} // namespace

panel_support::panel_support()
{
    unit = 9.0f;

    discordIcon = loadIcon(BinaryData::icon_discord_svg, BinaryData::icon_discord_svgSize);
    mailIcon = loadIcon(BinaryData::icon_mail_svg, BinaryData::icon_mail_svgSize);

    closeButton = panel_chrome::makeInvisibleButton(*this, "X", *this);
    discordButton = panel_chrome::makeInvisibleButton(*this, "DISCORD", *this);
    mailButton = panel_chrome::makeInvisibleButton(*this, "MAIL", *this);
}

panel_support::~panel_support() = default;

void panel_support::resized()
{
    const float u = unit;
    closeButton->setBounds(juce::Rectangle<float>(88.0f * u, 1.5f * u, 8.0f * u, 8.0f * u).toNearestInt());
    discordButton->setBounds(juce::Rectangle<float>(10.0f * u, 15.0f * u, 10.0f * u, 10.0f * u).toNearestInt());
    mailButton->setBounds(juce::Rectangle<float>(10.0f * u, 35.0f * u, 10.0f * u, 10.0f * u).toNearestInt());
}

void panel_support::paint(juce::Graphics& g)
{
    const float u = unit;

    const auto drawHeading = [&](const juce::String& text, float y, juce::Colour colour, float height)
    {
        g.setColour(colour);
        g.setFont(height);
        g.drawText(text, juce::Rectangle<float>(10.0f * u, y, 80.0f * u, 10.0f * u), juce::Justification::centredLeft,
                   true);
    };

    const auto drawTile = [&](const juce::Button& button, const juce::Drawable* icon, const juce::String& text)
    {
        panel_chrome::fillTile(g, button, u);
        const auto tile = button.getBounds().toFloat();
        if (icon != nullptr)
            icon->drawWithin(g, tile.reduced(2.0f * u), juce::RectanglePlacement::centred, 1.0f);

        g.setColour(colorLight2);
        g.setFont(3.0f * u);
        g.drawFittedText(text, tile.translated(12.0f * u, 0.0f).withSize(70.0f * u, 30.0f * u).toNearestInt(),
                         juce::Justification::topLeft, 20);
    };

    g.fillAll(colorDark1);
    panel_chrome::drawCloseControl(g, *closeButton, u);

    drawHeading("DISCORD", 7.0f * u, colorLight1, 5.0f * u);
    drawTile(*discordButton, discordIcon.get(), discordText);

    drawHeading("E-MAIL", 27.0f * u, colorLight1, 5.0f * u);
    drawTile(*mailButton, mailIcon.get(), mailText);

    drawHeading("ABOUT BRANNOCK PLUGIN MANAGER", 57.0f * u, colorLight2, 3.0f * u);
    g.drawFittedText(juce::String("The Brannock Plugin Manager v") + ProjectInfo::versionString +
                         " cross-platform installater. \nFeel free to drop us a line if you have any suggestions or "
                         "questions concerning its use.",
                     juce::Rectangle<float>(10.0f * u, 65.0f * u, 80.0f * u, 30.0f * u).toNearestInt(),
                     juce::Justification::topLeft, 20);

    g.drawSingleLineText(juce::String(juce::CharPointer_UTF8("\xc2\xa9 2016-2025 ")) + ProjectInfo::companyName +
                             " All rights reserved.",
                         (int) (10.0f * u), (int) (88.0f * u), juce::Justification::left);
}

void panel_support::buttonClicked(juce::Button* button)
{
    const auto name = button->getName();

    if (name == "X")
        panel_chrome::close(*this);
    else if (name == "DISCORD")
        juce::URL(product::discordInviteUrl()).launchInDefaultBrowser();
    else if (name == "MAIL")
        // Taken as it is: parsing it again would re-escape the round brackets it keeps.
        juce::URL::createWithoutParsing(supportMailLink()).launchInDefaultBrowser();
}
