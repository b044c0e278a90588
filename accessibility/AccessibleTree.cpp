/*
 * Copies the framework's live accessibility handlers into a flat vector of plain nodes that can be
 * compared and looked up by id. A read begins with an application node that has no handler, then
 * walks the visible top-level windows depth first: `add` fills in one node and passes on to
 * `addChildrenOf`, which calls `add` again for a child worth a node and looks inside the others.
 * Ids carry over from one read to the next through two maps that trade places at the end, so two
 * trees can be matched node by node.
 */
#include "accessibility/AccessibleTree.h"

#include "accessibility/AtspiVocabulary.h"
#include "accessibility/TextBoundaries.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace accessibility
{
bool AccessibleNode::operator==(const AccessibleNode& o) const
{
    // Each field of the node takes part. A field added to the struct must be added on both sides
    // here, or a change in it alone would leave two trees equal and go unpublished.
    return std::tie(id, parent, children, role, name, description, help, accessibleId, states, bounds, window, actions,
                    hasText, text, caret, selection, hasValue, value, minimum, maximum, step, valueText) ==
           std::tie(o.id, o.parent, o.children, o.role, o.name, o.description, o.help, o.accessibleId, o.states,
                    o.bounds, o.window, o.actions, o.hasText, o.text, o.caret, o.selection, o.hasValue, o.value,
                    o.minimum, o.maximum, o.step, o.valueText);
}

const AccessibleNode* AccessibleTree::find(int id) const
{
    const auto found = indexOfId.find(id);
    // The pointer leads into the tree's own vector, so it holds only while that tree is alive and
    // unchanged.
    return found == indexOfId.end() ? nullptr : &nodes[found->second];
}

namespace
{
juce::Rectangle<int> screenPixels(const juce::Component& component)
{
    // The framework measures in logical units, while the tree holds screen pixels, so the bounds
    // are multiplied by the desktop's scale and by the window's platform scale. With 1.0 and 2.0,
    // a component at (10, 20) sized 100 by 30 becomes (20, 40) sized 200 by 60. A component
    // without a peer gets the desktop's scale alone.
    auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();
    if (auto* peer = component.getPeer())
        scale *= (float) peer->getPlatformScaleFactor();
    return (component.getScreenBounds().toFloat() * scale).toNearestInt();
}

constexpr juce::AccessibilityActionType allActions[] = { juce::AccessibilityActionType::press,
                                                         juce::AccessibilityActionType::toggle,
                                                         juce::AccessibilityActionType::focus,
                                                         juce::AccessibilityActionType::showMenu };

bool hasAnyAction(juce::AccessibilityHandler& handler)
{
    for (auto action : allActions)
        if (handler.getActions().contains(action))
            return true;
    return false;
}

// A component the framework gives a handler by default, with nothing to say: its children stand in its place,
// as they would for a screen reader on another platform.
bool isPlainContainer(juce::AccessibilityHandler& handler)
{
    return handler.getRole() == juce::AccessibilityRole::unspecified && handler.getTitle().isEmpty() &&
           handler.getTextInterface() == nullptr && handler.getValueInterface() == nullptr && !hasAnyAction(handler);
}

// The framework leaves disabled components out of its tree, so a control that is shown but cannot be used stays
// enabled and says so with this property instead; it is read out as neither enabled nor sensitive.
bool isAvailable(const juce::Component& component)
{
    static const juce::Identifier unavailable{ "unavailable" };
    // A component that lacks the property yields a void value, which converts to false, so only
    // those that set it are affected.
    return component.isEnabled() && !(bool) component.getProperties()[unavailable];
}

std::vector<juce::Component*> inReadingOrder(juce::Component& component)
{
    auto children = component.getChildren();
    std::vector<juce::Component*> ordered(children.begin(), children.end());
    // The order focus moves in: an explicit order first, then top to bottom and left to right.
    const auto key = [](const juce::Component* c)
    {
        // An order of 0 or less means none was given and becomes the largest int, which puts such
        // children after the explicitly ordered ones. Children with order 0 at y 10, order 2 at y
        // 50 and order 0 at y 5 come out as the one with order 2, then y 5, then y 10.
        const int order = c->getExplicitFocusOrder();
        return std::make_tuple(order > 0 ? order : std::numeric_limits<int>::max(), c->getY(), c->getX());
    };
    // Stable, so children with equal keys keep the order the component holds them in and do not
    // swap places between reads, which would look like a change.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const juce::Component* a, const juce::Component* b) { return key(a) < key(b); });
    return ordered;
}
} // namespace

TreeReader::TreeReader(juce::String name) : applicationName(std::move(name)) {}

int TreeReader::idFor(juce::AccessibilityHandler& handler)
{
    const auto known = ids.find(&handler);
    // A handler made at the address of one gone since the last read is another object if its role differs.
    const int id = known != ids.end() && known->second.role == handler.getRole() ? known->second.id : nextId++;
    // Written to `seen` and not to `ids`, which must go on describing the previous read until this
    // one is finished.
    seen[&handler] = { id, handler.getRole() };
    handlers[id] = &handler;
    return id;
}

std::shared_ptr<const AccessibleTree> TreeReader::read()
{
    auto tree = std::make_shared<AccessibleTree>();
    seen.clear();
    handlers.clear();

    // The application keeps the defaults, id 0 and parent -1. Handlers are numbered from 1, so
    // none can clash with it, and `handlerFor(0)` finds nothing.
    AccessibleNode application;
    application.role = atspi::role::application;
    application.name = applicationName;
    tree->nodes.push_back(application);

    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* top = desktop.getComponent(i);
        if (top == nullptr || !top->isVisible())
            continue;
        const auto window = screenPixels(*top);
        // Unlike the children further down, a top-level component is not tested for being a plain
        // container, so a window without a title still gets its node.
        if (auto* handler = top->getAccessibilityHandler(); handler != nullptr && !handler->isIgnored())
        {
            const std::size_t index = add(*tree, *handler, 0, window);
            tree->nodes[0].children.push_back(tree->nodes[index].id);
        }
    }

    // From here `ids` holds just the handlers met in this read. One that was missing is forgotten,
    // and gets a new id if it comes back.
    ids.swap(seen);
    for (std::size_t i = 0; i < tree->nodes.size(); ++i)
        tree->indexOfId[tree->nodes[i].id] = i;
    return tree;
}

