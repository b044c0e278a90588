/*
 * Paints a component into a context that stores glyph runs instead of pixels, and later replays
 * them into a real one. RecordedGlyphs::of drives the painting; the Recorder follows origin, clip,
 * fill and font on a stack of states, and each drawGlyphs call copies the current state into a
 * run. draw then chooses runs by their rows and repeats them at a shifted origin.
 */
#include "panels/RecordedGlyphs.h"

#include <algorithm>
#include <limits>
#include <map>

// A graphics context that draws nothing and keeps the glyph runs. The component tree reaches it through
// juce::Graphics as it reaches the screen's renderer: origins, clips, fills, fonts and glyphs.
class RecordedGlyphs::Recorder final : public juce::LowLevelGraphicsContext
{
public:
    Recorder(RecordedGlyphs& target, juce::Rectangle<int> area, const LineAt& lineOfGlyph)
        : into(target), lineAt(lineOfGlyph)
    {
        // Clips are kept in the recorded component's coordinates, not relative to the current
        // origin; the first is the component's own area.
        states.push_back({ {}, area, juce::FillType(juce::Colours::black), juce::Font(juce::FontOptions()) });
    }

    bool isVectorDevice() const override
    {
        return false;
    }

    void setOrigin(juce::Point<int> delta) override
    {
        state().origin += delta;
    }

    void addTransform(const juce::AffineTransform& transform) override
    {
        const auto x = transform.getTranslationX(), y = transform.getTranslationY();
        // A whole-pixel move such as (3, 4) is folded into the origin. A move of (0.5, 0), a scale
        // or a rotation is not applied at all; it only marks the recording as unfaithful.
        if (transform.isOnlyTranslation() && juce::exactlyEqual(x, std::round(x)) &&
            juce::exactlyEqual(y, std::round(y)))
            setOrigin({ (int) x, (int) y });
        else
            into.faithful = false;
    }

    float getPhysicalPixelScaleFactor() const override
    {
        return 1.0f;
    }

    bool clipToRectangle(const juce::Rectangle<int>& area) override
    {
        // Callers give areas relative to the current origin: at origin (10, 20) an area at (0, 0)
        // is stored at (10, 20). getClipBounds takes the origin off again.
        state().clip = state().clip.getIntersection(area + state().origin);
        return !isClipEmpty();
    }

    // Lists, paths and image masks all narrow the clip to their bounding box. The clip kept is
    // therefore never smaller than the true one: a hidden glyph may be recorded, but a visible one
    // is not lost.
    bool clipToRectangleList(const juce::RectangleList<int>& areas) override
    {
        return clipToRectangle(areas.getBounds());
    }

    // Glyphs are kept whole: the replay clips as the screen does.
    void excludeClipRectangle(const juce::Rectangle<int>&) override {}

    void clipToPath(const juce::Path& path, const juce::AffineTransform& transform) override
    {
        clipToRectangle(path.getBoundsTransformed(transform).getSmallestIntegerContainer());
    }

    void clipToImageAlpha(const juce::Image& image, const juce::AffineTransform& transform) override
    {
        clipToRectangle(image.getBounds().toFloat().transformedBy(transform).getSmallestIntegerContainer());
    }

    bool clipRegionIntersects(const juce::Rectangle<int>& area) override
    {
        return state().clip.intersects(area + state().origin);
    }

    juce::Rectangle<int> getClipBounds() const override
    {
        return states.back().clip - states.back().origin;
    }

    bool isClipEmpty() const override
    {
        return states.back().clip.isEmpty();
    }

    void saveState() override
    {
        // push_back accepts a reference to the vector's own element, even when it has to
        // reallocate.
        states.push_back(states.back());
    }

    void restoreState() override
    {
        // The bottom state must stay, because state() and the clip queries read states.back()
        // without a check.
        if (states.size() > 1)
            states.pop_back();
    }

    void beginTransparencyLayer(float) override
    {
        // Pushed so that endTransparencyLayer has a state of its own to pop.
        saveState();
    }

    void endTransparencyLayer() override
    {
        restoreState();
    }

    void setFill(const juce::FillType& fill) override
    {
        state().fill = fill;
    }

    void setOpacity(float opacity) override
    {
        state().fill.setOpacity(opacity);
    }

    void setInterpolationQuality(juce::Graphics::ResamplingQuality) override {}

