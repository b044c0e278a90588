#include "main_screen/MainComponent.h"

#include "BinaryData.h"
#include "ProjectInfo.h"
#include "installer/InstalledState.h"
#include "theme/Controls.h"
#include "theme/Palette.h"

#include <cmath>
#include <vector>

namespace
{
// The lines about hosts after a run: the top bar's blue, apart from a failure's reason in the help line's grey.
const juce::Colour hostLineInk = colorHighlight2;

// Draws a stored drawable with its colour `from` shown as `ink`; the drawable keeps its own colours.
void drawInInk(juce::Graphics& g, juce::Drawable* drawable, juce::Colour from, juce::Colour ink,
               juce::Rectangle<float> area, juce::RectanglePlacement placement)
{
    if (drawable == nullptr)
        return;
    drawable->replaceColour(from, ink);
    controls::drawWithinArea(g, *drawable, area, placement);
    drawable->replaceColour(ink, from);
}

// No glyph of the reason's font is narrower than this share of its height: a text with more characters than
// fit at that width is cut without measuring the whole of it.
constexpr float narrowestGlyphShare = 0.15f;
} // namespace

namespace
{
// The widths of the first 0, 1, ... n characters of `text` set in one line, from a single layout; empty where
// glyphs and characters do not pair up one to one (a ligature, a combining mark).
std::vector<float> prefixWidths(const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    if (glyphs.getNumGlyphs() != text.length())
        return {};
    std::vector<float> widths{ 0.0f };
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        widths.push_back(glyphs.getGlyph(i).getRight() - glyphs.getGlyph(0).getLeft());
    return widths;
}
} // namespace

// A reason ends in what went wrong ("... is not a folder") after a path that may be long: the middle goes. Only
// the characters that could fit from either end are laid out, once each; the kept length is then found from
// their glyph widths and checked with one measurement of the result.
juce::String MainComponent::elidedInTheMiddle(const juce::String& text, const juce::Font& font, float width)
{
    const auto fits = [&](const juce::String& candidate)
    { return juce::GlyphArrangement::getStringWidth(font, candidate) <= width; };

    const auto mostThatFit = (int) std::ceil(width / (narrowestGlyphShare * font.getHeight()));
    if (text.length() <= mostThatFit && fits(text))
        return text;

    const juce::String ellipsis(juce::CharPointer_UTF8("\xe2\x80\xa6"));
    const auto shortened = [&](int keep)
    { return text.substring(0, keep / 2) + ellipsis + text.substring(text.length() - (keep - keep / 2)); };

    const auto reach = juce::jmin(text.length(), mostThatFit);
    const auto head = prefixWidths(font, text.substring(0, reach));
    const auto tail = prefixWidths(font, text.substring(text.length() - reach));
    const auto ellipsisWidth = juce::GlyphArrangement::getStringWidth(font, ellipsis);
    const auto seemsToFit = [&](int keep)
    {
        if (head.empty() || tail.empty())
            return fits(shortened(keep));
        const auto tailWidth = tail.back() - tail[tail.size() - 1 - (size_t) (keep - keep / 2)];
        return head[(size_t) (keep / 2)] + ellipsisWidth + tailWidth <= width;
    };

    // The longest kept length that fits; 0 keeps the ellipsis alone.
    int fitting = 0;
    for (int tooLong = reach + 1; tooLong - fitting > 1;)
    {
        const auto middle = fitting + (tooLong - fitting) / 2;
        (seemsToFit(middle) ? fitting : tooLong) = middle;
    }
    // Kerning across the cut can make the whole a little wider than its parts.
    while (fitting > 0 && !fits(shortened(fitting)))
        --fitting;
    return shortened(fitting);
}

namespace
{
// Where the first path in `text` starts ("/..." or "~/...", at the start or after a space); -1 without one.
int pathStart(const juce::String& text)
{
    for (int i = 0; i < text.length(); ++i)
        if ((i == 0 || text[i - 1] == ' ') && (text[i] == '/' || (text[i] == '~' && text[i + 1] == '/')))
            return i;
    return -1;
}
} // namespace