juce::AccessibilityHandler* TreeReader::handlerFor(int id) const
{
    // These are plain pointers noted during the last read. The component behind one may have been
    // deleted since, so a caller should read again right before using it.
    const auto found = handlers.find(id);
    return found == handlers.end() ? nullptr : found->second;
}

std::size_t TreeReader::add(AccessibleTree& tree, juce::AccessibilityHandler& handler, std::size_t parent,
                            juce::Rectangle<int> window)
{
    using namespace atspi;
    auto& component = handler.getComponent();
    AccessibleNode node;
    node.id = idFor(handler);
    node.parent = tree.nodes[parent].id;
    node.name = handler.getTitle();
    node.description = handler.getDescription();
    node.help = handler.getHelp();
    node.accessibleId = component.getComponentID();
    node.bounds = screenPixels(component);
    node.window = window;

    const auto juceState = handler.getCurrentState();
    // Both hold without asking, because the walk does not go into components that are not visible.
    std::uint64_t states = state::bit(state::visible) | state::bit(state::showing);
    if (isAvailable(component))
        states |= state::bit(state::enabled) | state::bit(state::sensitive);
    if (component.getWantsKeyboardFocus())
        states |= state::bit(state::focusable);
    if (component.hasKeyboardFocus(false))
        states |= state::bit(state::focused);
    if (juceState.isCheckable())
        states |= state::bit(state::checkable);
    if (juceState.isChecked())
        states |= state::bit(state::checked);
    if (juceState.isSelectable())
        states |= state::bit(state::selectable);
    if (juceState.isSelected())
        states |= state::bit(state::selected);
    if (juceState.isMultiSelectable())
        states |= state::bit(state::multiSelectable);
    if (juceState.isExpandable())
        states |= state::bit(state::expandable);
    if (juceState.isExpanded())
        states |= state::bit(state::expanded);
    if (juceState.isCollapsed())
        states |= state::bit(state::collapsed);
    if (auto* topLevel = dynamic_cast<juce::TopLevelWindow*>(&component))
    {
        if (topLevel->isActiveWindow())
            states |= state::bit(state::active);
        if (auto* resizable = dynamic_cast<juce::ResizableWindow*>(topLevel); resizable && resizable->isResizable())
            states |= state::bit(state::resizable);
    }

    bool editable = false;
    if (auto* text = handler.getTextInterface())
    {
        node.hasText = true;
        const int length = text->getTotalNumCharacters();
        // Protected text leaves as one bullet per character, so five typed characters become five
        // bullets. The length stays right for the caret and selection offsets, while the
        // characters themselves never enter the tree.
        node.text = text->isDisplayingProtectedText() ? std::u32string((std::size_t) length, U'\u2022')
                                                      : toUtf32(text->getText({ 0, length }));
        node.caret = text->getTextInsertionOffset();
        node.selection = text->getSelection();
        editable = !text->isReadOnly();
        states |= state::bit(editable ? state::editable : state::readOnly);
        const auto* editor = dynamic_cast<const juce::TextEditor*>(&component);
        // Only a text editor can say whether it takes several lines; for other text the presence
        // of a line break decides.
        const bool multiLine =
            editor != nullptr ? editor->isMultiLine() : node.text.find(U'\n') != std::u32string::npos;
        states |= state::bit(multiLine ? state::multiLine : state::singleLine);
        // A label's text is its name when nothing else names it.
        if (node.name.isEmpty() && !editable)
        {
            const auto utf8 = utf8Of(node.text, 0, (int) node.text.size());
            node.name = juce::String::fromUTF8(utf8.data(), (int) utf8.size());
        }
    }
    if (auto* value = handler.getValueInterface())
    {
        node.hasValue = true;
        node.value = value->getCurrentValue();
        node.valueText = value->getCurrentValueAsString();
        // Without a valid range the minimum, maximum and step stay 0.
        if (const auto range = value->getRange(); range.isValid())
        {
            node.minimum = range.getMinimumValue();
            node.maximum = range.getMaximumValue();
            node.step = range.getInterval();
        }
    }
    // Taken in the fixed order of `allActions`, so the same set of actions gives an equal list in
    // each read.
    for (auto action : allActions)
        if (handler.getActions().contains(action))
            node.actions.push_back(action);

    node.role = roleFor(handler.getRole(), editable);
    node.states = states;

    // The node goes in before its children, whose `add` reads the parent's id from the vector. The
    // index is noted first because the move empties the local node and later growth may relocate
    // the stored one.
    const std::size_t index = tree.nodes.size();
    tree.nodes.push_back(std::move(node));
    addChildrenOf(tree, component, index, window);
    return index;
}

void TreeReader::addChildrenOf(AccessibleTree& tree, juce::Component& component, std::size_t parent,
                               juce::Rectangle<int> window)
{
    for (auto* child : inReadingOrder(component))
    {
        if (!child->isVisible())
            continue;
        auto* handler = child->getAccessibilityHandler();
        if (handler != nullptr && !handler->isIgnored() && !isPlainContainer(*handler))
        {
            // By index: the vector grows while the child's own subtree is added.
            const std::size_t index = add(tree, *handler, parent, window);
            tree.nodes[parent].children.push_back(tree.nodes[index].id);
        }
        else
        {
            // The child gets no node, and its own children are attached to the same parent. A
            // window holding a plain panel with two buttons thus lists the two buttons directly,
            // at the panel's place in the reading order.
            addChildrenOf(tree, *child, parent, window);
        }
    }
}
} // namespace accessibility
