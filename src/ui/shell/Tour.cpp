/*
 * Runs a step-by-step guided tour over a host component: a full-window shade dims everything
 * except rounded holes around each step's target areas, and a glass card placed beside them shows
 * the step and its buttons. The tour owns both and adds them to the host. goTo fills the card and
 * runs the step's action, while a 33 ms timer calls layout so that holes and card follow targets
 * that move or appear. Buttons and keys only post next, back or quit through Card::later, and
 * finish stops the timer and calls onCompleted or onAborted at most once.
 */
#include "ui/shell/Tour.h"

#include "ui/look/Palette.h"
#include "ui/widgets/MouseOnly.h"

namespace
{
constexpr int edgeGap = 12;   // between the card and the window's edges
constexpr int targetGap = 14; // between the card and its highlight
// Each hole's rectangle is grown by this many pixels on every side, so its outline clears the
// control.
constexpr int holeGrowth = 6;
constexpr float holeCorner = 12.0f;
constexpr int shadeAlpha = 0x8c;
constexpr int buttonHeight = 28;
constexpr int minimumButtonWidth = 88;

/** Whether the component and every parent below the ancestor are visible. */
bool visibleUpTo (const juce::Component& component, const juce::Component& ancestor)
{
    // The walk starts at the component and stops before the ancestor, so the ancestor's own
    // visibility is not checked; if the ancestor is not above the component, the walk goes to the
    // top.
    for (auto* c = &component; c != nullptr && c != &ancestor; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return true;
}

int preferredWidth (juce::TextButton& button)
{
    return juce::jmax (minimumButtonWidth, button.getLookAndFeel().getTextButtonWidthToFitText (button, buttonHeight));
}
} // namespace

//==============================================================================
Tour::Shade::Shade()
{
    // Clicks land on the shade itself and not on its children; the holes are only painted, so the
    // controls under them get no clicks while the tour runs.
    setInterceptsMouseClicks (true, false);
}

void Tour::Shade::paint (juce::Graphics& g)
{
    juce::Path dimmed;
    dimmed.addRectangle (getLocalBounds());
    dimmed.addPath (holes);
    // Even-odd filling cuts each hole out of the window rectangle. Overlapping holes would fill
    // again where they cross, which is why holesFor merges them first.
    dimmed.setUsingNonZeroWinding (false);
    g.setColour (ColourMaths::withAlphaByte (Palette::ink, shadeAlpha));
    g.fillPath (dimmed);
    if (! holes.isEmpty())
    {
        g.setColour (Palette::accentLight);
        g.strokePath (holes, juce::PathStrokeType (2.0f));
    }
}

//==============================================================================
Tour::Card::Card (Tour& owner) : tour (owner)
{
    titleLabel.setFont (juce::FontOptions().withPointHeight (17.0f).withStyle ("Bold"));
    textLabel.setFont (juce::FontOptions().withPointHeight (13.0f).withStyle ("Regular"));
    textLabel.setJustificationType (juce::Justification::topLeft);
    textLabel.setMinimumHorizontalScale (1.0f);
    textLabel.setColour (juce::Label::textColourId, Palette::textMuted);
    counterLabel.setFont (juce::FontOptions().withPointHeight (12.5f).withStyle ("Regular"));
    counterLabel.setJustificationType (juce::Justification::centredRight);
    counterLabel.setColour (juce::Label::textColourId, Palette::textMuted);
    closeButton.icon = (int) Icon::close;
    closeButton.setTooltip ("End tour");
    backButton.getProperties().set (StyleProperty::buttonStyle(), (int) ButtonStyle::secondary);
    nextButton.getProperties().set (StyleProperty::buttonStyle(), (int) ButtonStyle::primary);

    // Next on the last step finishes the tour as completed; End tour and the close button both
    // abort it.
    nextButton.onClick = [this]
    { later (&Tour::next); };
    backButton.onClick = [this]
    { later (&Tour::back); };
    endButton.onClick = [this]
    { later (&Tour::quit); };
    closeButton.onClick = [this]
    { later (&Tour::quit); };

    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel, &textLabel, &counterLabel, &closeButton,
                                                                 &endButton, &backButton, &nextButton })
        addAndMakeVisible (*child);
    // The card answers the keys, not the button clicked last.
    actOnMouseOnlyWithin (*this);
    setWantsKeyboardFocus (true);
}

