#pragma once

#include "ui/look/GlassPanel.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** The guided tour: for each step a shade dims the window except for holes around the controls
    the step talks about, and a card beside them shows the step's title, text and counter with
    buttons to go back, go on or end. Steps may open what they show. Card buttons and keys act
    on a later message, so no step changes inside a click or key handler. Message thread only. */
class Tour final : private juce::Timer
{
public:
    static constexpr int cardWidth = 360; // the visible card; its glass adds the margin
    static constexpr int cardHeight = 196;
    static constexpr int layoutIntervalMs = 33;

    struct Step
    {
        juce::String title;
        juce::String text;
        std::function<void()> action;                        // run on entering the step; may be empty
        std::function<juce::RectangleList<int>()> highlight; // areas in the host's coordinates; may be empty
    };

    /** The dim layer: it takes every click that lands on it, holes included. */
    class Shade final : public juce::Component
    {
    public:
        Shade();
        void paint (juce::Graphics& g) override;
        juce::Path holes;
    };

    class Card final : public GlassPanel
    {
    public:
        explicit Card (Tour& owner);

        /** Runs the action with the card's tour on a later message, unless the card is gone. */
        void later (void (*action) (Tour&));

        bool keyPressed (const juce::KeyPress& key) override;
        void resized() override;

        Tour& tour;
        juce::Label titleLabel;
        juce::Label textLabel;
        juce::Label counterLabel;
        IconButton closeButton { "Close" };
        juce::TextButton endButton { "End tour" };
        juce::TextButton backButton { "Back" };
        juce::TextButton nextButton { "Next" };

    private:
        JUCE_DECLARE_WEAK_REFERENCEABLE (Card)
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Card)
    };

    /** Puts the shade and the card on the host and shows the first step. */
    Tour (juce::Component& host, std::vector<Step> steps);
    ~Tour() override;

    std::function<void()> onCompleted;
    std::function<void()> onAborted;

    /** Shows step k; nothing when there is none or the tour has finished. */
    void goTo (int k);
    /** Places the holes and the card for the current step's targets as they are now. */
    void layout();
    /** Ends the tour once: completed after the last step, else aborted. */
    void finish (bool completed);

    static void next (Tour& tour);
    static void back (Tour& tour);
    static void quit (Tour& tour);

    /** The outlines of the given areas grown by 6 px, overlapping ones merged into their
        bounding box. */
    [[nodiscard]] static std::vector<juce::Rectangle<int>> holesFor (const juce::RectangleList<int>& areas);
    /** The card's visible top-left in a window of the given size, for the given highlight. */
    [[nodiscard]] static juce::Point<int> cardPosition (int width, int height, const juce::RectangleList<int>& areas);

    [[nodiscard]] int getIndex() const noexcept { return index; }
    [[nodiscard]] int getNumSteps() const noexcept { return (int) steps.size(); }
    [[nodiscard]] Shade& getShade() noexcept { return *shade; }
    [[nodiscard]] Card& getCard() noexcept { return *card; }
    [[nodiscard]] const juce::RectangleList<int>& getShown() const noexcept { return shown; }

private:
    void timerCallback() override;

    juce::Component& host;
    std::vector<Step> steps;
    int index = -1;
    juce::RectangleList<int> shown;
    std::unique_ptr<Shade> shade;
    std::unique_ptr<Card> card;
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Tour)
};

/** Where the tour's highlights come from, in the coordinates of an ancestor: an area counts only
    when its component and every parent up to that ancestor are visible and it is not empty. */
namespace TourTargets
{
[[nodiscard]] juce::RectangleList<int> boundsOfComponents (juce::Component& ancestor,
                                                           std::initializer_list<juce::Component*> components);
/** The first visible descendant with that name, depth first in child order; hidden subtrees
    are skipped. */
[[nodiscard]] juce::Component* findVisibleChildByName (juce::Component& root, const juce::String& name);
[[nodiscard]] juce::RectangleList<int> boundsOfNamedChildren (juce::Component& ancestor, juce::Component& root,
                                                              const juce::StringArray& names);
} // namespace TourTargets
