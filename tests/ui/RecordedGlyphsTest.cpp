#include "panels/RecordedGlyphs.h"
#include "theme/CustomLookAndFeel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace
{
// Text boxes of a few kinds, as the framework lays them out, against their recorded glyphs drawn again.
class RecordedGlyphsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    }

    void TearDown() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // Only the box's text: no background, no outline.
    static void makeTextOnly(juce::TextEditor& box)
    {
        box.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        box.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        box.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    }

    // `paint` drawn into an image of `size`, scaled by `scale`, over black.
    template <typename Paint> static juce::Image picture(juce::Point<int> size, float scale, Paint&& paint)
    {
        juce::Image image(juce::Image::RGB, (int) std::ceil((float) size.x * scale) + 1,
                          (int) std::ceil((float) size.y * scale) + 1, true);
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        paint(g);
        return image;
    }

    static int differingPixels(const juce::Image& a, const juce::Image& b)
    {
        int count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                count += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
        return count;
    }

    static int largestDifference(const juce::Image& a, const juce::Image& b)
    {
        int largest = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
                largest = std::max({ largest, std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                     std::abs(p.getBlue() - q.getBlue()) });
            }
        return largest;
    }

    static int litPixels(const juce::Image& image)
    {
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                count += image.getPixelAt(x, y).getBrightness() > 0.0f ? 1 : 0;
        return count;
    }

    CustomLookAndFeel lookAndFeel;
};
} // namespace