void Tour::Card::later (void (*action) (Tour&))
{
    // The weak reference is checked when the message runs: if the card, and with it the tour that
    // owns it, has been destroyed meanwhile, the action is dropped.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<Card> (this), action]
                                     {
                                         if (auto* card = weak.get())
                                             action (card->tour); });
}

bool Tour::Card::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    if (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown())
        return false;

    const auto code = key.getKeyCode();
    if (code == juce::KeyPress::escapeKey)
    {
        later (&Tour::quit);
        return true;
    }
    if (code == juce::KeyPress::returnKey || code == juce::KeyPress::rightKey)
    {
        later (&Tour::next);
        return true;
    }
    if (code == juce::KeyPress::leftKey)
    {
        // Back, and with it the left arrow, is off on the first step.
        for (auto* c = static_cast<juce::Component*> (&backButton); c != nullptr; c = c->getParentComponent())
            if (! c->isEnabled())
                return false;
        later (&Tour::back);
        return true;
    }
    return false;
}

void Tour::Card::resized()
{
    GlassPanel::resized();

    // a and b are the inner width and height the content uses, never below zero; for a card 480
    // wide, a = max (400, 40) - 40 = 360.
    const auto a = juce::jmax (getWidth() - 80, 40) - 40;
    const auto b = juce::jmax (getHeight() - 80, 40) - 40;
    constexpr int origin = 60;
    constexpr int closeSize = 26;
    constexpr int counterWidth = 56;

    closeButton.setBounds (origin + a - closeSize, origin, closeSize, closeSize);
    counterLabel.setBounds (origin + a - closeSize - counterWidth, origin, counterWidth, closeSize);
    titleLabel.setBounds (origin, origin, a - closeSize - counterWidth, closeSize);

    const auto rowY = origin + b - buttonHeight;
    // The button row fills from the right: Next first, then Back 8 px to its left, then End tour
    // from the left edge in whatever room remains, each width capped so nothing runs past the
    // card.
    const auto nextWidth = juce::jmin (preferredWidth (nextButton), a);
    nextButton.setBounds (origin + a - nextWidth, rowY, nextWidth, buttonHeight);
    auto left = juce::jmax (0, a - nextWidth - 8);
    const auto backWidth = juce::jmin (preferredWidth (backButton), left);
    backButton.setBounds (origin + left - backWidth, rowY, backWidth, buttonHeight);
    left = juce::jmax (0, left - backWidth);
    endButton.setBounds (origin, rowY, juce::jmin (preferredWidth (endButton), left), buttonHeight);

    // The text fills the space between the title row and the button row, down to zero height on a
    // very small card.
    textLabel.setBounds (origin, 92, a, juce::jmax (0, b - closeSize - buttonHeight - 8 - 6));
}

//==============================================================================
Tour::Tour (juce::Component& hostComponent, std::vector<Step> tourSteps)
    : host (hostComponent),
      steps (std::move (tourSteps)),
      shade (std::make_unique<Shade>()),
      card (std::make_unique<Card> (*this))
{
    // Only the shade starts visible; the card stays hidden until goTo (0) shows it, so a tour with
    // no steps never shows the card and never lays out the shade.
    shade->setVisible (true);
    host.addChildComponent (*shade);
    host.addChildComponent (*card);
    // Sent once the card has a parent, so that it and its buttons pick up the look and feel they
    // now inherit before measuring text.
    card->sendLookAndFeelChange();
    goTo (0);
    startTimer (layoutIntervalMs);
}

Tour::~Tour()
{
    // The timer stops first so no layout runs during teardown; both components leave the host
    // before they are destroyed.
    stopTimer();
    host.removeChildComponent (card.get());
    host.removeChildComponent (shade.get());
    card.reset();
    shade.reset();
}

