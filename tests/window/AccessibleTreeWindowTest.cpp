/*
 * Puts one window of ordinary framework components on the display, lets a TreeReader turn it into
 * nodes, and compares those with the components. SetUp gives each component a title or text of its
 * own, because the tests find nodes by name. Each call of read() yields a separate tree that stays
 * as it was when the components change later, so two readings can be compared. The reader lives as
 * long as the test, and the ids it hands out are expected to last from one reading to the next.
 */
#include "WindowTestSupport.h"

#include "accessibility/AccessibleTree.h"
#include "accessibility/AtspiVocabulary.h"
#include "accessibility/TextBoundaries.h"

// The tree the bridge serves, read from real components on a real display: what is in it, under what, with which
// role and states, and which ids stay.
namespace
{
using namespace accessibility;
namespace role = atspi::role;
namespace state = atspi::state;

// Looks through all nodes, at any depth, and returns null when none has the name. Two with the
// same name fail the test but do not stop it, and the last one is returned. The pointer leads into
// the tree, so the caller must keep the tree while using it.
const AccessibleNode* named(const AccessibleTree& tree, const juce::String& name)
{
    const AccessibleNode* found = nullptr;
    for (const auto& node : tree.nodes)
        if (node.name == name)
        {
            EXPECT_EQ(found, nullptr) << "two named " << name;
            found = &node;
        }
    return found;
}

// Node 0 is the application and its first child is the window. Call it only on a tree with a
// window in it: at(0) throws when the application has no children.
const AccessibleNode& frame(const AccessibleTree& tree)
{
    return *tree.find(tree.nodes[0].children.at(0));
}

// Takes the number of a state, not a mask; state::bit makes the mask from it.
bool has(const AccessibleNode& node, int which)
{
    return (node.states & state::bit(which)) != 0;
}

class AccessibleTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.setUsingNativeTitleBar(true);
        // Seven components start 40 pixels apart, the first at y 40 and the last at 280. Each is
        // 30 high, so the last ends at 310 and fits in 320.
        content.setSize(300, 320);
        window.setContentNonOwned(&content, true);
        window.setTopLeftPosition(120, 90);

        toggle.setTitle("VST3, installed");
        toggle.setToggleState(true, juce::dontSendNotification);
        toggle.setWantsKeyboardFocus(true);
        unavailable.setTitle("CLAP, not included");
        // This button stays enabled for the framework; only the property marks it, and the tree
        // must still show it as not usable.
        unavailable.getProperties().set("unavailable", true);
        disabled.setTitle("Disabled");
        disabled.setEnabled(false);
        hidden.setTitle("Hidden");
        hidden.setVisible(false);
        label.setText("Inside a plain box", juce::dontSendNotification);
        box.addAndMakeVisible(label);
        editor.setMultiLine(true);
        editor.setReadOnly(true);
        editor.setText("first\nsecond", false);
        editor.setTitle("Text");
        entry.setTitle("VST3 folder");
        entry.setText("~/.vst3", false);

        int y = 0;
        for (juce::Component* c : std::initializer_list<juce::Component*>{ &toggle, &unavailable, &disabled, &hidden,
                                                                           &box, &editor, &entry })
        {
            // Adds without showing, so that the line below can show all but the hidden one.
            content.addChildComponent(*c);
            c->setBounds(10, y += 40, 200, 30);
            if (c != &hidden)
                c->setVisible(true);
        }
        label.setBounds(0, 0, 200, 30);
        window.addToDesktop();
        window.setVisible(true);
        // Showing takes the message loop, and a tree read earlier could lack the window.
        ASSERT_TRUE(window_test::pumpUntil([&] { return window.isShowing(); }));
    }

    // Members are destroyed in reverse: the reader first, while the components it read still
    // exist, and the window last. The window does not own the content, which is a member here.
    juce::DocumentWindow window{ "probe", juce::Colours::black, 0, false };
    juce::Component content, box;
    juce::ToggleButton toggle;
    juce::TextButton unavailable, disabled, hidden;
    juce::Label label;
    juce::TextEditor editor, entry;
    // Becomes the name of the application's node. It differs from the window's "probe" by its
    // capital, which is enough for named() to tell them apart.
    TreeReader reader{ "Probe" };
};