juce::String MainComponent::elidedInThePath(const juce::String& text, const juce::Font& font, float width)
{
    const auto widthOf = [&font](const juce::String& part)
    { return juce::GlyphArrangement::getStringWidth(font, part); };
    const int start = pathStart(text);
    if (start < 0 || widthOf(text) <= width)
        return elidedInTheMiddle(text, font, width);

    // The path runs to the ": " that brings the advice, or to the end; its folders end at its last slash.
    const int colon = text.indexOf(start, ": ");
    const int pathEnd = colon < 0 ? text.length() : colon;
    const int lastSlash = text.substring(0, pathEnd).lastIndexOfChar('/');
    const auto before = text.substring(0, start);
    const auto folders = text.substring(start, lastSlash + 1);
    const auto rest = text.substring(lastSlash + 1);

    // Room for at least one character of the folders each side of the ellipsis.
    const juce::String ellipsis(juce::CharPointer_UTF8("â¦"));
    auto room = width - widthOf(before) - widthOf(rest);
    if (folders.length() < 3 || room < widthOf(folders.substring(0, 1) + ellipsis + folders.getLastCharacters(1)))
        return elidedInTheMiddle(text, font, width);

    // Kerning across the joins can make the whole a little wider than its parts.
    for (int attempt = 0; attempt < 8 && room > 0.0f; ++attempt, room -= 1.0f)
    {
        const auto shown = before + elidedInTheMiddle(folders, font, room) + rest;
        if (widthOf(shown) <= width)
            return shown;
    }
    return elidedInTheMiddle(text, font, width);
}

const juce::String& MainComponent::ElidedReason::fitted(const juce::String& text, const juce::Font& font, float width)
{
    if (text != source || font != measuredFont || !juce::approximatelyEqual(width, measuredWidth))
    {
        source = text;
        measuredFont = font;
        measuredWidth = width;
        shown = elidedInThePath(text, font, width);
    }
    return shown;
}

void MainComponent::loadDrawables()
{
    // The VST2 row shows the VST3 icon: the formats share their maker's artwork.
    formatIcons[0] = controls::loadIcon(BinaryData::icon_vst3_svg, BinaryData::icon_vst3_svgSize, colorDark2);
    formatIcons[1] = controls::loadIcon(BinaryData::icon_vst3_svg, BinaryData::icon_vst3_svgSize, colorDark2);
    formatIcons[2] = controls::loadIcon(BinaryData::icon_clap_svg, BinaryData::icon_clap_svgSize, colorDark2);
    formatIcons[3] = controls::loadIcon(BinaryData::icon_lv2_svg, BinaryData::icon_lv2_svgSize, colorDark2);
    installIcon = controls::loadIcon(BinaryData::icon_install_svg, BinaryData::icon_install_svgSize, colorDark2);
    logoDrawable =
        juce::Drawable::createFromImageData(BinaryData::logo_brannock_svg, (size_t) BinaryData::logo_brannock_svgSize);
    warningIcon = controls::loadIcon(BinaryData::icon_warning_svg, BinaryData::icon_warning_svgSize, colorHighlight4);
}

void MainComponent::paintTopBar(juce::Graphics& g, float left, float right, float top, float screenWidth)
{
    g.setColour(colorHighlight2);
    g.fillRect(left, top, right - left, 0.01f * screenWidth); // one unit (MainLayout::forWidth)
}

