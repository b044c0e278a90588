// The accessibility tree of the real main window as the framework builds it from the handlers, the way a bridge to
// the desktop's accessibility bus walks it, and what it is told as the screen changes. The test runs its own
// Xvfb, a temporary HOME and stand-in desktop scripts, and pumps the framework's message loop between steps.
#include "WindowTestSupport.h"

#include "main_screen/MainComponent.h"
#include "theme/AccessibilityEvents.h"

#include <sys/file.h>
#include <vector>

namespace
{
using namespace window_test;
using Role = juce::AccessibilityRole;

struct Element
{
    Role role;
    juce::String title;
    std::vector<Element> children;
};

Element elementOf(juce::AccessibilityHandler& handler)
{
    Element element{ handler.getRole(), handler.getTitle(), {} };
    for (auto* child : handler.getChildren())
        element.children.push_back(elementOf(*child));
    return element;
}

// The titles of `parent`'s children that have `role`.
std::vector<juce::String> titlesOf(const Element& parent, Role role)
{
    std::vector<juce::String> titles;
    for (const auto& child : parent.children)
        if (child.role == role)
            titles.push_back(child.title);
    return titles;
}

class AccessibilityWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isDirectory());
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        xdotool("mousemove 1 1"); // away from where the window will be
        window = std::make_unique<bk_installerApplication::MainWindow>("bk_installer");
        content = window->getContentComponent();
        ASSERT_NE(content, nullptr);
        ASSERT_TRUE(pumpUntil([this] { return window->isShowing() && window->getPeer() != nullptr; }));
        pumpFor(400); // mapped and first painted
    }

    void TearDown() override
    {
        window = nullptr;
        pumpFor(50);
    }

    Element tree() const
    {
        auto* handler = window->getAccessibilityHandler();
        if (handler == nullptr)
        {
            ADD_FAILURE() << "the window has no accessibility handler";
            return {};
        }
        return elementOf(*handler);
    }

    juce::Button& button(juce::Component& parent, const juce::String& name) const
    {
        for (auto* child : parent.getChildren())
            if (auto* b = dynamic_cast<juce::Button*>(child); b != nullptr && b->getName() == name)
                return *b;
        ADD_FAILURE() << "no button named " << name;
        std::abort();
    }

    // Clicks as the keyboard and a screen reader's action do, and waits for the screen to follow.
    void click(juce::Component& parent, const juce::String& name, const std::function<bool()>& done)
    {
        button(parent, name).triggerClick();
        EXPECT_TRUE(pumpUntil(done)) << name;
        pumpFor(100);
    }

    juce::Component* shownPanel() const
    {
        for (auto* child : content->getChildren())
            if (child->isAlwaysOnTop() && child->isVisible())
                return child;
        return nullptr;
    }

    // First, so that it goes last, after the window.
    const ScopedTemporaryFolder homeFolder{ "bk-accessibility-home" };
    const juce::File& home = homeFolder.folder;
    std::unique_ptr<bk_installerApplication::MainWindow> window;
    juce::Component* content = nullptr;
};

TEST_F(AccessibilityWindow, TheWindowHoldsEveryControlAndAPanelHoldsItsOwnInTheirPlace)
{
    const auto start = tree();
    EXPECT_EQ(start.role, Role::window);
    const std::vector<juce::String> rows{ "VST3, not installed", "CLAP, not installed", "LV2, not installed",
                                          "VST2, not installed" };
    EXPECT_EQ(titlesOf(start, Role::toggleButton), rows);
    // In the framework's order: top to bottom, then left to right (INSTALL stands a little higher than EULA).
    EXPECT_EQ(titlesOf(start, Role::button), (std::vector<juce::String>{ "SELECT ALL", "INSTALL", "EULA", "WEBSITE",
                                                                         "SETTINGS", "MANUAL", "SUPPORT", "CHANGES" }));
    EXPECT_EQ(titlesOf(start, Role::staticText), std::vector<juce::String>{ BK_PROJECT_VERSION });
    EXPECT_EQ(titlesOf(start, Role::dialogWindow), std::vector<juce::String>{});

    // The settings panel in the place of the screen, its controls inside it; the screen under it is gone.
    click(*content, "SETTINGS", [this] { return shownPanel() != nullptr; });
    const auto open = tree();
    ASSERT_EQ(titlesOf(open, Role::dialogWindow), std::vector<juce::String>{ "SETTINGS" });
    EXPECT_EQ(titlesOf(open, Role::toggleButton), std::vector<juce::String>{});
    EXPECT_EQ(titlesOf(open, Role::button), std::vector<juce::String>{});
    const auto& dialog = *std::find_if(open.children.begin(), open.children.end(),
                                       [](const Element& e) { return e.role == Role::dialogWindow; });
    EXPECT_EQ(titlesOf(dialog, Role::editableText),
              (std::vector<juce::String>{ "VST3 folder", "VST2 folder", "CLAP folder", "LV2 folder" }));
    EXPECT_EQ(titlesOf(dialog, Role::button),
              (std::vector<juce::String>{ "Close", "BROWSE", "BROWSE", "BROWSE", "BROWSE" }));

    click(*shownPanel(), "X", [this] { return shownPanel() == nullptr; });
    EXPECT_EQ(titlesOf(tree(), Role::toggleButton), rows);

    // After a run the rows and their controls leave the tree, and the result takes their place.
    click(*content, "CLAP", [] { return true; });
    click(*content, "INSTALL", [this] { return !button(*content, "INSTALL").isVisible(); });
    const auto done = tree();
    EXPECT_EQ(titlesOf(done, Role::toggleButton), std::vector<juce::String>{});
    // The help line was cleared by the first click (a click flashes its button, which is not under the pointer).
    EXPECT_EQ(titlesOf(done, Role::staticText), std::vector<juce::String>{ "SUCCESS!" });
    EXPECT_EQ(titlesOf(done, Role::button),
              (std::vector<juce::String>{ "EULA", "WEBSITE", "SETTINGS", "MANUAL", "SUPPORT", "CHANGES" }));
}

