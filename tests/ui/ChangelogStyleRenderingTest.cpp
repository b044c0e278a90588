#include "panels/panel_changelog.h"
#include "theme/CustomLookAndFeel.h"
#include "theme/Palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{
// The whole panel painted as the window shows it.
juce::Image paintPanel(panel_changelog& panel)
{
    juce::Image image(juce::Image::RGB, panel.getWidth(), panel.getHeight(), true);
    juce::Graphics g(image);
    panel.paintEntireComponent(g, true);
    return image;
}

// The text of one laid block in the panel, from its indent to the content's right edge, one line high.
juce::Rectangle<int> textArea(const panel_changelog& panel, const panel_changelog::ChangelogContent::LaidBlock& laid)
{
    const auto& content = panel.getContent();
    const auto inContent =
        juce::Rectangle<float>(laid.indent, laid.y, (float) content.getWidth() - laid.indent, laid.height);
    return panel.getLocalArea(&content, inContent).toNearestInt();
}

// Brightness above the background, summed: how much ink the text puts down.
double inkIn(const juce::Image& image, juce::Rectangle<int> area)
{
    double ink = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ink += image.getPixelAt(x, y).getBrightness() - colorDark1.getBrightness();
    return ink;
}

// How far right the ink of the area's upper half lies against that of its lower half, in pixels: the
// difference of their centres of brightness.
double lean(const juce::Image& image, juce::Rectangle<int> area)
{
    const auto centreOfInk = [&image](juce::Rectangle<int> part)
    {
        double ink = 0.0, moment = 0.0;
        for (int y = part.getY(); y < part.getBottom(); ++y)
            for (int x = part.getX(); x < part.getRight(); ++x)
            {
                const double brightness = image.getPixelAt(x, y).getBrightness() - colorDark1.getBrightness();
                ink += brightness;
                moment += brightness * x;
            }
        return ink > 0.0 ? moment / ink : 0.0;
    };
    const auto upper = area.withHeight(area.getHeight() / 2);
    return centreOfInk(upper) - centreOfInk(area.withTrimmedTop(upper.getHeight()));
}

// Pixels of one area that differ clearly between two pictures.
int differingPixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (std::abs(a.getPixelAt(x, y).getBrightness() - b.getPixelAt(x, y).getBrightness()) > 0.25f)
                ++count;
    return count;
}
} // namespace

// The program's one typeface has no bold or italic face of its own; the framework slants and thickens the
// Regular face for those runs, and a reader must see them apart from the plain text around them.
TEST(ChangelogRendering, BoldAndItalicRunsAreDrawnUnlikePlainText)
{
    CustomLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    {
        // One panel per style, so the line sits at the same place in each picture.
        struct Picture
        {
            juce::Image image;
            juce::Rectangle<int> text;
        };
        const auto paintLine = [](const juce::String& line)
        {
            panel_changelog panel("# Changelog\n- " + line + "\n", "Splintwood3");
            panel.unit = 6.0f;
            panel.setBounds(0, 0, 600, 600);
            const auto& laid = panel.getContent().getLaidBlocks();
            const auto bullet =
                std::find_if(laid.begin(), laid.end(),
                             [](const auto& block) { return block.kind == panel_changelog::Block::bullet; });
            return Picture{ paintPanel(panel),
                            bullet != laid.end() ? textArea(panel, *bullet) : juce::Rectangle<int>() };
        };
        const auto plain = paintLine("Same words, three styles");
        const auto bold = paintLine("**Same words, three styles**");
        const auto italic = paintLine("*Same words, three styles*");
        ASSERT_FALSE(plain.text.isEmpty());
        ASSERT_EQ(bold.text, plain.text);
        ASSERT_EQ(italic.text, plain.text);

        // Kept for a look, the three lines one above the other: build/test-artifacts/changelog-styles.png.
        if (const char* artefacts = std::getenv("BK_ARTIFACTS"))
        {
            const auto area = plain.text.expanded(0, 4);
            juce::Image strip(juce::Image::RGB, area.getWidth(), 3 * area.getHeight(), true);
            juce::Graphics g(strip);
            int y = 0;
            for (const auto* picture : { &plain, &bold, &italic })
            {
                g.drawImage(picture->image, 0, y, area.getWidth(), area.getHeight(), area.getX(), area.getY(),
                            area.getWidth(), area.getHeight());
                y += area.getHeight();
            }
            juce::File file = juce::File(artefacts).getChildFile("changelog-styles.png");
            file.getParentDirectory().createDirectory();
            file.deleteFile();
            juce::FileOutputStream out(file);
            juce::PNGImageFormat().writeImageToStream(strip, out);
        }

        const double plainInk = inkIn(plain.image, plain.text);
        ASSERT_GT(plainInk, 100.0) << "the plain line drew no text";
        EXPECT_EQ(differingPixels(plain.image, paintLine("Same words, three styles").image, plain.text), 0);

        // Bold: thicker strokes, clearly more ink, and many pixels apart from the plain line.
        EXPECT_GT(inkIn(bold.image, bold.text), 1.1 * plainInk);
        EXPECT_GT(differingPixels(plain.image, bold.image, plain.text), 200);

        // Italic: slanted, so its pixels no longer line up with the plain line's and the ink of its upper
        // half lies further right, against its lower half, than the plain line's does; at the Regular
        // face's weight: about the plain line's ink (the Semibold face, slanted, put down about half as much
        // again, and twice as many pixels differed).
        EXPECT_GT(differingPixels(plain.image, italic.image, plain.text), 80);
        EXPECT_GT(lean(italic.image, italic.text) - lean(plain.image, plain.text), 0.4);
        const double italicInk = inkIn(italic.image, italic.text);
        std::printf("ink of the bold and italic lines against the plain one: %.2f, %.2f\n",
                    inkIn(bold.image, bold.text) / plainInk, italicInk / plainInk);
        EXPECT_NEAR(italicInk / plainInk, 1.0, 0.1);
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
