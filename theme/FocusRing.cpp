/*
 * Reads the framework's current focus at each paint and keeps no state of its own, so repainting
 * the owner is enough to update the ring.
 */
#include "theme/FocusRing.h"

#include "theme/CommandButton.h"
#include "theme/Palette.h"

namespace focus_ring
{
void paint(juce::Graphics& g, const juce::Component& owner)
{
    const auto* button = dynamic_cast<const CommandButton*>(juce::Component::getCurrentlyFocusedComponent());
    if (button == nullptr || button->getParentComponent() != &owner || !button->isShowing())
        return;

    const auto unit = button->layoutUnit();
    const auto area = button->ringBounds();
    g.setColour(colorHighlight3);
    // At the default corner size of 1, the radius is 1.6 units.
    if (button->ring.round)
        g.drawEllipse(area, thickness * unit);
    else
        g.drawRoundedRectangle(area, (button->ring.cornerSize + gap) * unit, thickness * unit);
}
} // namespace focus_ring
