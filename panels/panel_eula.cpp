#include "panels/panel_eula.h"

#include "panels/PanelChrome.h"
#include "theme/Controls.h"
#include "theme/Palette.h"

panel_eula::panel_eula(juce::String text)
{
    unit = 9.0f;

    textEditor = std::make_unique<juce::TextEditor>();
    addAndMakeVisible(*textEditor);
    textEditor->setMultiLine(true, true);
    textEditor->setText(text, true);
    textEditor->applyColourToAllText(colorLight2, true);
    // The box's edge disappears into the panel, focused or not.
    textEditor->setColour(juce::TextEditor::outlineColourId, colorDark1);
    textEditor->setColour(juce::TextEditor::focusedOutlineColourId, colorDark1);

    closeButton = controls::makeInvisibleButton(*this, "X", *this);
}

panel_eula::~panel_eula() = default;

void panel_eula::resized()
{
    const float u = unit;
    textEditor->setBounds(juce::Rectangle<float>(4.0f * u, 12.0f * u, 92.0f * u, 80.0f * u).toNearestInt());
    closeButton->setBounds(panel_chrome::closeButtonBounds(u));
}

void panel_eula::paint(juce::Graphics& g)
{
    g.fillAll(colorDark1);
    panel_chrome::drawTitle(g, "LICENSE AGREEMENT", unit);
    panel_chrome::drawCloseControl(g, *closeButton, unit);
}

void panel_eula::buttonClicked(juce::Button*)
{
    panel_chrome::close(*this);
}