    void fillRect(const juce::Rectangle<int>&, bool) override {}
    void fillRect(const juce::Rectangle<float>&) override {}
    void fillRectList(const juce::RectangleList<float>&) override {}
    void fillPath(const juce::Path&, const juce::AffineTransform&) override {}
    void drawImage(const juce::Image&, const juce::AffineTransform&) override {}
    void drawLine(const juce::Line<float>&) override {}

    void setFont(const juce::Font& font) override
    {
        state().font = font;
    }

    const juce::Font& getFont() override
    {
        return state().font;
    }

    void drawGlyphs(juce::Span<const uint16_t> glyphs, juce::Span<const juce::Point<float>> positions,
                    const juce::AffineTransform& transform) override
    {
        // The empty test also protects positions.front() below, which needs at least one glyph's
        // position.
        if (glyphs.empty() || isClipEmpty())
            return;

        Run run;
        run.font = state().font;
        run.fill = state().fill;
        run.origin = state().origin;
        run.transform = transform;
        run.glyphs.assign(glyphs.begin(), glyphs.end());
        run.positions.assign(positions.begin(), positions.end());

        auto top = std::numeric_limits<float>::max(), bottom = std::numeric_limits<float>::lowest();
        for (auto position : positions)
        {
            const auto baseline = position.transformedBy(transform).y;
            top = std::min(top, baseline);
            bottom = std::max(bottom, baseline);
        }
        // Accents and descenders may reach past the font's ascent and descent: a whole line's height of margin.
        const auto margin = run.font.getHeight();
        // A baseline at 20 in a font 15 high gives the rows 5 to 35, moved down by the run's
        // origin.
        run.rows = { run.origin.y + (int) std::floor(top - margin), run.origin.y + (int) std::ceil(bottom + margin) };
        // The caller's line replaces the estimate above. The key is the rounded baseline in the
        // component's coordinates, so runs from different origins can share an entry.
        if (lineAt)
        {
            // Runs on one baseline share a line: asked once per baseline.
            const auto first = run.origin + positions.front().transformedBy(transform).roundToInt();
            auto known = linesByBaseline.find(first.y);
            if (known == linesByBaseline.end())
                known = linesByBaseline.emplace(first.y, lineAt(first)).first;
            run.rows = known->second;
        }
        into.runs.push_back(std::move(run));
    }

    uint64_t getFrameId() const override
    {
        return 0;
    }

private:
    struct State
    {
        juce::Point<int> origin;
        juce::Rectangle<int> clip;
        juce::FillType fill;
        juce::Font font;
    };

    State& state()
    {
        return states.back();
    }

    // Both references are good only while RecordedGlyphs::of runs; a defaulted lineAt is a
    // temporary that lives until that call ends.
    RecordedGlyphs& into;
    const LineAt& lineAt;
    std::map<int, juce::Range<int>> linesByBaseline;
    std::vector<State> states;
};

RecordedGlyphs RecordedGlyphs::of(juce::Component& component, const LineAt& lineAt)
{
    RecordedGlyphs recorded;
    Recorder recorder(recorded, component.getLocalBounds(), lineAt);
    juce::Graphics g(recorder);
    // The true leaves the component's own alpha out of the recording.
    component.paintEntireComponent(g, true);
    return recorded;
}

void RecordedGlyphs::draw(juce::Graphics& g, juce::Point<int> origin) const
{
    // Read once for all runs: each run's move of the origin is undone before the next, so the clip
    // and the shifted rows stay in the same coordinates.
    const auto clip = g.getClipBounds();
    auto& context = g.getInternalContext();
    for (const auto& run : runs)
    {
        // As a text box picks its lines: those that start above the clip's bottom and end at or below its top.
        const auto rows = run.rows + origin.y;
        // Rows 40 to 60 are still drawn when the clip's top is at 60, but not when its bottom is
        // at 40.
        if (rows.getStart() >= clip.getBottom() || rows.getEnd() < clip.getY())
            continue;

        // As the framework draws a glyph run: its own saved state, the fill and font set, then the glyphs.
        const juce::Graphics::ScopedSaveState saved(g);
        // juce::Graphics puts off its save until its next state change, so this must come before
        // the context is used directly.
        g.setOrigin(origin + run.origin);
        g.setFillType(run.fill);
        // The font is set on the context behind the Graphics object's back, so it gets its own
        // save and restore.
        context.saveState();
        context.setFont(run.font);
        context.drawGlyphs(run.glyphs, run.positions, run.transform);
        context.restoreState();
    }
}

size_t RecordedGlyphs::numGlyphs() const
{
    size_t count = 0;
    for (const auto& run : runs)
        count += run.glyphs.size();
    return count;
}