TEST_F(AccessibilityWindow, ARunInProgressIsAProgressBarTitledByItsLine)
{
    // The run waits for the VST3 folder, whose lock the test holds, as another installer would.
    const auto folder = home.getChildFile(".vst3");
    ASSERT_TRUE(folder.createDirectory());
    const int lock = open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);

    const auto progressOf = [](const Element& parent)
    {
        const auto found = std::find_if(parent.children.begin(), parent.children.end(),
                                        [](const Element& e) { return e.role == Role::progressBar; });
        return found != parent.children.end() ? found->title : juce::String("(no progress bar)");
    };
    EXPECT_EQ(progressOf(tree()), "(no progress bar)");

    click(*content, "VST3", [] { return true; });
    button(*content, "INSTALL").triggerClick();
    const juce::String waiting = "Waiting for another installer to finish in ~/.vst3";
    EXPECT_TRUE(pumpUntil([&] { return progressOf(tree()) == waiting; }, 8000)) << progressOf(tree());
    for (auto* child : content->getChildren())
        if (auto* handler = child->getAccessibilityHandler();
            handler != nullptr && handler->getRole() == Role::progressBar)
        {
            ASSERT_NE(handler->getValueInterface(), nullptr);
            EXPECT_EQ(handler->getValueInterface()->getCurrentValue(), 0.0); // nothing written while it waits
            EXPECT_TRUE(handler->getValueInterface()->getRange().isValid());
            EXPECT_EQ(handler->getValueInterface()->getRange().getMaximumValue(), 1.0);
        }

    flock(lock, LOCK_UN);
    close(lock);
    EXPECT_TRUE(pumpUntil([&] { return !button(*content, "INSTALL").isVisible(); }, 20000));
    EXPECT_EQ(progressOf(tree()), "(no progress bar)");
    const auto item = product::nameFromConstant(juce::String::fromUTF8(product::constant)) + ".vst3";
    EXPECT_TRUE(folder.getChildFile(item).isDirectory());
}

TEST_F(AccessibilityWindow, WhatChangesOnTheScreenIsToldToWhoeverListens)
{
    std::vector<std::pair<juce::String, juce::AccessibilityEvent>> told;
    const accessibility_events::Subscription subscription(
        [&told](juce::Component& component, juce::AccessibilityEvent event)
        {
            auto* handler = component.getAccessibilityHandler();
            told.emplace_back(handler != nullptr ? handler->getTitle() : juce::String(), event);
        });
    const auto wasTold = [&told](const juce::String& title, juce::AccessibilityEvent event)
    { return std::find(told.begin(), told.end(), std::make_pair(title, event)) != told.end(); };
    // A first look, once someone listens.
    content->repaint();
    pumpFor(200);
    told.clear();

    auto& screen = dynamic_cast<MainComponent&>(*content);
    screen.modifierChanged(0, true); // Shift down
    EXPECT_TRUE(pumpUntil([&] { return wasTold("UNINSTALL", juce::AccessibilityEvent::titleChanged); }));
    screen.modifierChanged(0, false);
    EXPECT_TRUE(pumpUntil([&] { return wasTold("INSTALL", juce::AccessibilityEvent::titleChanged); }));

    button(*content, "VST2").triggerClick();
    EXPECT_TRUE(pumpUntil([&] { return wasTold("VST2, not installed", juce::AccessibilityEvent::valueChanged); }));

    told.clear();
    button(*content, "EULA").triggerClick();
    EXPECT_TRUE(pumpUntil([&] { return wasTold({}, juce::AccessibilityEvent::structureChanged); }))
        << "the panel's coming";
}
} // namespace

int main(int argc, char** argv)
{
    return window_test::runAllTests(argc, argv, "bk-accessibility-bin");
}
