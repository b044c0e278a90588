/*
 * Reads the main screen and its four panels the way a screen reader would, by asking each
 * component for an accessibility handler and comparing role, title, description and checked state
 * with fixed expectations. The fixture fills a temporary home folder first and builds the screen
 * over it afterwards, so the starting state of each format is known. Controls are found by
 * component name among the direct children, and clicks are delivered by calling the button
 * listener directly, so each action has run when the call returns. Later tests open panels and
 * look at their dialogs, their text and what they hide behind them.
 */
#include "FileFixtures.h"
#include "installer/FormatTables.h"
#include "main_screen/MainComponent.h"
#include "panels/panel_changelog.h"
#include "panels/panel_eula.h"
#include "panels/panel_settings.h"
#include "panels/panel_support.h"
#include "theme/Availability.h"

#include <gtest/gtest.h>

#include <optional>

// What a screen reader is told about each control, read through the framework's accessibility handlers as a
// bridge to the desktop reads them.
namespace
{
using Role = juce::AccessibilityRole;

// Holds the values of one control together, so that one comparison covers them all and a mismatch
// prints the whole reading.
struct Reading
{
    Role role;
    juce::String title;
    juce::String description;
    std::optional<bool> checked; // empty: not checkable
};

// GoogleTest finds this operator by argument lookup and uses it to print both sides of a failed
// EXPECT_EQ. The checked state has three outcomes: "yes", "no", and "not checkable" for an empty
// optional.
std::ostream& operator<<(std::ostream& out, const Reading& reading)
{
    return out << "role " << (int) reading.role << ", \"" << reading.title << "\", \"" << reading.description
               << "\", checked " << (reading.checked ? (*reading.checked ? "yes" : "no") : "not checkable");
}

// An empty optional differs from one holding false, so a plain button never equals an unselected
// toggle even if all the texts agree.
bool operator==(const Reading& a, const Reading& b)
{
    return a.role == b.role && a.title == b.title && a.description == b.description && a.checked == b.checked;
}

// Creates a new handler on each call, so a reading shows the state at that moment. It does not use
// JUCE's own cached handler, which exists only for components inside a desktop window. The
// component must return a handler, as the result is used at once.
Reading readingOf(juce::Component& component)
{
    const auto handler = component.createAccessibilityHandler();
    const auto state = handler->getCurrentState();
    return { handler->getRole(), handler->getTitle(), handler->getDescription(),
             state.isCheckable() ? std::optional<bool>(state.isChecked()) : std::nullopt };
}

// Looks at direct children only, not deeper, and returns the first whose component name matches
// exactly, or null. The component name is separate from the title a screen reader hears: the child
// named "X" in a panel is titled "Close".
juce::Component* childNamed(juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return child;
    return nullptr;
}

// The fixture's paths and the expected texts are both built from these two values, so the tests
// follow the product constants instead of repeating them.
const juce::String productName = product::nameFromConstant(juce::String::fromUTF8(product::constant));
const juce::String version = product::version;

class AccessibilityTest : public ::testing::Test
{
protected:
    // VST3 installed and current, CLAP present: both are selected at the start.
    void SetUp() override
    {
        // The version written equals the product's own, which is what makes the VST3 row read
        // "installed". A later step writes 0.0.1 into the same file to turn it into "needs
        // update".
        fixtures::writeFile(home.getChildFile(".vst3/" + productName + ".vst3/Contents/Resources/moduleinfo.json"),
                            "{ \"Version\": \"" + version.toStdString() + "\" }");
        // The literal is split because E is a hexadecimal digit: in one piece, the escape would
        // take it in and no longer mean the byte 0x7f. Together the parts give the four bytes that
        // open an ELF file.
        fixtures::writeFile(home.getChildFile(".clap/" + productName + ".clap"), "\x7f"
                                                                                 "ELF");
        // Built last: the files above must exist before the screen takes its starting selection
        // from them.
        main = std::make_unique<MainComponent>();
    }

    // An unknown name records a failure and hands back the main component, so that the caller
    // still gets a valid reference and the test can go on to its other checks.
    juce::Component& control(const juce::String& name)
    {
        auto* found = childNamed(*main, name);
        if (found == nullptr)
            ADD_FAILURE() << "no control " << name;
        return found != nullptr ? *found : *main;
    }

    // The name must belong to a button. For any other component, the main one returned for an
    // unknown name included, the cast gives null.
    void command(const juce::String& name)
    {
        main->buttonClicked(dynamic_cast<juce::Button*>(&control(name)));
    }

