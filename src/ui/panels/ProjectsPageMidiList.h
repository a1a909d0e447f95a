#pragma once

#include "remote/MidiMap.h"
#include "ui/panels/ProjectsPage.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** Every MIDI binding in one list on the projects page's "MIDI mappings" page: a row per binding
    names the control it drives, the message and what its range means, with an "Edit" link that
    opens MIDI learn on the control and a button that removes the binding.

    The page places the list in its viewport, sets its width and rebuilds it when the MIDI map's
    revision or the search text changes; the list itself never polls. A removal goes to the map
    after the click has returned and shows at the page's next rebuild. Message thread only. */
class ProjectsPage::MidiList final : public juce::Component
{
public:
    static constexpr int rowHeight = 44; // a 40 px band and 4 px below it

    explicit MidiList (ProjectsPage& owner);
    ~MidiList() override;

    /** Replaces every row with the map's bindings in list order, keeping those whose search text
        holds every word of the filter (letter case ignored); the height follows the row count. */
    void rebuild (const juce::String& filter);

    void paint (juce::Graphics& g) override;
    void resized() override;

    struct Row
    {
        MidiMap::Binding binding;
        std::unique_ptr<ProjectsPage::TextLink> editLink;
        std::unique_ptr<IconButton> removeButton;
    };

    [[nodiscard]] const std::vector<Row>& getRows() const noexcept { return rows; }

    /** A binding's second line: its message and what its range means ("CC 7  ·  press at 1–127"). */
    [[nodiscard]] juce::String secondLine (const MidiMap::Binding& binding) const;

private:
    [[nodiscard]] MidiMap& map() const;
    [[nodiscard]] juce::String searchTextOf (const MidiMap::Binding& binding) const;
    void removeRows();

    ProjectsPage& page;
    std::vector<Row> rows;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiList)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiList)
};