void Tour::goTo (int k)
{
    // Also does nothing after finish, so a late step change cannot bring an ended tour back.
    if (k < 0 || finished || k >= getNumSteps())
        return;

    index = k;
    const auto& step = steps[(std::size_t) k];
    // The action runs before the card is filled and may end the tour, in which case nothing more
    // is shown.
    if (step.action)
        step.action();
    if (finished)
        return;

    card->titleLabel.setText (step.title, juce::dontSendNotification);
    card->textLabel.setText (step.text, juce::dontSendNotification);
    card->counterLabel.setText (juce::String (k + 1) + " / " + juce::String (getNumSteps()), juce::dontSendNotification);
    card->backButton.setEnabled (k > 0);
    const juce::String forward = k == getNumSteps() - 1 ? "Finish" : "Next";
    if (card->nextButton.getButtonText() != forward)
    {
        card->nextButton.setButtonText (forward);
        card->nextButton.repaint();
    }
    // Laid out again here because the Next button's width follows its text.
    card->resized();
    shade->toFront (false);
    card->toFront (false);
    card->setVisible (true);
    layout();
    // Focus is taken only when the card is actually on screen, so its keys work without a click
    // first.
    if (card->isShowing())
        card->grabKeyboardFocus();
}

void Tour::timerCallback()
{
    layout();
}

std::vector<juce::Rectangle<int>> Tour::holesFor (const juce::RectangleList<int>& areas)
{
    std::vector<juce::Rectangle<int>> grown;
    for (const auto& area : areas)
    {
        // Growing by 6 px on each side: a 100 by 20 area gives a 112 by 32 hole that starts 6 px
        // up and to the left.
        const auto r = area.expanded (holeGrowth);
        grown.push_back ({ r.getX(), r.getY(), juce::jmax (0, r.getWidth()), juce::jmax (0, r.getHeight()) });
    }

    // Holes whose outlines overlap become one, so no outline crosses another hole.
    for (bool merged = true; merged;)
    {
        merged = false;
        for (std::size_t i = 0; i < grown.size() && ! merged; ++i)
            for (std::size_t j = i + 1; j < grown.size() && ! merged; ++j)
                if (! grown[i].isEmpty() && ! grown[j].isEmpty() && grown[i].intersects (grown[j]))
                {
                    grown[i] = grown[i].getUnion (grown[j]);
                    grown.erase (grown.begin() + (std::ptrdiff_t) j);
                    merged = true;
                }
    }
    return grown;
}

juce::Point<int> Tour::cardPosition (int width, int height, const juce::RectangleList<int>& areas)
{
    // The card keeps 12 px from the window's edges and 14 px from the highlight, preferring
    // below it, then above, then to the right, then to the left, then the centre.
    const auto floorHalf = [] (int v)
    { return (int) std::floor (v / 2.0); };
    const auto aw = juce::jmax (0, width - 24);
    const auto ah = juce::jmax (0, height - 24);
    // For an 800 by 600 window the centre is ((776 - 360) / 2 + 12, (576 - 196) / 2 + 12) = (220,
    // 202).
    const juce::Point<int> centre { (aw - cardWidth) / 2 + edgeGap, (ah - cardHeight) / 2 + edgeGap };
    if (areas.isEmpty())
        return centre;

    const auto u = areas.getBounds();
    const auto pw = juce::jmax (u.getWidth(), -28) + 28;
    const auto ph = juce::jmax (u.getHeight(), -28);

    // Worked case, an 800 by 600 window with one area at (100, 100) sized 200 by 50: pw = 228, ph
    // = 50, hx = 100 + 114 - 194 = 20, so x = 20; 100 + 50 + 198 = 348 fits in 576, so the card
    // goes below the area at (20, 164).
    const auto hx = u.getX() + floorHalf (pw) - 194;
    const auto x = hx < edgeGap ? edgeGap : juce::jmin (hx, aw - 348);
    if (u.getY() + ph + 198 <= ah)
        return { x, u.getY() + ph + targetGap };
    if (u.getY() > 221)
        return { x, u.getY() - 210 };

    // The sides are tried only when neither below nor above fits; y then comes from the
    // highlight's top and height, held at least 12 from the top and at most ah - 184.
    const auto sy = u.getY() + floorHalf (ph + 28) - 112;
    const auto y = sy < edgeGap ? edgeGap : juce::jmin (sy, ah - 184);
    if (u.getX() - targetGap + pw + 348 <= aw)
        return { u.getX() - targetGap + pw, y };
    if (u.getX() >= 386)
        return { u.getX() - 374, y };
    return centre;
}

