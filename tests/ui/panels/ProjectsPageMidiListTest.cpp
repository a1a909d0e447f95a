// The projects page's MIDI mapping list over a prepared processor: the order and texts of its
// rows, where their links sit, the search filter, the Edit link and the posted removal.

#include "ui/panels/ProjectsPageMidiList.h"
#include "remote/MidiActions.h"
#include "ui/shell/EditorRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using Type = MidiMap::MessageType;

namespace
{
// Turns an action id into the target number stored in bindings; the tests build their expected
// rows through it, so they do not depend on what number each action gets.
int action (const char* id)
{
    return zarn::findMidiAction (id);
}

class MappingList : public uitest::WithLook
{
protected:
    // The height starts at 0 and is set by each rebuild from the row count, 44 px per row; only
    // the width is fixed here, at 400.
    MappingList() { list->setSize (width, 0); }

    MidiMap& map() { return rig.processor.getMidiMap(); }

    // The fields are the action's target, its index (-1 for the global actions used here), the
    // message type, channel, number, and the low and high ends of the range.
    void bind (const char* id, int index, Type type, int channel, int number, float low, float high)
    {
        map().setBinding ({ action (id), index, type, channel, number, low, high });
    }

    /** The rows' (target, index) in display order. */
    std::vector<std::pair<int, int>> shown() const
    {
        std::vector<std::pair<int, int>> result;
        for (const auto& row : list->getRows())
            result.emplace_back (row.binding.target, row.binding.index);
        return result;
    }

    static constexpr int width = 400;
    editortest::ProcessorRig rig;
    ProjectsPage page { rig.processor };
    // Held by pointer so that the last test can destroy the list while a removal it posted is
    // still waiting to run.
    std::unique_ptr<ProjectsPage::MidiList> list = std::make_unique<ProjectsPage::MidiList> (page);
};

const juce::String dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
} // namespace

// Bound out of order on purpose: the two index -1 bindings must come first, then index 0, then
// index 1, so the order checked below is not the order of the bind calls.
TEST_F (MappingList, ListsGlobalsFirstThenByIndexWithWhatEachRangeMeans)
{
    // An empty map gives no rows and a height of 0.
    list->rebuild ({});
    EXPECT_TRUE (list->getRows().empty());
    EXPECT_EQ (list->getHeight(), 0);

    bind ("group.Mute", 0, Type::controller, 1, 20, 0.0f, 1.0f);
    bind ("loop.Reverse", 1, Type::note, 2, 61, 1.0f, 1.0f);
    bind ("loop.Feedback", 0, Type::controller, 1, 21, 0.0f, 1.0f);
    bind ("global.PlayStop", -1, Type::controller, 1, 22, 1.0f, 0.0f);
    bind ("loop.Arm", 0, Type::controller, 1, 7, 1.0f, 127.0f);
    bind ("global.Tempo", -1, Type::controller, 3, 23, 60.0f, 180.5f);
    list->rebuild ({});

    const std::vector<std::pair<int, int>> order { { action ("global.PlayStop"), -1 }, { action ("global.Tempo"), -1 }, { action ("loop.Arm"), 0 }, { action ("loop.Feedback"), 0 }, { action ("group.Mute"), 0 }, { action ("loop.Reverse"), 1 } };
    EXPECT_EQ (shown(), order);
    // Six rows at 44 px each gives 264.
    EXPECT_EQ (list->getHeight(), 6 * 44);
    EXPECT_EQ (list->getWidth(), width);

    // The channel shows only when it is not 1 (ch3, ch2). Both controller bindings with a range of
    // 0 to 1 keep those ends, but read "off to on" for group.Mute and "0 to 1" for loop.Feedback.
    // The note with low and high both 1 reads "on to off".
    const std::vector<juce::String> lines { "CC 22" + dot + "on to off", "CC 23 ch3" + dot + "60 to 180.5",
                                            "CC 7" + dot + "press at 1" + juce::String::fromUTF8 ("\xe2\x80\x93") + "127",
                                            "CC 21" + dot + "0 to 1", "CC 20" + dot + "off to on", "N 61 ch2" + dot + "on to off" };
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ (list->secondLine (list->getRows()[i].binding), lines[i]) << "row " << i;
}