void MainComponent::paint(juce::Graphics& g)
{
    const float u = unit;
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const auto textAt = [&g](const juce::String& text, float x, float baseline)
    { g.drawSingleLineText(text, (int) x, (int) baseline, juce::Justification::left); };

    g.fillAll(colorDark1);

    paintTopBar(g, 0.0f, 100.0f * u, 0.0f, width);

    g.setColour(colorLight2.withAlpha(0.5f));
    for (const auto& centre : { juce::Point<float>(width - 1.5f * u, height - 1.5f * u),
                                juce::Point<float>(width - 1.5f * u, height - 3.5f * u),
                                juce::Point<float>(width - 3.5f * u, height - 1.5f * u) })
        g.fillEllipse(juce::Rectangle<float>(u, u).withCentre(centre));

    g.setFont(juce::Font(juce::FontOptions(lookAndFeel.getFont(0))));

    const juce::Rectangle<float> titleBox(4.0f * u, 8.0f * u, width, 12.0f * u);
    g.setColour(colorLight2);
    g.setFont(9.0f * u);
    g.drawText(productName.toUpperCase(), titleBox, juce::Justification::topLeft, true);

    g.setFont(4.0f * u);
    g.setColour(colorLight2.withAlpha(0.5f));
    g.drawText("Version " + productVersion + platformSuffix, titleBox, juce::Justification::bottomLeft, true);

    // Drawn in the light ink on the dark screen.
    drawInInk(g, logoDrawable.get(), juce::Colours::black, colorLight1, { 4.0f * u, 2.5f * u, 26.7f * u, 3.7f * u },
              juce::RectanglePlacement::xLeft + juce::RectanglePlacement::yMid);

    g.setColour(colorLight2.withAlpha(0.5f));
    g.setFont(3.0f * u);
    textAt("PLUGIN MANAGER", 75.0f * u, 4.0f * u);
    g.setFont(2.0f * u);
    textAt(juce::String("v") + ProjectInfo::versionString, 75.0f * u, 6.0f * u);

    g.setColour(colorLight2);
    g.setFont(4.0f * u);
    textAt("FORMATS", 4.0f * u, 26.0f * u);
    g.fillRect(4.0f * u, 27.5f * u, 92.0f * u, 0.25f * u);
    textAt("EXTRAS", 4.0f * u, 70.0f * u);
    g.fillRect(4.0f * u, 71.5f * u, 92.0f * u, 0.25f * u);

    // While a run is in progress no control takes a click, and none looks as if it would.
    const bool live = !isRunning();

    g.setFont(2.25f * u);
    for (size_t i = 0; i < extraButtons.size(); ++i)
        controls::fillCaptionedTile(g, *extraButtons[i], 0.5f * u, extra_names[(int) i], live);

    const auto installBounds = installButton->getBounds().toFloat();
    controls::fillTile(g, *installButton, 1.0f * u, live && canStartRuns());
    if (installIcon != nullptr)
        controls::drawWithinArea(g, *installIcon, installBounds.reduced(1.5f * u), juce::RectanglePlacement::centred);

    g.setColour(colorLight2);
    g.drawText(uninstallMode ? "UNINSTALL" : "INSTALL", installBounds.translated(0.0f, 3.5f * u),
               juce::Justification::centredBottom, true);

    if (installDone)
    {
        paintRunResult(g);
        return;
    }
    if (!canStartRuns())
    {
        paintDamage(g);
        return;
    }

    g.setFont(2.7f * u);
    const auto selectAllBounds = selectAllButton->getBounds().toFloat();
    const bool selectAllPressed = live && controls::isPressed(*selectAllButton);
    g.setColour(selectAllPressed ? colorHighlight1 : colorLight2.withAlpha(0.1f));
    g.fillRoundedRectangle(selectAllBounds, 1.0f * u);
    g.setColour(selectAllPressed ? colorDark2 : colorLight2);
    g.drawText("SELECT ALL", selectAllBounds, juce::Justification::centred, true);

    if (showsRunProgress())
    {
        dimControls(g);
        paintRunProgress(g);
        return;
    }

    for (int j = 0; j < numFormats; ++j)
        paintFormatRow(g, j);
}

juce::Rectangle<float> MainComponent::rowsArea() const
{
    return { 4.0f * unit, 28.0f * unit, 92.0f * unit, 38.0f * unit };
}