void Tour::layout()
{
    if (finished || index < 0)
        return;

    shade->setBounds (host.getLocalBounds());

    const auto& step = steps[(std::size_t) index];
    // A step without a highlight gets no holes, and the card goes in the centre.
    const auto areas = step.highlight ? step.highlight() : juce::RectangleList<int>();

    // The holes path is rebuilt and the shade repainted only when the areas differ, rectangle by
    // rectangle, from those already shown, so the timer costs little while the targets stand
    // still.
    const auto same = [this, &areas]
    {
        if (areas.getNumRectangles() != shown.getNumRectangles())
            return false;
        for (int i = 0; i < areas.getNumRectangles(); ++i)
            if (areas.getRectangle (i) != shown.getRectangle (i))
                return false;
        return true;
    }();
    if (! same)
    {
        shown = areas;
        shade->holes.clear();
        for (const auto& hole : holesFor (shown))
            shade->holes.addRoundedRectangle (hole.toFloat(), holeCorner);
        shade->repaint();
    }

    const auto at = cardPosition (host.getWidth(), host.getHeight(), shown);
    // cardPosition places the visible card; the component's bounds add the glass margin on every
    // side.
    const juce::Rectangle<int> glass { at.x - GlassPanel::margin, at.y - GlassPanel::margin, cardWidth + 2 * GlassPanel::margin,
                                       cardHeight + 2 * GlassPanel::margin };
    if (card->getBounds() != glass)
        card->setBounds (glass);
}

void Tour::finish (bool completed)
{
    if (finished)
        return;
    // The tour is marked finished before the callback runs, so a callback that re-enters finish or
    // goTo does nothing.
    finished = true;
    stopTimer();
    // The callback deletes the tour, so it runs from a copy.
    const auto callback = completed ? onCompleted : onAborted;
    if (callback)
        callback();
}

void Tour::next (Tour& tour)
{
    if (tour.index + 1 < tour.getNumSteps())
        tour.goTo (tour.index + 1);
    else
        tour.finish (true);
}

void Tour::back (Tour& tour)
{
    if (tour.index > 0)
        tour.goTo (tour.index - 1);
}

void Tour::quit (Tour& tour)
{
    tour.finish (false);
}

//==============================================================================
namespace TourTargets
{
juce::RectangleList<int> boundsOfComponents (juce::Component& ancestor, std::initializer_list<juce::Component*> components)
{
    juce::RectangleList<int> areas;
    for (auto* component : components)
    {
        // Null, hidden and empty components add nothing, so a step can name controls that are not
        // on screen.
        if (component == nullptr || ! visibleUpTo (*component, ancestor) || component->getBounds().isEmpty())
            continue;
        // Areas are kept unmerged so each control gets its own grown hole before holesFor merges
        // the overlaps.
        areas.addWithoutMerging (ancestor.getLocalArea (component, component->getLocalBounds()));
    }
    return areas;
}

juce::Component* findVisibleChildByName (juce::Component& root, const juce::String& name)
{
    for (auto* child : root.getChildren())
    {
        // A hidden child's whole subtree is skipped, even if a visible descendant has the name.
        if (! child->isVisible())
            continue;
        if (child->getName() == name)
            return child;
        if (auto* found = findVisibleChildByName (*child, name))
            return found;
    }
    return nullptr;
}

juce::RectangleList<int> boundsOfNamedChildren (juce::Component& ancestor, juce::Component& root, const juce::StringArray& names)
{
    juce::RectangleList<int> areas;
    for (const auto& name : names)
        if (auto* found = findVisibleChildByName (root, name))
            for (const auto& area : boundsOfComponents (ancestor, { found }))
                areas.addWithoutMerging (area);
    return areas;
}
} // namespace TourTargets
