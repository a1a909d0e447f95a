// The MIDI map overlay in the real window: which controls it marks, what a click on it picks and
// what it leaves to the window, what it draws, and that an idle window costs it no painting.

#include "params/KorvalParameters.h"
#include "params/PolledParameter.h"
#include "ui/look/Palette.h"
#include "ui/midi/MidiRig.h"
#include "ui/widgets/MidiTargetMarks.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <tuple>

using miditest::action;
using miditest::LearnRig;
using Type = MidiMap::MessageType;

namespace
{
/** Every marked control the window shows whose own face is what the window finds at its centre
    (JUCE's own search, with the overlay out of the way), in the window's coordinates. */
std::set<juce::Component*> controlsSeenAtTheirCentre (LearnRig& rig)
{
    // The overlay is hidden so that getComponentAt finds the controls beneath it, and it is shown
    // again before returning.
    auto& window = rig.window();
    rig.overlay().setVisible (false);
    std::set<juce::Component*> seen;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& node)
    {
        for (auto* child : node.getChildren())
        {
            // Skipping an invisible child also skips its whole subtree, because walk is not called
            // for it.
            if (! child->isVisible())
                continue;
            if (MidiTargetMarks::read (*child).marked)
            {
                auto* found = window.getComponentAt (rig.centreOf (*child));
                // Climbs from whatever lies at the centre to the nearest marked ancestor, stopping
                // at the window. A marked control counts only when it is what is found there. One
                // covered at its centre, for example by the learn panel, is left out.
                while (found != nullptr && found != &window && ! MidiTargetMarks::read (*found).marked)
                    found = found->getParentComponent();
                if (found == child)
                    seen.insert (child);
            }
            walk (*child);
        }
    };
    walk (window);
    rig.overlay().setVisible (true);
    return seen;
}

using Box = std::tuple<int, int, int, int>;

// A tuple has an ordering, so areas can be stored in a std::set and compared as whole sets.
Box box (juce::Rectangle<int> r)
{
    return { r.getX(), r.getY(), r.getWidth(), r.getHeight() };
}

/** The learn panel's glass body in the window's coordinates. */
juce::Rectangle<int> panelBody (LearnRig& rig)
{
    // The panel's bounds shrunk by GlassPanel::margin on every side.
    return rig.panel().getBounds().reduced (GlassPanel::margin);
}
} // namespace

TEST (MidiOverlay, MarksExactlyTheMarkedControlsThatCanBeSeenAtTheirCentre)
{
    uitest::LookAndFeelScope look;
    LearnRig rig;
    rig.openLearn();

    const auto seen = controlsSeenAtTheirCentre (rig);
    std::set<Box> expected;
    for (auto* control : seen)
        expected.insert (box (rig.window().getLocalArea (control, control->getLocalBounds())));
    std::set<Box> marked;
    for (const auto& mark : rig.overlay().getMarks())
        marked.insert (box (mark.bounds));
    // The set drops duplicates, so equal sizes mean no two marks share the same bounds.
    EXPECT_EQ (marked.size(), rig.overlay().getMarks().size()) << "one mark per control";
    EXPECT_TRUE (marked == expected) << marked.size() << " marks for " << expected.size() << " controls seen";

    // The header's marked controls, each tape's ARM on the left three faces, and none of the
    // keys of the fourth face whose centre lies under the learn panel.
    for (auto* header : std::initializer_list<juce::Component*> { &rig.window().startAllButton, &rig.window().playStopButton,
                                                                  &rig.window().resetButton, &rig.window().phaseControl.getResetButton() })
        EXPECT_NE (rig.markOf (*header), nullptr) << header->getName();
    for (int tape = 0; tape < 3; ++tape)
        EXPECT_NE (rig.markOf (rig.armKey (tape)), nullptr) << "tape " << tape;
    // The count proves that the fourth face really has marked keys under the body; without it, a
    // zero would pass the loop's checks without testing anything.
    int covered = 0;
    for (auto* child : rig.faces[3]->getChildren())
        if (MidiTargetMarks::read (*child).marked && child->isVisible() && panelBody (rig).contains (rig.centreOf (*child)))
        {
            ++covered;
            EXPECT_EQ (rig.markOf (*child), nullptr) << child->getName();
        }
    EXPECT_GT (covered, 0) << "the fourth face reaches under the panel";
    EXPECT_FALSE (rig.overlay().getMarks().empty());
}

