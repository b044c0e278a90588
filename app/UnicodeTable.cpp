/*
 * Lays out a letter only for its side effect, discarding the glyphs.
 */
#include "app/UnicodeTable.h"

namespace unicode_table
{
void inflate(const juce::Typeface::Ptr& face)
{
    // Without a face, inflation waits for later shaping.
    if (face == nullptr)
        return;
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(juce::Font(juce::FontOptions(face).withFallbackEnabled(false)), "A", 0.0f, 0.0f);
}
} // namespace unicode_table