TEST_F (MappingList, PutsEachRowsEditAndRemoveAtTheRightEnd)
{
    for (int number = 0; number < 3; ++number)
        bind ("loop.Arm", number, Type::controller, 1, number, 1.0f, 127.0f);
    list->rebuild ({});
    ASSERT_EQ (list->getRows().size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        const auto& row = list->getRows()[(std::size_t) i];
        // At width 400, the edit link sits at x 328 and the remove button at x 370. Both are 8 px
        // below their row's top, so for row 2 (top 88) they sit at y 96.
        EXPECT_EQ (row.editLink->getBounds(), juce::Rectangle<int> (width - 72, 8 + 44 * i, 36, 24)) << "row " << i;
        EXPECT_EQ (row.removeButton->getBounds(), juce::Rectangle<int> (width - 30, 8 + 44 * i, 24, 24)) << "row " << i;
        EXPECT_EQ (row.editLink->getButtonText(), "Edit");
        EXPECT_EQ (row.removeButton->getName(), "Remove mapping");
        EXPECT_EQ (row.removeButton->getTooltip(), "Remove this mapping");
        EXPECT_EQ (row.editLink->getParentComponent(), list.get());
    }

    // Narrower than both slots: each control is centred in what is left of its slot.
    list->setSize (40, list->getHeight());
    const auto& first = list->getRows().front();
    EXPECT_EQ (first.removeButton->getBounds(), juce::Rectangle<int> (10, 8, 24, 24));
    EXPECT_EQ (first.editLink->getWidth(), 0);
}

TEST_F (MappingList, TheFilterNeedsEveryWordInAnyCaseAndOrder)
{
    bind ("loop.Arm", 0, Type::controller, 1, 7, 1.0f, 127.0f);
    bind ("loop.Clear", 0, Type::note, 2, 60, 1.0f, 127.0f);
    bind ("global.PlayStop", -1, Type::controller, 1, 8, 0.0f, 1.0f);

    struct Case
    {
        const char* filter;
        std::vector<std::pair<int, int>> rows;
    };
    const auto arm = std::pair { action ("loop.Arm"), 0 };
    const auto clear = std::pair { action ("loop.Clear"), 0 };
    const auto play = std::pair { action ("global.PlayStop"), -1 };
    const std::vector<Case> cases {
        { "", { play, arm, clear } },
        { "ch", { play, arm, clear } }, // every search text holds "ch"
        { "arm", { arm } },             // the target's name
        { "ARM  cc", { arm } },         // case and runs of spaces ignored
        { "cc 7", { arm } },            // the message, word by word
        { "note 60", { clear } },       // the kind and number
        { "ch2", { clear } },           // the channel, written both ways
        { "ch1 clear", {} },            // every word must hold
        { "60 clear note", { clear } }, // in any order
    };
    // Each case rebuilds from scratch with its own filter, so no filter carries over; an empty
    // match leaves a height of 0.
    for (const auto& c : cases)
    {
        list->rebuild (c.filter);
        EXPECT_EQ (shown(), c.rows) << "filter \"" << c.filter << "\"";
        EXPECT_EQ (list->getHeight(), 44 * (int) c.rows.size());
    }
}

TEST_F (MappingList, EditAsksThePageToOpenLearnOnTheRowsControl)
{
    bind ("loop.Clear", 2, Type::controller, 1, 12, 1.0f, 127.0f);
    list->rebuild ({});
    ASSERT_EQ (list->getRows().size(), 1u);
    auto& edit = *list->getRows().front().editLink;
    // With onMappingEditRequested unset, the click and the posted messages must record nothing and
    // must not fail.
    edit.triggerClick(); // no callback: nothing happens
    uitest::dispatchPendingMessages();

    std::vector<std::pair<int, int>> requests;
    // The page receives the binding's target and its index as the slot, here 2.
    page.onMappingEditRequested = [&] (int target, int slot)
    { requests.emplace_back (target, slot); };
    edit.triggerClick();
    uitest::dispatchPendingMessages();
    EXPECT_EQ (requests, (std::vector<std::pair<int, int>> { { action ("loop.Clear"), 2 } }));
}

TEST_F (MappingList, ARemovalLandsWhenThePostedCallRunsAndShowsAtTheNextRebuild)
{
    bind ("loop.Arm", 0, Type::controller, 1, 7, 1.0f, 127.0f);
    bind ("loop.Stop", 0, Type::controller, 1, 9, 1.0f, 127.0f);
    list->rebuild ({});
    ASSERT_EQ (list->getRows().size(), 2u);
    const auto revision = map().getRevision();

    // The front row is loop.Arm. Its removal is posted rather than done inside the click, so both
    // bindings stay until the messages are dispatched.
    list->getRows().front().removeButton->triggerClick();
    EXPECT_EQ (map().getBindings().size(), 2u) << "nothing removed inside the click";
    uitest::dispatchPendingMessages();
    ASSERT_EQ (map().getBindings().size(), 1u);
    EXPECT_EQ (map().getBindings().front().binding.target, action ("loop.Stop"));
    // The map's revision moves on removal, which is how a change can be noticed before the rows
    // are rebuilt.
    EXPECT_NE (map().getRevision(), revision);
    EXPECT_EQ (list->getRows().size(), 2u) << "the rows wait for the page's rebuild";
    list->rebuild ({});
    EXPECT_EQ (list->getRows().size(), 1u);

    // A list gone before its posted removal runs removes nothing.
    list->getRows().front().removeButton->triggerClick();
    // Destroying the list before the dispatch means its posted removal finds no list and leaves
    // the one binding in place.
    list.reset();
    uitest::dispatchPendingMessages();
    EXPECT_EQ (map().getBindings().size(), 1u);
}
