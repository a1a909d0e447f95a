#pragma once

#include "session/DiagnosticReport.h"
#include "ui/look/GlassPanel.h"
#include "ui/panels/AboutContacts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The panel the logo opens: the logo tile, "by" and the word mark, the version, links to the
    manual, the maker's site and the support address, a button that saves a diagnostic report
    and the outcome of the last save, and the notice line at the bottom. Escape closes it through
    onClose. Its rows are laid out for a 400 × 508 glass (margin included). Message thread only. */
class AboutPanel final : public GlassPanel
{
public:
    /** Writes the report into the file off the message thread and answers on it. */
    using ReportWriter = std::function<void (const juce::File&, std::function<void (DiagnosticReportResult)>)>;
    /** Asks where to save, proposing a file, and answers with the choice; an empty path is a
        cancel. The answer may come on a later message. */
    using FileChoice = std::function<void (const juce::File& proposed, std::function<void (const juce::File&)> onChosen)>;

    /** diagnosticsEnabled is asked once, here: the save button and its tooltip keep that answer. */
    AboutPanel (AboutContacts contacts, ReportWriter writeReport, const std::function<bool()>& diagnosticsEnabled);
    ~AboutPanel() override;

    /** Set by the window to its close action. */
    std::function<void()> onClose;

    /** Where the save asks for its file: JUCE's save dialog unless replaced (tests do). */
    FileChoice chooseFile;

    /** The file a save proposes: "zarn-diagnostics-" and the local time to the minute, in the
        desktop folder, or the home folder where there is none. */
    [[nodiscard]] static juce::File proposedFile (juce::Time now);

    /** Shortens a line without blanks that is wider than width in the middle: as many of its
        first characters as fit, "…", and up to its last 15. Other lines come back unchanged. */
    [[nodiscard]] static juce::String shortenInMiddle (const juce::String& line, const juce::Font& font, float width);

    /** Runs the save button's action: ask for a file, write the report there, show the outcome. */
    void save();

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    juce::Rectangle<int> wordMarkArea;
    juce::Label byLabel;
    juce::Label versionLabel;
    juce::Label noticeLabel;
    juce::Label statusLabel;
    juce::HyperlinkButton siteLink;
    juce::HyperlinkButton manualLink;
    juce::HyperlinkButton mailLink;
    juce::TextButton saveButton { "Save diagnostic report..." };
    juce::String statusText; // the outcome of the last save, empty at first

    /** The logo tile's place, as painted. */
    [[nodiscard]] juce::Rectangle<int> logoTileArea() const noexcept;

private:
    void showResult (const juce::File& file, const DiagnosticReportResult& result);

    AboutContacts contacts;
    ReportWriter writeReport;
    std::unique_ptr<juce::Drawable> wordMark;
    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AboutPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutPanel)
};
