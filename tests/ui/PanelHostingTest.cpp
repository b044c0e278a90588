#include "FileFixtures.h"
#include "main_screen/MainComponent.h"
#include "panels/panel_changelog.h"
#include "panels/panel_eula.h"
#include "panels/panel_settings.h"
#include "panels/panel_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// The main component reads and writes under the home folder: give it an empty one of its own.
class PanelHostingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main = std::make_unique<MainComponent>();
    }

    void TearDown() override
    {
        main.reset();
    }

    void command(const juce::String& name)
    {
        for (auto* child : main->getChildren())
            if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->getName() == name)
                return main->buttonClicked(button);
        FAIL() << "no button " << name;
    }

    template <typename Panel> Panel* shownPanel()
    {
        Panel* found = nullptr;
        for (auto* child : main->getChildren())
            if (auto* panel = dynamic_cast<Panel*>(child))
            {
                EXPECT_EQ(found, nullptr) << "two panels of one kind on the screen";
                found = panel;
            }
        return found;
    }

    template <typename Panel> static juce::Button* closeButtonOf(Panel& panel)
    {
        for (auto* child : panel.getChildren())
            if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->getName() == "X")
                return button;
        return nullptr;
    }

    template <typename Panel> void checkOpenCloseReopen(const juce::String& commandName)
    {
        SCOPED_TRACE(commandName.toStdString());
        command(commandName);
        auto* first = shownPanel<Panel>();
        ASSERT_NE(first, nullptr);
        juce::Component::SafePointer<juce::Component> firstAlive(first);

        // Over everything, at the main component's bounds, with its unit.
        EXPECT_EQ(first->getBounds(), main->getBounds());
        EXPECT_TRUE(first->isAlwaysOnTop());
        EXPECT_TRUE(first->isVisible());
        EXPECT_FLOAT_EQ(first->unit, 6.0f);
        EXPECT_EQ(main->getChildren().getLast(), first);

        // A resize re-fits it.
        main->setSize(700, 700);
        EXPECT_FLOAT_EQ(first->unit, 7.0f);
        EXPECT_EQ(first->getBounds(), juce::Rectangle<int>(0, 0, 700, 700));

        // Its close control takes it off the screen but does not delete it.
        auto* close = closeButtonOf(*first);
        ASSERT_NE(close, nullptr);
        first->buttonClicked(close);
        EXPECT_EQ(shownPanel<Panel>(), nullptr);
        EXPECT_NE(firstAlive.getComponent(), nullptr);

        // A closed panel that is still owned is re-fitted as well.
        main->setSize(500, 500);
        ASSERT_NE(firstAlive.getComponent(), nullptr);
        EXPECT_FLOAT_EQ(first->unit, 5.0f);
        EXPECT_EQ(first->getBounds(), juce::Rectangle<int>(0, 0, 500, 500));

        // Opening it again makes a fresh one and deletes the old one.
        command(commandName);
        EXPECT_EQ(firstAlive.getComponent(), nullptr);
        auto* second = shownPanel<Panel>();
        ASSERT_NE(second, nullptr);
        EXPECT_FLOAT_EQ(second->unit, 5.0f);
        EXPECT_EQ(second->getBounds(), juce::Rectangle<int>(0, 0, 500, 500));

        // Opening it once more while it is still shown replaces it too.
        juce::Component::SafePointer<juce::Component> secondAlive(second);
        command(commandName);
        EXPECT_EQ(secondAlive.getComponent(), nullptr);
        EXPECT_NE(shownPanel<Panel>(), nullptr);

        main->setSize(600, 600);
    }

    fixtures::TempFolder temp;
    const juce::File& home = temp.get();
    fixtures::ScopedHome scopedHome{ home };
    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F(PanelHostingTest, EachCommandOpensClosesAndReopensItsPanel)
{
    checkOpenCloseReopen<panel_eula>("EULA");
    checkOpenCloseReopen<panel_support>("SUPPORT");
    checkOpenCloseReopen<panel_settings>("SETTINGS");
    checkOpenCloseReopen<panel_changelog>("CHANGES");
}

TEST_F(PanelHostingTest, TheSupportPanelKnowsTheProductAndTheLatestPanelIsOnTop)
{
    command("SUPPORT");
    auto* support = shownPanel<panel_support>();
    ASSERT_NE(support, nullptr);
    EXPECT_EQ(support->productName, "Splintwood3");
    EXPECT_EQ(support->productVersion, "3.3.0");
    EXPECT_TRUE(
        support->supportMailLink().contains("subject=Splintwood3%20help&body=Product%3A%20Splintwood3%203.3.0%0A"));

    // Panels of different kinds are independent; the one opened last is in front.
    command("CHANGES");
    EXPECT_NE(shownPanel<panel_support>(), nullptr);
    EXPECT_EQ(main->getChildren().getLast(), shownPanel<panel_changelog>());
}
