#pragma once

#include "panels/ChangelogMarkdown.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// The overlay that shows the product's changelog, read from Markdown by its own small reader
// (changelog_markdown).
class panel_changelog : public juce::Component, public juce::Button::Listener
{
public:
    using Block = changelog_markdown::Block;
    using RunStyle = changelog_markdown::RunStyle;
    using InlineRun = changelog_markdown::InlineRun;

    // The scrolled content: the blocks laid out for one width and unit, and painted from that layout.
    class ChangelogContent : public juce::Component
    {
    public:
        struct LaidBlock
        {
            int kind = 0;
            juce::AttributedString text;
            float y = 0.0f;
            float height = 0.0f;
            float indent = 0.0f;
        };

        explicit ChangelogContent(const std::vector<Block>& blocksToShow);
        ~ChangelogContent() override;

        void paint(juce::Graphics& g) override;
        // Read out as the changelog's text, block by block (PanelAccessibility.cpp).
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        // Lays out every block for `newWidth` pixels and resizes this component to fit them.
        void layoutForWidth(int newWidth, float newUnit);

        const std::vector<LaidBlock>& getLaidBlocks() const noexcept
        {
            return laidBlocks;
        }

    private:
        const std::vector<Block>& blocks;
        std::vector<LaidBlock> laidBlocks;
        int width = 0;
        float unit = 9.0f;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChangelogContent)
    };

    panel_changelog(const juce::String& markdown, const juce::String& productNameToShow);
    ~panel_changelog() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    // The keyboard's focus ring, and the panel as a dialog for a screen reader (PanelAccessibility.cpp).
    void paintOverChildren(juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Appends the blocks of `markdown` to this panel's blocks.
    void parseMarkdown(const juce::String& markdown);

    // Appends the runs of `text` to `target`, each in the font of its style and in `colour`.
    static void appendInlineRuns(juce::AttributedString& target, const juce::String& text, const juce::Font& regular,
                                 const juce::Font& bold, const juce::Font& italic, juce::Colour colour);

    const std::vector<Block>& getBlocks() const noexcept
    {
        return blocks;
    }

    const ChangelogContent& getContent() const noexcept
    {
        return *content;
    }

    float unit = 9.0f;

private:
    juce::String productName;
    std::vector<Block> blocks;
    std::unique_ptr<ChangelogContent> content;
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<juce::TextButton> closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(panel_changelog)
};