void MainComponent::paintFormatRow(juce::Graphics& g, int formatIndex) const
{
    const float u = unit;
    const auto index = (size_t) formatIndex;
    const auto& button = *formatButtons[index];
    const auto bounds = button.getBounds().toFloat();

    // A format the product does not come in: dimmed, no hover look, and its folder is not looked at.
    if (!formatIncluded[index])
    {
        constexpr float dimmed = 0.4f;
        g.setColour(colorLight2.withAlpha(0.35f * dimmed));
        g.fillRoundedRectangle(bounds, 1.0f * u);
        const auto textBox = bounds.reduced(1.5f * u).translated(10.0f * u, 0.0f);
        g.setColour(colorLight2.withAlpha(dimmed));
        g.setFont(2.975f * u);
        g.drawText(format_names[formatIndex], textBox, juce::Justification::topLeft, true);
        g.setFont(2.55f * u);
        g.drawText("NOT INCLUDED", textBox, juce::Justification::bottomLeft, true);
        if (const auto& icon = formatIcons[index])
        {
            const auto iconBox = bounds.withWidth(10.0f * u).reduced(1.0f * u);
            const juce::Graphics::ScopedSaveState savedState(g);
            g.reduceClipRegion(iconBox.getSmallestIntegerContainer().expanded(1));
            icon->drawWithin(g, iconBox, juce::RectanglePlacement::centred, dimmed);
        }
        return;
    }

    const auto state =
        isRunning() ? statesAtRunStart[index]
                    : installed_state::detect(formatIndex, formatFolders[index], formatItems[index], productVersion,
                                              install_record::read(recordKeeping.file, recordKeeping.productConstant));
    const bool hovered = !isRunning() && button.isMouseOver(false);

    if (state.present)
        g.setColour((state.needsUpdate ? colorHighlight4 : colorHighlight2).withAlpha(hovered ? 1.0f : 0.9f));
    else
        g.setColour(colorLight2.withAlpha(hovered ? 0.5f : 0.35f));
    g.fillRoundedRectangle(bounds, 1.0f * u);

    if (formatSelected[index])
    {
        g.setColour(colorHighlight3);
        g.drawRoundedRectangle(bounds, 1.0f * u, 0.5f * u);
    }

    const auto textBox = bounds.reduced(1.5f * u).translated(10.0f * u, 0.0f);
    g.setColour(colorDark1);
    g.setFont(2.975f * u);
    g.drawText(format_names[formatIndex], textBox, juce::Justification::topLeft, true);
    g.setFont(2.55f * u);
    g.drawText(state.stateText, textBox, juce::Justification::bottomLeft, true);

    if (const auto& icon = formatIcons[index])
        controls::drawWithinArea(g, *icon, bounds.withWidth(10.0f * u).reduced(1.0f * u),
                                 juce::RectanglePlacement::centred);
}

// After a run the rows give way to its result: the install icon and "SUCCESS!" when every selected
// format did its job, otherwise a warning that names the formats that failed.
void MainComponent::paintRunResult(juce::Graphics& g) const
{
    const float u = unit;
    const auto rows = rowsArea();

    // The lines about hosts that will not look in a folder stand at the foot of the rows' area, in the
    // reason's font but an ink of their own (advice, not a failure); the rest of the view moves up to make room.
    constexpr float hostLineHeight = 3.0f;
    const auto hostLinesHeight = hostLineHeight * u * (float) hostFolderLines.size();
    g.setFont(helpLabel->getFont());
    g.setColour(hostLineInk);
    for (int i = 0; i < hostFolderLines.size(); ++i)
    {
        const auto box = rows.withTop(rows.getBottom() - hostLinesHeight + hostLineHeight * u * (float) i)
                             .withHeight(hostLineHeight * u);
        // A long folder loses its middle: the host and the advice stay readable.
        g.drawText(elidedHostLines[(size_t) i].fitted(hostFolderLines[i], helpLabel->getFont(), box.getWidth()), box,
                   juce::Justification::centredBottom, false);
    }

    const auto area = rows.translated(0.0f, -hostLinesHeight);
    const auto iconBox = area.reduced(12.0f * u);

    if (lastRunOutcome.allSucceeded())
    {
        drawInInk(g, installIcon.get(), colorDark2, colorHighlight1, iconBox, juce::RectanglePlacement::centred);
        g.setFont(8.0f * u);
        g.setColour(colorLight1);
        g.drawText("SUCCESS!", area, juce::Justification::centredBottom, true);
        return;
    }

    // The icon and "FAILED" make room for the reason under the list of formats.
    if (warningIcon != nullptr)
        controls::drawWithinArea(g, *warningIcon, iconBox.withTrimmedBottom(3.0f * u),
                                 juce::RectanglePlacement::centred);

    g.setFont(8.0f * u);
    g.setColour(colorLight1);
    g.drawText("FAILED", area.withTrimmedBottom(6.5f * u), juce::Justification::centredBottom, true);

    const auto action = lastRunOutcome.mode == install_run::Mode::uninstall ? "uninstall" : "install";
    // The headline of the failure: never smaller than the reason under it (the help line's 3u).
    g.setFont(3.0f * u);
    g.setColour(colorLight2);
    g.drawText(juce::String("Could not ") + action + ": " + lastRunOutcome.failedFormatNames().joinIntoString(", "),
               area.withTrimmedBottom(3.0f * u), juce::Justification::centredBottom, true);

    // The first reason, in the help line's font and colour, so that a person knows what to fix.
    g.setFont(helpLabel->getFont());
    g.setColour(helpLabel->findColour(juce::Label::textColourId));
    const auto reasonBox = area.withTop(area.getBottom() - 3.0f * u);
    g.drawText(elidedReason.fitted(lastRunOutcome.firstReason(), helpLabel->getFont(), reasonBox.getWidth()), reasonBox,
               juce::Justification::centredBottom, true);
}