TEST_F(RecordedGlyphsTest, DrawnAgainTheGlyphsAreTheTextBoxsPixelForPixel)
{
    const juce::String prose = "IMPORTANT: read this agreement before you install. The licensee may not "
                               "disassemble, decompile or otherwise reverse engineer the software, except where "
                               "the law allows it.\n\nA second paragraph, after an empty line; wide and narrow "
                               "letters (WWW iii mmm lll) that put the words at fractions of a pixel.";
    struct Case
    {
        const char* what;
        juce::String text;
        int width;
        float scale;
    };
    const Case cases[] = {
        { "prose at its own size", prose, 300, 1.0f },
        { "prose scaled, as the panels draw at other window sizes", prose, 300, 7.0f / 6.0f },
        { "prose scaled down", prose, 300, 5.0f / 6.0f },
        { "narrow: many wrapped lines", prose, 120, 1.5f },
        { "a word longer than a line, broken letter by letter", "x" + juce::String::repeatedString("abcdefgh", 12), 150,
          1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::TextEditor box;
        box.setMultiLine(true, true);
        box.setScrollbarsShown(false);
        box.setBorder(juce::BorderSize<int>(1));
        makeTextOnly(box);
        box.setSize(c.width, 40);
        box.setText(c.text, false);
        box.applyColourToAllText(juce::Colours::white.withAlpha(0.8f), true);
        box.setSize(c.width, box.getTextHeight() + 2);

        const auto recorded = RecordedGlyphs::of(box);
        EXPECT_TRUE(recorded.isFaithful());
        EXPECT_GE(recorded.numGlyphs(), (size_t) c.text.removeCharacters(" \n").length());

        const auto size = box.getLocalBounds().getBottomRight();
        const auto original = picture(size, c.scale, [&box](juce::Graphics& g) { box.paintEntireComponent(g, true); });
        const auto copy = picture(size, c.scale, [&recorded](juce::Graphics& g) { recorded.draw(g, {}); });
        EXPECT_GT(litPixels(original), 500);
        EXPECT_EQ(differingPixels(original, copy), 0);

        // Drawn from elsewhere, it is where it was drawn from, moved (a glyph at another place may fall on
        // another fraction of a pixel by a rounding: a few levels of antialiasing).
        if (juce::exactlyEqual(c.scale, 1.0f))
        {
            const juce::Point<int> offset(7, 5);
            const auto moved = picture(size + offset, 1.0f, [&](juce::Graphics& g) { recorded.draw(g, offset); });
            EXPECT_LE(largestDifference(original, moved.getClippedImage(original.getBounds() + offset)), 24);
        }
    }
}

TEST_F(RecordedGlyphsTest, UnderAnyClipTheCopyIsTheTextBoxsPixelForPixel)
{
    // A scrolled view repaints a strip at a time, whose first and last rows cut through lines. The box draws
    // the lines whose rows reach the strip, and only those, with all their ink: an accent on a capital that
    // reaches above its line is left out with it. The copy, told the lines, draws the same.
    juce::TextEditor box;
    box.setMultiLine(true, true);
    box.setScrollbarsShown(false);
    box.setBorder(juce::BorderSize<int>(1));
    makeTextOnly(box);
    box.setSize(200, 40);
    box.setText(juce::String(juce::CharPointer_UTF8("gjpqy first line\n\xc3\x89\xc3\x85 gjpqy second line\n"
                                                    "\xc3\x89\xc3\x85 third line\n\xc3\x96 fourth gjpqy")),
                false);
    box.setSize(200, box.getTextHeight() + 2);
    const auto recorded = RecordedGlyphs::of(box,
                                             [&box](juce::Point<int> glyph)
                                             {
                                                 const auto caret =
                                                     box.getCaretRectangleForCharIndex(box.getTextIndexAt(glyph));
                                                 return juce::Range<int>(caret.getY(), caret.getBottom());
                                             });
    const auto inked = RecordedGlyphs::of(box);
    const auto lineHeight = juce::roundToInt(box.getFont().getHeight());

    // Clips one to three lines high, their top at every row of the first two lines.
    int inkedClips = 0, clipsWhereAllInkDiffers = 0;
    for (int top = 0; top < 2 * lineHeight + 2; ++top)
        for (int height : { 1, lineHeight, 3 * lineHeight - 1 })
        {
            SCOPED_TRACE("clip rows " + std::to_string(top) + " to " + std::to_string(top + height));
            const juce::Rectangle<int> clip(0, top, 200, height);
            const auto clipped = [&](auto&& paint)
            {
                return picture(box.getLocalBounds().getBottomRight(), 1.0f,
                               [&](juce::Graphics& g)
                               {
                                   g.reduceClipRegion(clip);
                                   paint(g);
                               });
            };
            const auto original = clipped([&box](juce::Graphics& g) { box.paintEntireComponent(g, true); });
            const auto copy = clipped([&recorded](juce::Graphics& g) { recorded.draw(g, {}); });
            ASSERT_EQ(differingPixels(original, copy), 0);
            inkedClips += litPixels(original) > 0 ? 1 : 0;
            // Not told the lines, the copy draws all the ink that reaches the strip.
            const auto allInk = clipped([&inked](juce::Graphics& g) { inked.draw(g, {}); });
            clipsWhereAllInkDiffers += differingPixels(original, allInk) > 0 ? 1 : 0;
        }
    EXPECT_GT(inkedClips, 40);
    EXPECT_GT(clipsWhereAllInkDiffers, 0);
}

TEST_F(RecordedGlyphsTest, TextDrawnThroughAScaleIsNotFaithful)
{
    // A component that scales its own text: the recording keeps positions, not the scale, so it says so.
    struct ScaledText : juce::Component
    {
        void paint(juce::Graphics& g) override
        {
            g.addTransform(juce::AffineTransform::scale(1.5f));
            g.drawText("scaled", getLocalBounds(), juce::Justification::centred);
        }
    } scaled;
    scaled.setSize(100, 30);
    EXPECT_FALSE(RecordedGlyphs::of(scaled).isFaithful());

    struct PlainText : juce::Component
    {
        void paint(juce::Graphics& g) override
        {
            g.setOrigin({ 3, 2 });
            g.drawText("plain", getLocalBounds(), juce::Justification::centred);
        }
    } plain;
    plain.setSize(100, 30);
    const auto recorded = RecordedGlyphs::of(plain);
    EXPECT_TRUE(recorded.isFaithful());
    EXPECT_EQ(recorded.numGlyphs(), 5u);
}
