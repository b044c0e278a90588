/*
 * Rewrites a message for display, turning each hidden sibling path of an item into the item's own
 * path.
 */
#include "installer/ShownReasons.h"

namespace install_run
{
juce::String withoutHiddenNames(const juce::String& text, const juce::File& folder, const juce::String& itemName)
{
    const auto hiddenStart = folder.getChildFile("." + itemName).getFullPathName() + ".bk-";
    const auto shownItem = folder.getChildFile(itemName).getFullPathName();
    auto shown = text;
    // The search resumes behind the inserted path: "/p/.A.vst3.bk-temp-12: denied" becomes
    // "/p/A.vst3: denied", and the colon ends the suffix.
    for (int at = shown.indexOf(hiddenStart); at >= 0; at = shown.indexOf(at + shownItem.length(), hiddenStart))
    {
        auto end = at + hiddenStart.length();
        while (end < shown.length() && (juce::CharacterFunctions::isLetterOrDigit(shown[end]) || shown[end] == '-'))
            ++end;
        shown = shown.substring(0, at) + shownItem + shown.substring(end);
    }
    return shown;
}
} // namespace install_run