juce::String MainComponent::runProgressLine() const
{
    const auto& progress = installWorker.progress();
    const int format = progress.format;
    const auto written = progress.bytesWritten.load();
    const auto total = progress.bytesTotal.load();

    if (format < 0 || format >= numFormats)
        return "Preparing";
    if (progress.waitingForFolder)
        return "Waiting for another installer to finish in " + shownFoldersAtRunStart[(size_t) format];
    if (installWorker.mode() == install_run::Mode::uninstall)
        return "Removing " + format_names[format];
    if (total > 0)
        return "Installing " + format_names[format] + ": " +
               juce::String((int) (100 * juce::jmin(written, total) / total)) + "%";
    return "Installing " + format_names[format];
}

// How much of the current item is written; 0 while that is not known.
double MainComponent::runProgressFraction() const
{
    const auto& progress = installWorker.progress();
    const auto written = progress.bytesWritten.load();
    const auto total = progress.bytesTotal.load();
    if (progress.format < 0 || progress.format >= numFormats || progress.waitingForFolder || total <= 0)
        return 0.0;
    return (double) juce::jmin(written, total) / (double) total;
}

// As the failure view, before any run: the warning, what is wrong in a few words, what to do, and the detail.
void MainComponent::paintDamage(juce::Graphics& g) const
{
    const float u = unit;
    const auto area = rowsArea();
    const bool damaged = payloadWholeness.state == embedded_payloads::Wholeness::State::damaged;
    dimInstallControl(g);

    if (warningIcon != nullptr)
        controls::drawWithinArea(g, *warningIcon, area.reduced(12.0f * u).withTrimmedBottom(3.0f * u),
                                 juce::RectanglePlacement::centred);

    g.setFont(8.0f * u);
    g.setColour(colorLight1);
    g.drawText(damaged ? "DAMAGED" : "CANNOT START", area.withTrimmedBottom(6.5f * u),
               juce::Justification::centredBottom, true);

    g.setFont(3.0f * u);
    g.setColour(colorLight2);
    g.drawText(damaged ? "This installer is damaged: download it again" : "This installer cannot read its own file",
               area.withTrimmedBottom(3.0f * u), juce::Justification::centredBottom, true);

    g.setFont(helpLabel->getFont());
    g.setColour(helpLabel->findColour(juce::Label::textColourId));
    const auto reasonBox = area.withTop(area.getBottom() - 3.0f * u);
    g.drawText(elidedReason.fitted(juce::String::fromUTF8(payloadWholeness.reason.c_str()), helpLabel->getFont(),
                                   reasonBox.getWidth()),
               reasonBox, juce::Justification::centredBottom, true);
}