TEST_F(AccessibleTreeTest, TheApplicationThenTheWindowThenWhatIsShownInReadingOrder)
{
    const auto tree = reader.read();
    ASSERT_FALSE(tree->nodes.empty());
    const auto& application = tree->nodes[0];
    EXPECT_EQ(application.role, role::application);
    EXPECT_EQ(application.name, "Probe");

    const auto* frame = named(*tree, "probe");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->role, role::frame);
    // Exactly one child: the window hangs directly under the application.
    EXPECT_EQ(application.children, std::vector<int>{ frame->id });

    // The content and the plain box have nothing to say: what they hold stands in their place.
    std::vector<juce::String> names;
    for (int id : frame->children)
        names.push_back(tree->find(id)->name);
    EXPECT_EQ(names, (std::vector<juce::String>{ "VST3, installed", "CLAP, not included", "Disabled",
                                                 "Inside a plain box", "Text", "VST3 folder" }));
    // The link upwards has to skip the content and the box as well, or walking up from a node
    // would not lead back to the frame.
    for (int id : frame->children)
        EXPECT_EQ(tree->find(id)->parent, frame->id);
    EXPECT_EQ(named(*tree, "Hidden"), nullptr);
}

TEST_F(AccessibleTreeTest, RolesAndStatesAsAScreenReaderReadsThem)
{
    toggle.grabKeyboardFocus();
    // Focus arrives through the message loop; without the wait the focused state could be missing
    // from the reading.
    ASSERT_TRUE(window_test::pumpUntil([&] { return toggle.hasKeyboardFocus(false); }));
    const auto tree = reader.read();

    const auto* row = named(*tree, "VST3, installed");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role, role::toggleButton);
    for (int which : { state::enabled, state::sensitive, state::showing, state::visible, state::checkable,
                       state::checked, state::focusable, state::focused })
        EXPECT_TRUE(has(*row, which)) << which;
    EXPECT_FALSE(row->actions.empty());

    struct Case
    {
        const char* name;
        std::uint32_t role;
        bool usable;
    };
    // The first is barred by its property and the second by setEnabled(false), and both must lose
    // enabled as well as sensitive. The label shows that standing inside a box costs it neither.
    for (const auto& c :
         { Case{ "CLAP, not included", role::pushButton, false }, Case{ "Disabled", role::pushButton, false },
           Case{ "Inside a plain box", role::label, true } })
    {
        SCOPED_TRACE(c.name);
        const auto* node = named(*tree, c.name);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role, c.role);
        EXPECT_EQ(has(*node, state::enabled), c.usable);
        EXPECT_EQ(has(*node, state::sensitive), c.usable);
        EXPECT_FALSE(has(*node, state::focused));
    }

    const auto* text = named(*tree, "Text");
    ASSERT_NE(text, nullptr);
    // A box that cannot be edited reads as text (the framework makes it static), one that can as an entry.
    EXPECT_EQ(text->role, role::label);
    EXPECT_TRUE(text->hasText);
    EXPECT_EQ(text->text, U"first\nsecond");
    EXPECT_TRUE(has(*text, state::readOnly));
    EXPECT_TRUE(has(*text, state::multiLine));
    EXPECT_FALSE(has(*text, state::editable));
    const auto* folder = named(*tree, "VST3 folder");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->role, role::entry);
    EXPECT_EQ(folder->text, U"~/.vst3");
    EXPECT_TRUE(has(*folder, state::editable));
    EXPECT_TRUE(has(*folder, state::singleLine));
    EXPECT_FALSE(has(*folder, state::readOnly));

    // In screen pixels, inside the window.
    EXPECT_TRUE(frame(*tree).bounds.contains(row->bounds)) << row->bounds.toString();
    EXPECT_EQ(row->window, frame(*tree).bounds);
}

TEST_F(AccessibleTreeTest, AnObjectKeepsItsIdAndWhatHidesLeavesTheTree)
{
    const auto first = reader.read();
    const int toggleId = named(*first, "VST3, installed")->id;
    const int editorId = named(*first, "Text")->id;
    EXPECT_EQ(reader.handlerFor(toggleId), toggle.getAccessibilityHandler());

    toggle.setVisible(false);
    hidden.setVisible(true);
    const auto second = reader.read();
    EXPECT_EQ(named(*second, "VST3, installed"), nullptr);
    // The id was good a moment ago, but once its component has left the tree it leads to no
    // handler.
    EXPECT_EQ(reader.handlerFor(toggleId), nullptr);
    ASSERT_NE(named(*second, "Hidden"), nullptr);
    EXPECT_EQ(named(*second, "Text")->id, editorId);
    EXPECT_FALSE(*first == *second);

    toggle.setVisible(true);
    const auto third = reader.read();
    // Text was fifth under the window in the first two readings and is sixth now that both the
    // toggle and the hidden button show. Its id is unchanged, so ids do not follow position.
    EXPECT_EQ(named(*third, "Text")->id, editorId);
    // The button that appeared later must have an id of its own, not one already in use.
    EXPECT_NE(named(*third, "Hidden")->id, editorId);
    // Read again with nothing changed, the tree is the same.
    EXPECT_TRUE(*third == *reader.read());
}
} // namespace

int main(int argc, char** argv)
{
    return window_test::runAllTests(argc, argv, "bk-accessible-tree-bin");
}