TEST (MidiOverlay, AControlCoveredAtItsCentreIsPickedWhereItShowsAndOtherClicksPassThrough)
{
    uitest::LookAndFeelScope look;
    LearnRig rig;
    rig.openLearn();
    auto& window = rig.window();

    // Half of it sticks out left of the learn panel's body; its centre lies under the body.
    juce::TextButton halfCovered ("half covered");
    // Index -1 is used for an action that belongs to no tape.
    markMidiTarget (halfCovered, action ("global.TempoDouble"), -1);
    const auto body = panelBody (rig);
    // Spans from 20 left of the body's edge to 20 right of it, so its centre sits exactly on the
    // body's left edge, which contains() counts as inside; y runs 320 to 344 with its centre at
    // 332.
    halfCovered.setBounds (body.getX() - 20, 320, 40, 24);
    window.addAndMakeVisible (halfCovered);
    // Adding the button put it above the panel and the overlay; the tick raises them over it
    // again.
    rig.tick (zarn::platform::nowMs()); // the panel and the overlay are raised above it again

    EXPECT_EQ (rig.markOf (halfCovered), nullptr);
    // Ten pixels left of the body, on the uncovered half of the button. The control has no mark,
    // yet the overlay still takes the click and picks it there.
    const juce::Point<int> visiblePart { body.getX() - 10, 332 };
    EXPECT_EQ (window.getComponentAt (visiblePart), &rig.overlay()) << "the click goes to the overlay";
    rig.pressOverlay (visiblePart);
    EXPECT_EQ (rig.map().getLearnTarget(), action ("global.TempoDouble"));
    EXPECT_EQ (rig.map().getLearnIndex(), -1);

    // Where nothing marked lies, the window itself takes the click.
    EXPECT_EQ (window.getComponentAt (rig.centreOf (window.addLoopButton)), &window.addLoopButton);
    // 600, 600 is an empty cell of the grid, so the strip under it takes the click.
    EXPECT_EQ (window.getComponentAt (juce::Point<int> { 600, 600 }), &window.loopStrip) << "an empty cell";
    window.removeChildComponent (&halfCovered);
}

TEST (MidiOverlay, UnderTheSettingsLayerAMarkedSwitchIsPickedAndTheHostHearsNothing)
{
    uitest::LookAndFeelScope look;
    LearnRig rig;
    auto& window = rig.window();

    // The settings panel's Link switch, marked and attached to its host parameter.
    juce::ToggleButton link ("Ableton Link");
    markMidiTarget (link, action ("global.Ableton_Link"), -1);
    PolledButtonAttachment attachment (rig.processor.getParameterState(), KorvalParameters::globalParameterId ("abletonLink"), link);
    link.setBounds (60, 120, 200, 28);
    window.settingsPanel.addAndMakeVisible (link);
    // Records any gesture on the Link parameter, so a click that reached the switch would show up
    // here.
    editortest::GestureLog log (*rig.processor.getParameterState().getParameter (KorvalParameters::globalParameterId ("abletonLink")));

    // The settings are opened before learn, so the overlay has to lie above the scrim.
    window.setSettingsOpen (true);
    rig.openLearn();
    ASSERT_TRUE (window.panelScrim.isVisible());
    ASSERT_NE (rig.markOf (link), nullptr) << "marked under the layer";

    const auto centre = rig.centreOf (link);
    EXPECT_EQ (window.getComponentAt (centre), &rig.overlay());
    rig.pressOverlay (centre);
    EXPECT_EQ (rig.map().getLearnTarget(), action ("global.Ableton_Link"));
    EXPECT_EQ (rig.map().getLearnIndex(), -1);
    EXPECT_TRUE (rig.markOf (link)->selected);
    EXPECT_TRUE (window.settingsOpen) << "the layer did not take the click";
    // The switch stays off and no gesture was logged: the click stopped at the overlay.
    EXPECT_FALSE (link.getToggleState());
    EXPECT_TRUE (log.events.empty());
    window.settingsPanel.removeChildComponent (&link);
}

