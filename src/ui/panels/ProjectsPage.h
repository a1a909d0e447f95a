#pragma once

#include "ui/look/SectionHeadings.h"
#include "ui/widgets/ColourSwatches.h"
#include "ui/widgets/FineSlider.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/PolledText.h"
#include "ui/widgets/SegmentedSelector.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KorvalAudioProcessor;

/** The settings panel's "Projects" tab: one component that shows one of five pages. Page 0
    names the project, starts a new one and leads to the groups and the MIDI mappings; pages 1
    and 2 list the tape groups and edit one of them; page 3 lists the MIDI mappings; page 4 would
    list saved projects, which the host's own project keeps instead, so nothing leads there.

    It polls the processor through rebuildRows (the window's 33 ms tick, also while the panel is
    hidden) and rebuilds a page only when a fingerprint of what it shows changed. Whatever needs
    the window (a confirmation, the tape picker, MIDI learn, the tour) it asks for through its
    callbacks; a callback that is not set never fails: a prompt is skipped and its action runs at
    once. Message thread only. */
class ProjectsPage final : public juce::Component
{
public:
    /** A full-width row that leads somewhere: a colour dot, a title, a detail at the right and a
        chevron. Its component name is its title, by which the guided tour finds it. */
    class NavRow final : public juce::Button
    {
    public:
        explicit NavRow (const juce::String& rowTitle);

        juce::String title;
        juce::String detail;     // drawn at the right; empty for none
        juce::uint32 colour = 0; // ARGB of the dot; 0 for none

    protected:
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    };

    /** A link drawn as text alone. Its text is the button text. */
    class TextLink final : public juce::Button
    {
    public:
        explicit TextLink (const juce::String& linkText);

        juce::Justification justification { juce::Justification::centredLeft };

    protected:
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    };

    /** The MIDI mapping list of page 3, defined with the MIDI learn views. */
    class MidiList;

    enum Page : int
    {
        managePage = 0,
        groupsPage = 1,
        groupEditorPage = 2,
        mappingsPage = 3,
        openProjectPage = 4
    };

    explicit ProjectsPage (KorvalAudioProcessor& processor);
    ~ProjectsPage() override;

    //==============================================================================
    std::function<void (int group)> onGroupTapesRequested;
    std::function<void (const juce::String& title, const juce::String& message, const juce::String& acceptText,
                        std::function<void()> onAccept, bool destructive)>
        onConfirmRequested;
    /** A prompt with two actions; held for the owner, no control of this page asks for it. */
    std::function<void (const juce::String& title, const juce::String& message, const juce::String& firstText,
                        std::function<void()> first, const juce::String& secondText, std::function<void()> second)>
        onChoiceRequested;
    /** Opens MIDI learn on a mapping; the mapping list asks for it. */
    std::function<void (int target, int slot)> onMappingEditRequested;
    std::function<void()> onTourRequested;
    /** The page's content height may have changed. */
    std::function<void()> onLayoutChanged;

    //==============================================================================
    /** Makes a page current, rebuilds it and tells the owner its height may have changed. */
    void showPage (int page);

    /** The refresh: the project's title, the rows' counts, and a rebuild of the current page
        when what it shows changed (back to the group list when the edited group is gone). */
    void rebuildRows();

    /** The height the current page needs; 0 for the pages that take the visible height and
        scroll inside (3 and 4). */
    [[nodiscard]] int contentHeight() const;

