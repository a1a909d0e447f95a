#pragma once

#include "params/PolledParameter.h"
#include "remote/OscConfig.h"
#include "ui/look/GlassPanel.h"
#include "ui/panels/ProjectsPage.h"
#include "ui/widgets/FineSlider.h"
#include "ui/widgets/PolledText.h"
#include "ui/widgets/ScrollingContent.h"
#include "ui/widgets/SegmentedSelector.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

class KorvalAudioProcessor;

/** The overlay of the window's Settings button: three tabs ("Projects", "Settings",
    "Connections") over one scrolling area that holds the rows of all three, of which only the
    current tab's show. The Projects tab is the ProjectsPage; the Settings tab sets up the sync
    with Ableton Link and the host, how takes start and loops join, and the system (tape size,
    stretch mode, file format, memory, recording buffer, diagnostics).

    The window owns it for its whole life and calls refreshStatus every 33 ms, shown or not, so
    the rows follow changes made elsewhere (host automation, other instances, the engine). A
    refresh never moves a slider the user holds or a combo box whose menu is open. The per-user
    values it changes are written to the settings file by the processor's timer, never here.
    Message thread only. */
class SettingsPanel final : public GlassPanel
{
public:
    explicit SettingsPanel (KorvalAudioProcessor& processor);
    ~SettingsPanel() override;

    /** Called with the tape size the user picked (0 fit, 1 medium, 2 large). */
    std::function<void (int)> onTapeSizeChanged;
    /** Called at the end of every showTab: the panel's height depends on its tab. */
    std::function<void()> onTabChanged;
    /** Called by the Connections tab's "Open OSC reference". */
    std::function<void()> onOpenOscReference;

    enum Tab : int
    {
        projectsTabIndex = 0,
        settingsTabIndex = 1,
        connectionsTabIndex = 2
    };

    /** Shows a tab: its rows only, laid out and scrolled to the top. */
    void showTab (int tab);

    /** Brings every status line and every control that mirrors outside state up to date. */
    void refreshStatus();

    void resized() override;

    /** Places the rows of every tab for a content width; returns the current tab's height. */
    int layoutContent (int width);

    /** Paints the Settings tab's section headings into the scrolling content. */
    void paintSectionHeaders (juce::Graphics& g);

    /** Applies the port typed into the port editor when it is a new one in 1024..65535, then
        shows the port the server is configured with, so a refused number disappears at once. */
    void commitOscPort();

    /** The "Forget..." menu's choice over the devices approved when it opened: 1..n forgets that
        device, allDevicesItem every one of them, anything else (0: dismissed) none; the tab is
        refreshed whatever was chosen. */
    void forgetChosenDevices (const juce::StringArray& listed, int chosen);
    static constexpr int allDevicesItem = 1000;

    /** refreshStatus's steps for the Connections tab: the switches, the addresses, the status
        line, the devices row, the port (unless it is being typed in) and the framing. */
    void refreshConnections();

    /** The OSC server's status line: "off", "listening", the client count and the devices
        waiting, or the port that could not be bound. */
    [[nodiscard]] juce::String oscStatusText() const;

    //==============================================================================
    // What the panel holds, in the order it is built. Public for the window and tests; nothing
    // outside the panel changes it.
    juce::Rectangle<int> synchronizationHeading, recordingHeading, systemHeading;
    int currentTab = projectsTabIndex;
    KorvalAudioProcessor& processor;

    juce::TextButton projectsTab { "Projects" };
    juce::TextButton settingsTab { "Settings" };
    juce::TextButton connectionsTab { "Connections" };
    ScrollingContent scroll;

    juce::ToggleButton linkToggle { "Ableton Link" };
    juce::Label linkStatus;
    juce::ToggleButton startStopSyncToggle { "Start/Stop Sync" };
    juce::ToggleButton freeRunToggle { "Free-run when stopped" };
    juce::Label startQuantizeLabel;
    SegmentedSelector startQuantizeSelector;
    std::unique_ptr<PolledParameter> startQuantizePoll;
    juce::Label thresholdLabel;
    FineSlider thresholdSlider;
    juce::Label crossfadeLabel;
    FineSlider crossfadeSlider;
    juce::Label tapeSizeLabel;
    SegmentedSelector tapeSizeSelector { { "Fit", "Medium", "Large" } };
    juce::Label stretchLabel;
    juce::ComboBox stretchBox;
    juce::Label fileFormatLabel;
    juce::ComboBox fileFormatBox;
    juce::ToggleButton diagnosticsToggle { "Collect diagnostic data" };
    juce::ToggleButton bpmDeciderToggle { "Use BPM Decider" };
    juce::Label memoryLabel;
    juce::Label memoryStatus;
    FineSlider memorySlider;
    juce::Label bufferLabel;
    juce::Label bufferStatus;
    FineSlider bufferSlider;

    juce::ToggleButton oscToggle { "OSC server" };
    juce::Label oscStatus;
    juce::ToggleButton networkToggle { "Allow other devices (network)" };
    juce::Label addressLabel, addressValue;
    juce::Label devicesLabel, devicesValue;
    juce::TextButton forgetButton { "Forget..." };
    juce::Label portLabel;
    juce::TextEditor portEditor;
    juce::Label versionLabel;
    SegmentedSelector versionSelector { { "1.1 (SLIP)", "1.0 (size)", "auto" } };
    juce::Label referenceHelp;
    juce::TextButton openReferenceButton { "Open OSC reference" };

    ProjectsPage projectsPage;

    // Last, so they go first: they watch the controls above.
    std::unique_ptr<PolledSliderAttachment> thresholdAttachment;
    std::unique_ptr<PolledSliderAttachment> crossfadeAttachment;
    std::unique_ptr<PolledButtonAttachment> linkAttachment;
    std::unique_ptr<PolledButtonAttachment> freeRunAttachment;

private:
    void buildSettingsRows();
    [[nodiscard]] std::array<juce::Component*, 24> settingsComponents();
    void buildConnectionsRows();
    [[nodiscard]] std::array<juce::Component*, 14> connectionsComponents();
    void changeOscConfig (const std::function<void (OscConfig&)>& change);
    void showForgetMenu();
    int layoutConnections (int width);
    void pickStretchMode();
    void applyMemoryBudget();
    void applyBufferLength();
    void showBufferStatus();
    [[nodiscard]] int shownBufferSeconds() const;

    int visibleHeight = 0;   // of the scrolling area, set by resized
    bool memoryHeld = false; // a drag of the memory slider is under way
    bool bufferHeld = false; // a drag of the recording buffer slider is under way
    PolledText shownPort;    // the configured port as the refresh last showed it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};
