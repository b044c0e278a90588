/*
 * Offers two large buttons, one opening the Discord invitation and one starting an e-mail, above a
 * short text about the program. The buttons draw nothing themselves: resized gives them their
 * bounds, and paint draws tiles, icons and texts from those bounds. buttonClicked tells them apart
 * by name and hands a link to the system's browser call. The mail link is built at the click from
 * the product's name and version and a description of the computer.
 */
#include "panels/panel_support.h"

#include "BinaryData.h"
#include "ProductInfo.h"
#include "ProjectInfo.h"
#include "installer/FormatTables.h"
#include "panels/PanelAccessibility.h"
#include "panels/PanelChrome.h"
#include "theme/Controls.h"
#include "theme/Palette.h"

namespace
{
// discordText is built from this string, and so must stay below it: constants in one file are
// initialised from top to bottom.
const juce::String makerName = juce::String::fromUTF8(product::makerName);
const juce::String discordText = "The " + makerName +
                                 " Discord is a vibrant community of musicians and producers, and this is the "
                                 "fastest way to get answers to simple questions. Just join and drop in the "
                                 "appropriate channel. ";
const juce::String mailText = "If you have more complicated questions, or matters that need to remain private, "
                              "concerning account information, etc., feel free to email us.";
} // namespace

panel_support::panel_support()
{
    unit = 9.0f;

    discordIcon = controls::loadIcon(BinaryData::icon_discord_svg, BinaryData::icon_discord_svgSize, colorDark2);
    mailIcon = controls::loadIcon(BinaryData::icon_mail_svg, BinaryData::icon_mail_svgSize, colorDark2);

    closeButton = controls::makeInvisibleButton(*this, "X", *this);
    // These names are the keys buttonClicked compares against. They differ from the titles set
    // below: the mail button is named "MAIL" but read out as "E-MAIL".
    discordButton = controls::makeInvisibleButton(*this, "DISCORD", *this);
    mailButton = controls::makeInvisibleButton(*this, "MAIL", *this);

    // Read as their headings, explained by the text beside them.
    discordButton->setTitle("DISCORD");
    discordButton->setDescription(discordText);
    mailButton->setTitle("E-MAIL");
    mailButton->setDescription(mailText);
    panel_accessibility::setUp(*this);
}

panel_support::~panel_support() = default;

void panel_support::resized()
{
    const float u = unit;
    closeButton->setBounds(panel_chrome::closeButtonBounds(u));
    // At u = 9 this tile is 90 by 90 pixels at (90, 135). paint reads the bounds back, so moving a
    // tile moves its icon and text, but not its heading, which has its own y.
    discordButton->setBounds(juce::Rectangle<float>(10.0f * u, 15.0f * u, 10.0f * u, 10.0f * u).toNearestInt());
    mailButton->setBounds(juce::Rectangle<float>(10.0f * u, 35.0f * u, 10.0f * u, 10.0f * u).toNearestInt());
}

void panel_support::paint(juce::Graphics& g)
{
    const float u = unit;

    // y is the top of a box 10 units high in which the text is centred, not the top of the
    // letters. "DISCORD" at 7 units is centred on 12, so its 5-unit letters end near 14.5, just
    // above the tile at 15.
    const auto drawHeading = [&](const juce::String& text, float y, juce::Colour colour, float height)
    {
        g.setColour(colour);
        g.setFont(height);
        g.drawText(text, juce::Rectangle<float>(10.0f * u, y, 80.0f * u, 10.0f * u), juce::Justification::centredLeft,
                   true);
    };

    const auto drawTile = [&](const juce::Button& button, const juce::Drawable* icon, const juce::String& text)
    {
        controls::fillTile(g, button, u);
        const auto tile = button.getBounds().toFloat();
        // An icon that did not load leaves a plain tile; the text beside it is still drawn.
        if (icon != nullptr)
            icon->drawWithin(g, tile.reduced(2.0f * u), juce::RectanglePlacement::centred, 1.0f);

        g.setColour(colorLight2);
        g.setFont(3.0f * u);
        // The text starts 12 units right of the tile's left edge, 2 past its right edge. Its box
        // is 30 units high, so the Discord text's box reaches from 15 to 45, across the mail
        // heading at 27. Being aligned to the top, about four lines of 3 units fit before the two
        // meet.
        g.drawFittedText(text, tile.translated(12.0f * u, 0.0f).withSize(70.0f * u, 30.0f * u).toNearestInt(),
                         juce::Justification::topLeft, 20);
    };

    g.fillAll(colorDark1);
    panel_chrome::drawCloseControl(g, *closeButton, u);

    drawHeading("DISCORD", 7.0f * u, colorLight1, 5.0f * u);
    drawTile(*discordButton, discordIcon.get(), discordText);

    drawHeading("E-MAIL", 27.0f * u, colorLight1, 5.0f * u);
    drawTile(*mailButton, mailIcon.get(), mailText);

    // This heading also sets the colour and the 3-unit font for the two texts after it, which set
    // neither, so it has to be drawn before them.
    drawHeading("ABOUT " + makerName.toUpperCase() + " PLUGIN MANAGER", 57.0f * u, colorLight2, 3.0f * u);
    g.drawFittedText("The " + makerName + " Plugin Manager v" + ProjectInfo::versionString +
                         " cross-platform installater. \nFeel free to drop us a line if you have any suggestions or "
                         "questions concerning its use.",
                     juce::Rectangle<float>(10.0f * u, 65.0f * u, 80.0f * u, 30.0f * u).toNearestInt(),
                     juce::Justification::topLeft, 20);

    // Here y is the text's baseline, not its top: at u = 9 the line stands on pixel 792.
    g.drawSingleLineText(juce::String::fromUTF8(ProductInfo::copyrightLine), (int) (10.0f * u), (int) (88.0f * u),
                         juce::Justification::left);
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

// The subject and body are escaped, so spaces, line breaks and signs such as & in a device or CPU
// name cannot split the link: "Foo help" becomes "Foo%20help" and a line break "%0A". The address
// goes in as it is and must already be fit for a link.
juce::String panel_support::buildSupportMailLink(const juce::String& mailAddress, const juce::String& product,
                                                 const juce::String& version, const juce::String& operatingSystem,
                                                 const juce::String& device, const juce::String& cpu)
{
    const auto subject = product + " help";

    // The prompt comes last, so that the user can type straight on below the details.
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

// The system's details are looked up at every call, not kept in the panel.
juce::String panel_support::supportMailLink() const
{
    return buildSupportMailLink(product::supportMailAddress(), productName, productVersion,
                                juce::SystemStats::getOperatingSystemName(), juce::SystemStats::getDeviceDescription(),
                                juce::SystemStats::getCpuModel());
}
