#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

// The glyphs a component paints, recorded once and drawn again exactly as it drew them: the same glyphs of the
// same fonts at the same positions in the same fills. A copy drawn through the same chain of component origins
// and transforms as the original is the original, pixel for pixel, whatever way the component lays its text
// out; only glyphs are kept (no backgrounds, outlines or carets).
class RecordedGlyphs
{
public:
    // The rows of the line that a glyph at a point (in the component's coordinates) belongs to, top included,
    // bottom excluded.
    using LineAt = std::function<juce::Range<int>(juce::Point<int>)>;

    // Paints `component` and its children as they stand, keeping every glyph run, in the component's
    // coordinates. A text box draws only the lines whose rows reach its clip, with all their ink, also where
    // an accent reaches above its line; given `lineAt`, the copy draws the same lines (without it, every run
    // whose ink may reach the clip).
    static RecordedGlyphs of(juce::Component& component, const LineAt& lineAt = {});

    // Draws the runs (or lines) that reach into `g`'s clip, as if the recorded component's origin lay at
    // `origin`.
    void draw(juce::Graphics& g, juce::Point<int> origin) const;

    // False where the component drew its glyphs through anything but whole-pixel moves of its origin, which
    // a replay could not follow exactly.
    bool isFaithful() const
    {
        return faithful;
    }

    size_t numGlyphs() const;

private:
    struct Run
    {
        juce::Font font{ juce::FontOptions() };
        juce::FillType fill;
        juce::Point<int> origin;
        juce::AffineTransform transform;
        std::vector<uint16_t> glyphs;
        std::vector<juce::Point<float>> positions;
        // The rows of the run's line, or those its ink may cover; top included, bottom excluded.
        juce::Range<int> rows;
    };

    class Recorder;

    std::vector<Run> runs;
    bool faithful = true;
};