TEST (MidiOverlay, AMappedControlPickedIsSelectedWithItsBadgeAndLearnsNothing)
{
    uitest::LookAndFeelScope look;
    LearnRig rig;
    rig.map().setBinding (miditest::binding ("loop.Arm", 0, Type::controller, 1, 7, 1, 127));
    rig.openLearn();
    int picked = 0;
    // Counts the calls to onPicked, to show that one press gives exactly one pick.
    rig.overlay().onPicked = [&]
    { ++picked; };

    rig.pressOverlay (rig.centreOf (rig.armKey (0)));
    EXPECT_EQ (picked, 1);
    EXPECT_EQ (rig.map().getLearnTarget(), action ("loop.Arm"));
    EXPECT_EQ (rig.map().getLearnIndex(), 0);
    // Picking a mapped control sets the target and index but starts no learn, unlike the unmapped
    // key in the learn tests.
    EXPECT_FALSE (rig.map().isLearning());
    const auto* mark = rig.markOf (rig.armKey (0));
    ASSERT_NE (mark, nullptr);
    EXPECT_TRUE (mark->selected);
    EXPECT_EQ (mark->text, "CC 7");
    EXPECT_FALSE (rig.armKey (0).isPressedIn()) << "the key itself did not react";
    EXPECT_EQ (rig.processor.getTapes()[0].audio.state.load(), TapeState::empty);
}

TEST (MidiOverlay, DrawsFillsOutlinesAndTheBadgeOfEachKindOfMark)
{
    uitest::LookAndFeelScope look;
    LearnRig rig;
    rig.map().setBinding (miditest::binding ("loop.Arm", 0, Type::controller, 1, 7, 1, 127));
    rig.openLearn();
    // Tape 1's ARM is picked, so tape 0 is mapped, tape 1 is selected and tape 2 is unmapped, one
    // key of each kind.
    rig.pressOverlay (rig.centreOf (rig.armKey (1)));

    // Snapshot at scale 2, so each logical point covers physical pixels 2x and 2x+1; r, taken in
    // window coordinates, is used as the overlay's.
    const auto image = rig.overlay().createComponentSnapshot (rig.overlay().getLocalBounds(), true, 2.0f);
    const auto pixel = [&] (int physicalX, int physicalY)
    { return image.getPixelAt (physicalX, physicalY); };

    struct Kind
    {
        const char* name;
        int tape;
        int fillAlpha;
        int outlineAlpha;
        int outlineOutside; // physical pixels of the outline beyond the fill
    };
    const Kind kinds[] = {
        { "mapped", 0, 0x29, 166, 1 },
        { "selected", 1, 0x4c, 255, 2 },
        { "unmapped", 2, 0x0f, 166, 1 },
    };
    for (const auto& k : kinds)
    {
        const auto r = rig.window().getLocalArea (&rig.armKey (k.tape), rig.armKey (k.tape).getLocalBounds());
        const auto fill = pixel (2 * r.getCentreX(), 2 * r.getCentreY());
        EXPECT_EQ (fill.getAlpha(), k.fillAlpha) << k.name;
        EXPECT_NEAR (fill.getRed(), Palette::accent.getRed(), 2) << k.name;
        for (int i = 1; i <= k.outlineOutside; ++i)
            EXPECT_NEAR (pixel (2 * (r.getX() - 2) - i, 2 * r.getCentreY()).getAlpha(), k.outlineAlpha, 3) << k.name << " outline";
        EXPECT_EQ (pixel (2 * (r.getX() - 2) - k.outlineOutside - 1, 2 * r.getCentreY()).getAlpha(), 0) << k.name << " nothing beyond";
    }

    // The badge: opaque accent centred over the mapped mark's top edge, 14 high from 9 above it,
    // with white text in it.
    const auto r = rig.window().getLocalArea (&rig.armKey (0), rig.armKey (0).getLocalBounds()).expanded (2);
    juce::Rectangle<int> badge;
    bool whiteText = false;
    // Searches physical pixels from 14 above to 10 below r's top, and 20 logical pixels past each
    // side.
    for (int y = 2 * (r.getY() - 14); y < 2 * (r.getY() + 10); ++y)
        for (int x = 2 * (r.getX() - 20); x < 2 * (r.getRight() + 20); ++x)
        {
            const auto c = pixel (x, y);
            // Opaque accent pixels grow the badge's bounding box one pixel at a time.
            if (c.getAlpha() == 255 && std::abs (c.getRed() - Palette::accent.getRed()) < 3 && std::abs (c.getBlue() - Palette::accent.getBlue()) < 3)
                badge = badge.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : badge.getUnion ({ x, y, 1, 1 });
            whiteText = whiteText || (c.getAlpha() == 255 && c.getRed() > 240 && c.getGreen() > 240 && c.getBlue() > 240);
        }
    EXPECT_NEAR (badge.getCentreX(), 2 * r.getCentreX(), 2);
    // The badge runs from 9 above r's top to 5 below it, 14 logical pixels high.
    EXPECT_NEAR (badge.getY(), 2 * (r.getY() - 9), 1);
    EXPECT_NEAR (badge.getBottom(), 2 * (r.getY() + 5), 1);
    const auto textWidth = juce::GlyphArrangement::getStringWidth (juce::Font (juce::FontOptions (9.5f).withStyle ("Bold")), "CC 7");
    // Its width is the width of the label's text plus 10 logical pixels, doubled for the scale,
    // within 3 physical pixels.
    EXPECT_NEAR (badge.getWidth(), 2.0f * (textWidth + 10.0f), 3.0f);
    EXPECT_TRUE (whiteText);
}

