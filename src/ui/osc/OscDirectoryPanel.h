#pragma once

#include "remote/OscAddresses.h"
#include "remote/OscConfig.h"
#include "ui/look/GlassPanel.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/PolledText.h"
#include "ui/widgets/ScrollingContent.h"
#include "ui/widgets/SegmentedSelector.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class KorvalAudioProcessor;

/** The send-back setting of an address pattern in the OSC server's configuration; cleared when
    the pattern has none. Message thread. */
[[nodiscard]] OscFeedbackSetting lookupFeedbackSetting (KorvalAudioProcessor& processor, const char* pattern);

/** The overlay "OSC reference": every OSC address in a list under section headers, the detail
    of the chosen one (its fields, an example message to copy, what is sent back for it), and
    the page where tapes get aliases. It keeps no copy of the server's aliases or send-back
    settings: it reads them on every refresh and changes them only as a whole configuration
    handed to the server.

    Message thread only. Members are public for the window's tests. */
class OscDirectoryPanel final : public GlassPanel,
                                public juce::ListBoxModel
{
public:
    /** A row of the list: a section header (heading not empty) or an address table entry (-1
        for the aliases row and for headers). */
    struct Row
    {
        juce::String heading;
        int entry = -1;
    };

    /** The example message's dark box. */
    class MessageDisplay final : public juce::Component
    {
    public:
        void paint (juce::Graphics& g) override;

        juce::String text;
    };

    /** The alias page: one row per tape on the grid, in reading order. */
    class TapeAliases final : public juce::Component
    {
    public:
        struct AliasRow
        {
            int tape = -1; // the tape slot the alias belongs to; -1 when the cell names no present tape
            juce::Label indexLabel;
            juce::Label nameLabel;
            juce::TextEditor aliasEditor;
            PolledText shownAlias; // the stored alias as the refresh last showed it
        };

        explicit TapeAliases (KorvalAudioProcessor& processor);
        ~TapeAliases() override;

        void resized() override;

        /** Appends the row of the tape at this place on the grid; its alias is filled by the
            refresh that follows. */
        void addRow (int place, int tape);

        /** Stores the row's trimmed alias in the server's configuration, or shows why not and
            puts the stored alias back. An unchanged alias changes nothing. */
        void commitAlias (AliasRow& row);

        static constexpr int rowTop = 72;
        static constexpr int rowPitch = 34;

        KorvalAudioProcessor& processor;
        std::vector<std::unique_ptr<AliasRow>> rows;
        juce::Label introLabel;
        juce::Label noticeLabel;
        juce::Label emptyLabel;
        juce::String signature { "-" }; // the grid's places and names the rows were built from

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapeAliases)
    };

    /** A group's on/off chip under the send-back settings. */
    class Chip final : public juce::Button
    {
    public:
        explicit Chip (const juce::String& groupName);
        ~Chip() override;

        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Chip)
    };

    explicit OscDirectoryPanel (KorvalAudioProcessor& processor);
    ~OscDirectoryPanel() override;

    //==============================================================================
    void resized() override;
    void refresh() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;

    //==============================================================================
    /** Shows an address table entry in the right column, or the alias page for -1. */
    void showMessage (int entry);

    /** The Quantize control's range, tooltip and off text: 0..16 in the Start all mode, where 16
        means the settings' choice, else 0..128. Resets it to 0. */
    void quantizeHelp (bool startAllMode);

    /** Rebuilds the target choices when the grid, the names, the aliases or the groups changed,
        keeping the chosen item where it still exists. */
    void exampleAddress();

    /** Composes the example message from the fields and shows it. */
    void buildExample();

    /** Brings the send-back controls, the summary and the group chips up to the server's
        settings. */
    void syncFeedback();

    /** Stores the entry's send-back setting (or removes it when it sends nothing) and hands the
        configuration to the server. */
    void applyFeedback (const zarn::OscAddress& entry, const OscFeedbackSetting& setting);

    /** Places the detail controls at a content width; returns the content's height. */
    int layoutDetail (int width);

    /** The height of a label's text word-wrapped at width, plus 4. */
    [[nodiscard]] static int measureTextHeight (const juce::Label& label, int width);

    /** The tape on each occupied cell of the grid's rows and columns in use, in reading order
        (the tape numbers), -1 for a cell that names no present tape. */
    [[nodiscard]] std::vector<int> tapesByNumber() const;

    /** The right column: the alias page or the detail. */
    [[nodiscard]] juce::Rectangle<int> rightColumn() const noexcept { return rightColumnArea; }

    //==============================================================================
    std::function<void()> onClose;
    std::function<void (int)> onPickTapes;

    bool startAllMode = true; // the Quantize control's mode; quantizeHelp switches it at construction
    KorvalAudioProcessor& processor;
    std::vector<Row> rows;
    int shownEntry = -1;

    juce::Label titleLabel;
    juce::Label statusLabel;
    IconButton closeButton { "Close" };
    juce::ListBox messageList;

    // The detail column.
    juce::Label addressLabel;
    juce::Label helpLabel;
    juce::Label argumentsLabel;
    juce::Label tapeCaption;
    juce::ComboBox tapeChoice;
    juce::Label tapeNote;
    juce::Label stopCaption;
    SegmentedSelector stopChoice;
    juce::Label thenCaption;
    SegmentedSelector thenChoice;
    juce::Label valueCaption;
    juce::TextEditor valueEditor;
    juce::Label glideCaption;
    juce::TextEditor glideEditor;
    juce::Label quantizeCaption;
    juce::Slider quantizeSlider;
    juce::Label quantizeNote;
    juce::Label messageHeading;
    std::unique_ptr<MessageDisplay> messageDisplay;
    juce::String exampleMessage;
    juce::TextButton copyButton;
    juce::Label feedbackHeading;
    std::unique_ptr<juce::ToggleButton> sendBackToggle;
    std::unique_ptr<juce::ToggleButton> allTapesToggle;
    juce::TextButton selectTapesButton;
    juce::Label feedbackSummary;
    juce::Label groupsCaption;
    std::vector<std::unique_ptr<Chip>> groupChips;
    juce::String chipNames { "-" }; // the group names the chips were built from

    std::unique_ptr<TapeAliases> tapeAliases;
    juce::Viewport aliasesViewport;
    ScrollingContent detail;
    juce::String lastExampleAddress; // the key the target choices were built from

private:
    [[nodiscard]] const zarn::OscAddress* shownAddress() const noexcept;
    void configureDetail();
    void fillValue (const zarn::OscAddress& entry);
    void toggleGroupChip (int place, bool on);
    void postCloseRequest();

    juce::Rectangle<int> rightColumnArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscDirectoryPanel)
};