// The controls as the formats a product does not include: their ink at 40 % over the screen's background.
void MainComponent::dimControls(juce::Graphics& g) const
{
    g.setColour(colorDark1.withAlpha(0.6f));
    for (const auto& button : extraButtons)
        g.fillRect(button->getBounds().expanded(1));
    g.fillRect(selectAllButton->getBounds().expanded(1));
    dimInstallControl(g);
}

void MainComponent::dimInstallControl(juce::Graphics& g) const
{
    // The pill with its caption under it.
    const auto install = installButton->getBounds().toFloat();
    g.setColour(colorDark1.withAlpha(0.6f));
    g.fillRect(install.withBottom(install.getBottom() + 3.5f * unit).getSmallestIntegerContainer().expanded(1));
}

// Which format the run is on and how much of its item is written, over a thin bar that fills as it is. Where
// the run waits for another installer's folder, or does not yet know the item's size, a short stretch of the
// bar sweeps to and fro instead, so that a long wait still moves.
void MainComponent::paintRunProgress(juce::Graphics& g) const
{
    const float u = unit;
    const auto area = rowsArea();
    const auto& progress = installWorker.progress();
    const int format = progress.format;
    const auto written = progress.bytesWritten.load();
    const auto total = progress.bytesTotal.load();
    const bool waiting = progress.waitingForFolder;
    const bool known = format >= 0 && format < numFormats;
    const auto line = runProgressLine();

    // The Regular face, as the help line has it.
    const auto lineFont = helpLabel->getFont().withHeight(3.0f * u);
    const auto lineBox = area.withTop(area.getCentreY() - 5.0f * u).withHeight(3.5f * u);
    g.setFont(lineFont);
    g.setColour(colorLight2);
    // A long folder loses its middle: what the run waits for stays readable.
    g.drawText(elidedProgressLine.fitted(line, lineFont, lineBox.getWidth()), lineBox,
               juce::Justification::centredBottom, false);

    const auto bar = area.withTop(area.getCentreY() - 0.5f * u).withHeight(1.0f * u);
    g.setColour(colorLight2.withAlpha(0.1f));
    g.fillRoundedRectangle(bar, 0.5f * u);
    g.setColour(colorHighlight1);
    const auto seconds = std::chrono::duration<double>(installWorker.elapsed()).count();
    if (known && !waiting && total > 0)
    {
        const auto fraction = (float) ((double) juce::jmin(written, total) / (double) total);
        g.fillRoundedRectangle(bar.withWidth(bar.getWidth() * fraction), 0.5f * u);
    }
    else
    {
        constexpr double sweepSeconds = 1.6;
        const auto phase = std::fmod(seconds / sweepSeconds, 1.0);
        const auto along = (float) (phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase);
        const auto stretch = bar.getWidth() * 0.2f;
        g.fillRoundedRectangle(bar.withWidth(stretch).translated((bar.getWidth() - stretch) * along, 0.0f), 0.5f * u);
    }

    // Which of the selected formats this is, and for how long the run has gone on.
    int ordinal = 0, count = 0;
    for (int j = 0; j < numFormats; ++j)
        if (formatSelected[(size_t) j])
        {
            ++count;
            if (j <= format)
                ++ordinal;
        }
    g.setFont(helpLabel->getFont());
    g.setColour(helpLabel->findColour(juce::Label::textColourId));
    auto countLine = "Format " + juce::String(juce::jmax(ordinal, 1)) + " of " + juce::String(count) + ", " +
                     juce::String((int) seconds) + " s so far";
    if (const auto left = timeLeft.secondsLeft(); left && known && !waiting)
    {
        countLine << ", about " << (*left < 90 ? juce::String(*left) + " s" : juce::String((*left + 30) / 60) + " min")
                  << " left";
        if (ordinal < count)
            countLine << " for " << format_names[format];
    }
    g.drawText(countLine, area.withTop(bar.getBottom() + 1.5f * u).withHeight(3.0f * u),
               juce::Justification::centredTop, false);
}