    template <typename Panel> Panel& open(const juce::String& commandName)
    {
        command(commandName);
        for (auto* child : main->getChildren())
            if (auto* panel = dynamic_cast<Panel*>(child))
                return *panel;
        ADD_FAILURE() << commandName << " opened no panel";
        throw std::runtime_error("no panel");
    }

    // The order of these members matters. home refers into temp, scopedHome is built from home,
    // and main, declared last, is destroyed first, while the folder and the scoped home are still
    // in place.
    fixtures::TempFolder temp;
    const juce::File& home = temp.get();
    fixtures::ScopedHome scopedHome{ home };
    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F(AccessibilityTest, EveryControlOfTheMainScreenIsNamedAsTheScreenShowsIt)
{
    const auto included = product::includedFormats();
    // Builds the expected reading of a format's toggle. row(0, "installed", true) gives the title
    // "VST3, installed", a description offering the update to the current version, and checked.
    // For a format that is not included, both the state and the checked argument are ignored and
    // the toggle must read unchecked.
    const auto row = [&](int format, const char* state, bool checked) -> Reading
    {
        const auto name = format_names[format];
        if (!included[(size_t) format])
            return { Role::toggleButton, name + ", not included", name + " is not included in this installer", false };
        return { Role::toggleButton, name + ", " + state,
                 juce::String(checked ? "Select to update " + name + " to " + version : "Select to install " + name),
                 checked };
    };

    // The first string is the component name used for the lookup, the second part what is
    // announced. The numbers 0 to 3 index both format_names and includedFormats, so they must keep
    // the order VST3, VST2, CLAP, LV2. Commands carry nullopt because they are not checkable.
    const std::pair<const char*, Reading> expected[] = {
        { "VST3", row(0, "installed", true) },
        { "VST2", row(1, "not installed", false) },
        { "CLAP", row(2, "installed", true) },
        { "LV2", row(3, "not installed", false) },
        { "SELECT_ALL", { Role::button, "SELECT ALL", "", std::nullopt } },
        { "INSTALL",
          { Role::button, "INSTALL", "Click to install selected. Shift-click to uninstall selected", std::nullopt } },
        { "EULA", { Role::button, "EULA", "Click to read End-User License Agreement", std::nullopt } },
        { "MANUAL", { Role::button, "MANUAL", "Click to open product manual in your web browser", std::nullopt } },
        { "WEBSITE",
          { Role::button, "WEBSITE",
            "Click to open product page on the " + juce::String::fromUTF8(product::makerName) + " website",
            std::nullopt } },
        { "SUPPORT", { Role::button, "SUPPORT", "Email and Discord support", std::nullopt } },
        { "SETTINGS", { Role::button, "SETTINGS", "Click to set the install folder for each format", std::nullopt } },
        { "CHANGES", { Role::button, "CHANGES", "Click to view release notes", std::nullopt } },
    };
    for (const auto& [name, reading] : expected)
        EXPECT_EQ(readingOf(control(name)), reading) << name;

    // A format the product does not come in stays in the tree (the framework leaves disabled components out),
    // marked as unavailable; the others are available.
    for (int j = 0; j < numFormats; ++j)
    {
        EXPECT_TRUE(control(format_names[j]).isEnabled()) << format_names[j];
        EXPECT_EQ(availability::isAvailable(control(format_names[j])), included[(size_t) j]) << format_names[j];
    }
}

// The steps run on one screen and build on each other, so their order matters: the first click
// turns off the VST3 selection made at the start, which leaves a mixed selection for SELECT ALL to
// complete.
TEST_F(AccessibilityTest, NamesAndStatesFollowSelectionShiftAndFolders)
{
    const auto included = product::includedFormats();
    const auto checked = [&](const char* name) { return readingOf(control(name)).checked; };
    const auto title = [&](const char* name) { return readingOf(control(name)).title; };

    // Each step, then what the controls read after it.
    struct Step
    {
        const char* what;
        std::function<void()> action;
        std::function<void()> check;
    };
    const Step steps[] = {
        { "VST3 clicked", [&] { command("VST3"); }, [&] { EXPECT_EQ(checked("VST3"), std::optional<bool>(false)); } },
        { "SELECT ALL clicked", [&] { command("SELECT_ALL"); },
          [&]
          {
              // Only included formats become checked. The others must still read as unchecked
              // rather than lose their checked state.
              for (int j = 0; j < numFormats; ++j)
                  EXPECT_EQ(checked(format_names[j].toRawUTF8()), std::optional<bool>(included[(size_t) j]))
                      << format_names[j];
          } },
        { "Shift down", [&] { main->modifierChanged(0, true); }, [&] { EXPECT_EQ(title("INSTALL"), "UNINSTALL"); } },
        { "Shift up", [&] { main->modifierChanged(0, false); }, [&] { EXPECT_EQ(title("INSTALL"), "INSTALL"); } },
        { "the VST3 bundle updated elsewhere to an older version",
          [&]
          {
              // Nothing is called on the screen between this write and the check, so the title
              // must follow the file as it stands when the handler is read.
              fixtures::writeFile(
                  home.getChildFile(".vst3/" + productName + ".vst3/Contents/Resources/moduleinfo.json"),
                  "{ \"Version\": \"0.0.1\" }");
          },
          [&] { EXPECT_EQ(title("VST3"), included[0] ? "VST3, needs update" : "VST3, not included"); } },
        { "VST2's folder chosen in the settings where an item lies",
          [&]
          {
              // The item is written before the folder is chosen, so the choice itself has to
              // change the title. folderChosen is called directly with index 1, VST2, which avoids
              // the file chooser.
              const auto folder = home.getChildFile("elsewhere");
              fixtures::writeFile(folder.getChildFile(productName + ".so"), "\x7f"
                                                                            "ELF");
              open<panel_settings>("SETTINGS").folderChosen(1, folder);
          },
          [&] { EXPECT_EQ(title("VST2"), included[1] ? "VST2, installed" : "VST2, not included"); } },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.action();
        step.check();
    }
}

TEST_F(AccessibilityTest, TheHelpLineIsLiveTextAndLeftOutWhileEmpty)
{
    juce::Label* help = nullptr;
    for (auto* child : main->getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            help = label;
    ASSERT_NE(help, nullptr);

    // The handler is created again after each change of text. With the empty string the requested
    // range is 0 to 0, the title is empty too, and only then must the handler be ignored.
    for (const juce::String& text : { juce::String("Select to install VST2"), juce::String() })
    {
        help->setText(text, juce::dontSendNotification);
        const auto handler = help->createAccessibilityHandler();
        EXPECT_EQ(handler->getRole(), Role::staticText);
        EXPECT_EQ(handler->getTitle(), text);
        ASSERT_NE(handler->getTextInterface(), nullptr);
        EXPECT_EQ(handler->getTextInterface()->getText({ 0, text.length() }), text);
        EXPECT_EQ(handler->isIgnored(), text.isEmpty()) << text;
    }
}

// The panels are opened one after another without being closed. Each reference is used only until
// the next command, so the checks do not depend on whether an earlier panel stays alive.
TEST_F(AccessibilityTest, EachPanelIsADialogWithItsTitleAndItsControls)
{
    const auto dialogTitle = [](juce::Component& panel) -> std::pair<Role, juce::String>
    {
        const auto handler = panel.createAccessibilityHandler();
        return { handler->getRole(), handler->getTitle() };
    };
    const auto closeOf = [](juce::Component& panel) { return readingOf(*childNamed(panel, "X")); };
    const Reading close{ Role::button, "Close", "", std::nullopt };

    auto& eula = open<panel_eula>("EULA");
    EXPECT_EQ(dialogTitle(eula), std::make_pair(Role::dialogWindow, juce::String("LICENSE AGREEMENT")));
    EXPECT_EQ(closeOf(eula), close);
    // Its controls stand under the dialog, not beside it in the window.
    EXPECT_TRUE(eula.isFocusContainer());

    auto& settings = open<panel_settings>("SETTINGS");
    EXPECT_EQ(dialogTitle(settings), std::make_pair(Role::dialogWindow, juce::String("SETTINGS")));
    EXPECT_EQ(closeOf(settings), close);
    for (int row = 0; row < numFormats; ++row)
    {
        const auto name = format_names[row];
        // The component name carries the row number, BROWSE0 to BROWSE3, while the title is the
        // same for all. The description is what tells a listener which folder the button belongs
        // to.
        EXPECT_EQ(readingOf(*childNamed(settings, "BROWSE" + juce::String(row))),
                  (Reading{ Role::button, "BROWSE", "Choose the " + name + " folder", std::nullopt }));
    }
    // Serves as both the count and the index of the expected title, so the text boxes must be
    // children of the panel in format order.
    int boxes = 0;
    for (auto* child : settings.getChildren())
        if (auto* box = dynamic_cast<juce::TextEditor*>(child))
        {
            const auto handler = box->createAccessibilityHandler();
            EXPECT_EQ(handler->getRole(), Role::editableText);
            EXPECT_EQ(handler->getTitle(), format_names[boxes] + " folder");
            ASSERT_NE(handler->getTextInterface(), nullptr);
            EXPECT_TRUE(handler->getTextInterface()->isReadOnly());
            EXPECT_EQ(handler->getTextInterface()->getText({ 0, box->getText().length() }), box->getText());
            ++boxes;
        }
    EXPECT_EQ(boxes, numFormats);

    auto& support = open<panel_support>("SUPPORT");
    EXPECT_EQ(dialogTitle(support), std::make_pair(Role::dialogWindow, juce::String("SUPPORT")));
    EXPECT_EQ(closeOf(support), close);
    EXPECT_EQ(readingOf(*childNamed(support, "DISCORD")).title, "DISCORD");
    EXPECT_EQ(readingOf(*childNamed(support, "MAIL")).title, "E-MAIL");

    auto& changelog = open<panel_changelog>("CHANGES");
    EXPECT_EQ(dialogTitle(changelog), std::make_pair(Role::dialogWindow, "CHANGELOG - " + productName.toUpperCase()));
    EXPECT_EQ(closeOf(changelog), close);
}

TEST_F(AccessibilityTest, TheLicenceAndTheChangelogAreReadThroughTheTextInterface)
{
    const auto textOf = [](juce::Component& component)
    {
        // A component without a text interface yields a marker text, so the comparison fails with
        // a readable message instead of using a null pointer.
        const auto handler = component.createAccessibilityHandler();
        auto* text = handler->getTextInterface();
        return text != nullptr ? text->getText({ 0, text->getTotalNumCharacters() }) : juce::String("(no text)");
    };

    auto& eula = open<panel_eula>("EULA");
    panel_eula::ReadingView* licence = nullptr;
    for (auto* child : eula.getChildren())
        if (auto* view = dynamic_cast<panel_eula::ReadingView*>(child))
            licence = view;
    ASSERT_NE(licence, nullptr);
    EXPECT_EQ(textOf(*licence), bk_eula);
    EXPECT_TRUE(licence->createAccessibilityHandler()->getTextInterface()->isReadOnly());

    auto& changelog = open<panel_changelog>("CHANGES");
    // The content needs a size before its laid-out blocks are read, and the assertion below keeps
    // the loop from passing over an empty list.
    changelog.setSize(600, 600);
    const auto& laid = changelog.getContent().getLaidBlocks();
    ASSERT_FALSE(laid.empty());
    // getContent gives a const reference, while creating an accessibility handler needs a
    // non-const component.
    const auto text = textOf(const_cast<panel_changelog::ChangelogContent&>(changelog.getContent()));
    // Each block is searched for in the whole text, so whatever separates the blocks is left open.
    for (const auto& block : laid)
        EXPECT_TRUE(text.contains(block.text.getText())) << block.text.getText();
}

TEST_F(AccessibilityTest, WhatAPanelCoversIsLeftOutOfTheTreeUntilItCloses)
{
    // The screen's controls and its help line, by name, that a screen reader is not offered now.
    const auto leftOut = [&]
    {
        // Only buttons and labels are considered, so the open panel itself stays out of the list
        // unless it is one of those.
        std::vector<juce::String> names;
        for (auto* child : main->getChildren())
            if (dynamic_cast<juce::Button*>(child) != nullptr || dynamic_cast<juce::Label*>(child) != nullptr)
                if (child->createAccessibilityHandler()->isIgnored())
                    names.push_back(child->getName());
        return names;
    };
    std::vector<juce::String> everything;
    for (auto* child : main->getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
        {
            // Not empty: an empty help line is left out for that reason alone.
            label->setText("1.3.0", juce::dontSendNotification);
            everything.push_back(label->getName());
        }
        else if (dynamic_cast<juce::Button*>(child) != nullptr)
            everything.push_back(child->getName());
    // Both lists are sorted before comparing, because the order of children is their stacking
    // order and is not what this test is about.
    std::sort(everything.begin(), everything.end());

    ASSERT_EQ(leftOut(), std::vector<juce::String>{});
    for (const auto* name : { "EULA", "SUPPORT", "SETTINGS", "CHANGES" })
    {
        SCOPED_TRACE(name);
        command(name);
        auto covered = leftOut();
        std::sort(covered.begin(), covered.end());
        EXPECT_EQ(covered, everything);

        // The last child is the topmost one in JUCE, so the panel just opened is expected there.
        auto* panel = main->getChildren().getLast();
        // Closes the panel through its own listener, as a click on X would. The panel may be gone
        // afterwards, so the pointer is not used again. The check that follows also ensures the
        // next pass starts with nothing left out.
        dynamic_cast<juce::Button::Listener*>(panel)->buttonClicked(
            dynamic_cast<juce::Button*>(childNamed(*panel, "X")));
        EXPECT_EQ(leftOut(), std::vector<juce::String>{});
    }
}