TEST (MidiOverlay, AnIdleWindowNeverRepaintsTheOverlay)
{
    uitest::LookAndFeelScope look;
    LearnRig rig;
    rig.openLearn();
    auto& repaints = uitest::countRepaints (rig.overlay());

    // Ten ticks with nothing changed must not repaint the overlay even once.
    for (int i = 0; i < 10; ++i)
        rig.tick (zarn::platform::nowMs());
    EXPECT_EQ (repaints.count, 0);

    rig.map().setBinding (miditest::binding ("loop.Arm", 2, Type::note, 1, 36, 1, 127));
    rig.tick (zarn::platform::nowMs());
    // A single new binding repaints it exactly once, at the next tick.
    EXPECT_EQ (repaints.count, 1) << "a new binding shows at the next tick";
}

TEST (MidiOverlay, APickRepaintsOnlyTheMarksItChanges)
{
    uitest::LookAndFeelScope look;
    LearnRig rig;
    rig.map().setBinding (miditest::binding ("loop.Arm", 1, Type::controller, 1, 7, 1, 127));
    rig.openLearn();
    // The first pick happens before counting starts, so only the second pick's repaints are
    // counted.
    rig.pressOverlay (rig.centreOf (rig.armKey (0)));
    auto& repaints = uitest::countRepaints (rig.overlay());
    const auto snapshot = [&rig]
    { return rig.overlay().createComponentSnapshot (rig.overlay().getLocalBounds(), true, 1.0f); };

    // The pick moves from tape 0's key to tape 1's, which carries a badge: both marks change.
    const auto before = snapshot();
    rig.pressOverlay (rig.centreOf (rig.armKey (1)));
    const auto after = snapshot();
    EXPECT_EQ (repaints.wholeRepaints, 0);
    // Whatever is repainted has to lie within the drawn areas of the two marks that changed.
    const auto marks = rig.markOf (rig.armKey (0))->drawnArea().getUnion (rig.markOf (rig.armKey (1))->drawnArea());
    EXPECT_TRUE (marks.contains (repaints.areas.getBounds())) << repaints.areas.getBounds().toString();
    int altered = 0;
    // At scale 1 the snapshot's pixels use the overlay's own coordinates, so each changed pixel
    // can be checked against the repainted areas.
    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x)
            if (before.getPixelAt (x, y) != after.getPixelAt (x, y))
            {
                ++altered;
                EXPECT_TRUE (repaints.areas.containsPoint (x, y)) << x << ", " << y;
            }
    // Guards against a pick that changed nothing, which would pass the loop above trivially.
    EXPECT_GT (altered, 0);
}

TEST (MidiOverlay, ATapeMovedToAnotherCellShowsTheBindingOfItsNewNumber)
{
    uitest::LookAndFeelScope look;
    LearnRig rig;
    rig.map().setBinding (miditest::binding ("loop.Arm", 1, Type::controller, 1, 9, 1, 127));
    rig.openLearn();
    ASSERT_EQ (rig.markOf (rig.armKey (1))->text, "CC 9");
    ASSERT_EQ (rig.markOf (rig.armKey (0))->text, "");

    auto& grid = rig.processor.getModel().grid;
    // The swap changes no count of its own, so changeCount is raised by hand for the tick to see
    // the grid as changed.
    std::swap (grid.cell (0, 0), grid.cell (0, 1)); // tape 1 first, then tape 0
    ++grid.changeCount;
    rig.tick (zarn::platform::nowMs());
    // The first face's key now shows the binding for tape index 1: marks follow the tape's number,
    // not the cell it sits in.
    EXPECT_EQ (rig.markOf (rig.armKey (0))->text, "CC 9");
    EXPECT_EQ (rig.markOf (rig.armKey (1))->text, "");

    rig.pressOverlay (rig.centreOf (rig.armKey (0)));
    EXPECT_EQ (rig.map().getLearnIndex(), 1) << "picked by its number on the grid";
}