    [[nodiscard]] int getCurrentPage() const noexcept { return currentPage; }
    [[nodiscard]] int getSelectedGroup() const noexcept { return selectedGroup; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    //==============================================================================
    /** Starts or ends the project name's editing (the rename button's toggle shows it). */
    void setNameEditing (bool editing);

    /** Takes the edited name as the project's title, cleaned to a legal file name of at most 64
        characters; a name that cleans to nothing is refused with a prompt. The field then shows
        the title in force. */
    void commitRename();

    /** Asks the owner to show an error with an "OK" button. */
    void showError (const juce::String& title, const juce::Result& result);

    /** The "New project" row: asks first when there are unsaved changes. */
    void newProjectClicked();

    /** Replaces the project with an empty one: every tape cleared, the tempo unset, untitled,
        nothing unsaved. */
    void startNewProject();

    //==============================================================================
    // What the page holds, in the order it is built. Public for the settings panel, the tour
    // and tests; nothing outside the page changes it.
    static constexpr int maxNameLength = 64;

    KorvalAudioProcessor& processor;

    IconButton renameButton { "Rename" };
    juce::TextEditor nameField;
    NavRow newProjectRow { "New project" };
    NavRow saveRow { "Save project" };
    NavRow saveAsRow { "Save project as" };
    NavRow openRow { "Open project" };
    NavRow foldersRow { "Projects folder" };
    NavRow groupsRow { "Groups" };
    NavRow mappingsRow { "MIDI mappings" };
    juce::Label noteLabel;
    TextLink tourLink { "Take a tour" };

    juce::Viewport openProjectView;
    juce::Component openProjectList;
    juce::Label openProjectEmpty;

    TextLink backLink { {} };
    juce::Label titleLabel;

    // The groups pages.
    std::vector<std::unique_ptr<NavRow>> groupRows;
    juce::TextButton newGroupButton { "+ New group" };
    juce::Label noGroupsLabel;
    std::array<juce::Label, 9> fieldLabels;
    juce::TextEditor groupNameField;
    ColourSwatches swatches;
    juce::Label tapesSummary;
    juce::TextButton chooseTapesButton { "Choose tapes" };
    SegmentedSelector outputSelector;
    SegmentedSelector stopSelector { { "at the press", "on the bar" } };
    SegmentedSelector thenSelector { { "play", "keep overdubbing" } };
    SegmentedSelector mergeSelector { { "repeat to fill", "once" } };
    juce::ToggleButton overrideToggle { "Override global" };
    FineSlider thresholdSlider;
    juce::TextButton clearButton { "Clear" };
    juce::TextButton reverseButton { "Reverse" };
    juce::TextButton muteButton { "Mute" };
    juce::TextButton deleteButton { "Delete group" };

    // The MIDI mappings page.
    juce::Viewport mappingView;
    std::unique_ptr<MidiList> mappingList; // shown in mappingView
    juce::Label noMappingsLabel;
    juce::TextEditor mappingSearch;

private:
    // Groups pages (ProjectsPageGroups.cpp).
    void buildGroupControls();
    void showGroupControls();
    void rebuildGroupList();
    void rebuildGroupEditor();
    void layoutGroupList (int width, int height);
    void layoutGroupEditor (int width, int height);
    void addGroup();
    void commitGroupName();
    void restoreGroupName();
    void pickGroupColour (int colour);
    void writeActionChoices();
    void toggleThresholdOverride();
    void confirmGroupClear();
    void confirmGroupDelete();
    [[nodiscard]] std::vector<juce::Component*> groupEditorControls();
    [[nodiscard]] float globalThresholdDb() const;

    // The MIDI mappings page.
    void rebuildMappings();
    [[nodiscard]] int bindingCount() const;

    void layoutManagePage (int width, int height);
    void layoutHeader (int width);
    /** Shows the current page's section headings at their places. The page paints them itself,
        between its children, so a change of page or of their places repaints their rows. */
    void showHeadings();
    void confirmOrRun (const juce::String& title, const juce::String& message, const juce::String& acceptText,
                       std::function<void()> action);
    [[nodiscard]] std::uint32_t computeFingerprint() const;
    [[nodiscard]] std::optional<int> groupNamed (const juce::String& name) const;
    /** An answer to a question about a group: acts on the group that has the name when the
        answer comes, or on none. */
    [[nodiscard]] std::function<void()> actOnGroupNamed (const juce::String& name, std::function<void (ProjectsPage&, int)> act);

    /** A layout's way down a page: each step takes what it wants, or what is left. */
    struct Cursor
    {
        int y = 0;
        int bottom = 0;

        int take (int wanted) noexcept
        {
            const auto taken = juce::jlimit (0, juce::jmax (0, bottom - y), wanted);
            y += taken;
            return taken;
        }

        /** The band of the page taken by a row at x, as wide as given. */
        juce::Rectangle<int> band (int x, int width, int wanted) noexcept
        {
            const auto top = y;
            return { x, top, width, take (wanted) };
        }
    };

    int currentPage = managePage;
    int selectedGroup = -1;
    std::optional<std::uint32_t> shownFingerprint; // none forces the next refresh to rebuild
    bool nameEdited = false;
    bool thresholdHeld = false; // a drag of the group's threshold slider is under way
    juce::String nameAtEditStart;
    juce::String shownTitle;
    PolledText shownGroupName; // the selected group's name as the rebuild last showed it
    juce::Rectangle<int> manageHeading, mappingsHeading, actionHeading;
    SectionHeadings headings { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProjectsPage)
};
