/*
 * Tests the about panel: where its rows sit at 400 × 508, what its links point to, how the
 * diagnostics flag sets the save button, how Escape closes it, and how saving a diagnostic report
 * tells its outcome. PanelRig builds a panel and replaces its file dialog with a stub that records
 * the proposed file and answers with a chosen file, at once or later through a stored callback.
 * realWriter writes through DiagnosticReport::writeAsync, so tests run messages until the status
 * appears; FakeWriter answers synchronously. Several tests destroy the panel mid-flow and check
 * that no late callback reaches it.
 */
#include "ui/panels/AboutPanel.h"
#include "ui/UiTestSupport.h"
#include "ui/shell/EditorRig.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Web address, support address and notice; the empty AboutContacts in the layout test stands for a
// build without addresses.
const AboutContacts testContacts { "https://zarn.example", "support@zarn.example", "Made for testing" };

/** The report written as the window writes it, off the message thread. */
AboutPanel::ReportWriter realWriter()
{
    // Its answer comes later, so tests run messages until statusText is set.
    return [] (const juce::File& file, std::function<void (DiagnosticReportResult)> onDone)
    { DiagnosticReport::writeAsync (DiagnosticFacts {}, file, std::move (onDone)); };
}

/** A writer that answers at once with the given outcome and counts its calls. */
struct FakeWriter
{
    DiagnosticReportResult answer;
    int calls = 0;
    std::function<void (DiagnosticReportResult)> pending; // kept instead of answered when holding
    bool holding = false;

    AboutPanel::ReportWriter writer()
    {
        // Captures this, so the FakeWriter must outlive any panel that may call it; calls counts
        // every invocation, whether held or answered.
        return [this] (const juce::File&, std::function<void (DiagnosticReportResult)> onDone)
        {
            ++calls;
            if (holding)
                pending = std::move (onDone);
            else
                onDone (answer);
        };
    }
};

/** A panel of 400 × 508 whose save dialog answers with chosen (an empty file is a cancel). */
struct PanelRig
{
    // The diagnostics flag is captured by value in the function the panel asks, so it stays fixed
    // for the panel's life.
    explicit PanelRig (AboutPanel::ReportWriter writer, AboutContacts contacts = testContacts, bool diagnostics = true)
        : panel (std::make_unique<AboutPanel> (contacts, std::move (writer), [diagnostics]
                                               { return diagnostics; }))
    {
        // The expected positions in the layout test are for this size.
        panel->setBounds (0, 0, 400, 508);
        // Stands in for the save dialog: it records the proposed file, then answers with chosen at
        // once, or keeps the callback in later when answerLater is set.
        panel->chooseFile = [this] (const juce::File& proposed, std::function<void (const juce::File&)> onChosen)
        {
            proposedByPanel = proposed;
            if (answerLater)
                later = std::move (onChosen);
            else
                onChosen (chosen);
        };
    }

    // Declared before panel, so the look and feel is in place before the panel is built and is
    // destroyed after it.
    uitest::LookAndFeelScope look;
    std::unique_ptr<AboutPanel> panel;
    juce::File chosen;
    juce::File proposedByPanel;
    bool answerLater = false;
    std::function<void (const juce::File&)> later;
};

juce::StringArray statusLines (const AboutPanel& panel)
{
    // The status label's text split into its lines, for comparing line by line.
    return juce::StringArray::fromLines (panel.statusLabel.getText());
}
} // namespace

//==============================================================================
TEST (AboutPanel, RowsSitInTheirPlacesWithOrWithoutAddresses)
{
    // Run once with full contacts and once with none; the rows must sit in the same places both
    // times.
    for (const auto& contacts : { testContacts, AboutContacts {} })
    {
        PanelRig rig (realWriter(), contacts);
        auto& panel = *rig.panel;
        SCOPED_TRACE (contacts.webAddress.isEmpty() ? "no addresses" : "addresses");

        // The by label and the word mark share their top-left corner, so the mark starts where by
        // does.
        const struct
        {
            const char* name;
            juce::Rectangle<int> actual;
            juce::Rectangle<int> expected;
        } rows[] = {
            { "logo tile", panel.logoTileArea(), { 135, 64, 130, 40 } },
            { "by", panel.byLabel.getBounds(), { 161, 108, 24, 26 } },
            { "word mark", panel.wordMarkArea, { 161, 108, 77, 26 } },
            { "version", panel.versionLabel.getBounds(), { 64, 142, 272, 22 } },
            { "manual", panel.manualLink.getBounds(), { 64, 176, 272, 22 } },
            { "site", panel.siteLink.getBounds(), { 64, 198, 272, 22 } },
            { "mail", panel.mailLink.getBounds(), { 64, 220, 272, 22 } },
            { "save", panel.saveButton.getBounds(), { 124, 256, 200, 28 } },
            { "notice", panel.noticeLabel.getBounds(), { 64, 422, 272, 22 } },
        };
        for (const auto& row : rows)
            EXPECT_EQ (row.actual, row.expected) << row.name;
        EXPECT_EQ (panel.statusLabel.getY(), 284);
        EXPECT_EQ (panel.versionLabel.getText(), "Version 1.0.0");
        EXPECT_EQ (panel.byLabel.getText(), "by");

        // Links are visible only when the web address is non-empty; the notice is shown as given,
        // even when empty.
        const auto shown = contacts.webAddress.isNotEmpty();
        EXPECT_EQ (panel.manualLink.isVisible(), shown);
        EXPECT_EQ (panel.siteLink.isVisible(), shown);
        EXPECT_EQ (panel.mailLink.isVisible(), shown);
        EXPECT_EQ (panel.noticeLabel.getText(), contacts.notice);
    }
}

TEST (AboutPanel, LinksNameTheMakersAddresses)
{
    PanelRig rig (realWriter());
    const struct
    {
        juce::HyperlinkButton& link;
        const char* text;
        const char* url;
    } links[] = {
        { rig.panel->manualLink, "Manual", "https://zarn.example/zarn/documentation" },
        { rig.panel->siteLink, "zarn.example", "https://zarn.example" },
        { rig.panel->mailLink, "support@zarn.example", "mailto:support@zarn.example" },
    };
    for (const auto& row : links)
    {
        EXPECT_EQ (row.link.getButtonText(), row.text);
        EXPECT_EQ (row.link.getURL().toString (true), row.url);
        // Each link uses the colour that the OSC gallery check also takes as its accent.
        EXPECT_EQ (row.link.findColour (juce::HyperlinkButton::textColourId), juce::Colour (0xff9b5de5));
    }
}

TEST (AboutPanel, TheSaveButtonKeepsTheDiagnosticsFlagItWasBuiltWith)
{
    for (const auto on : { true, false })
    {
        PanelRig rig (realWriter(), testContacts, on);
        // With diagnostics off, the button is disabled and its tooltip points to the setting
        // instead.
        EXPECT_EQ (rig.panel->saveButton.isEnabled(), on);
        EXPECT_EQ (rig.panel->saveButton.getTooltip(), on ? "What zarn did lately (no audio), to send with a bug report"
                                                          : "Collect diagnostic data is off (Settings)");
    }
}

TEST (AboutPanel, OnlyAPlainEscapeClosesAndOnlyOnALaterMessage)
{
    const struct
    {
        juce::ModifierKeys modifiers;
        bool closes;
    } cases[] = {
        { {}, true },
        { juce::ModifierKeys::shiftModifier, false },
        { juce::ModifierKeys::ctrlModifier, false },
        { juce::ModifierKeys::altModifier, false },
    };
    for (const auto& row : cases)
    {
        PanelRig rig (realWriter());
        int closed = 0;
        rig.panel->onClose = [&closed]
        { ++closed; };
        // Only Escape without modifiers is consumed; even then onClose has not run yet, since the
        // close is posted and runs on the next dispatch.
        EXPECT_EQ (rig.panel->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, row.modifiers, 0)), row.closes);
        EXPECT_EQ (closed, 0);
        uitest::dispatchPendingMessages();
        EXPECT_EQ (closed, row.closes ? 1 : 0);
    }

    // A panel gone before the posted close runs is left alone.
    PanelRig rig (realWriter());
    int closed = 0;
    rig.panel->onClose = [&closed]
    { ++closed; };
    EXPECT_TRUE (rig.panel->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    // The panel is destroyed before the posted close is dispatched, so onClose never runs.
    rig.panel.reset();
    uitest::dispatchPendingMessages();
    EXPECT_EQ (closed, 0);
    // Any other key is left unhandled.
    EXPECT_FALSE (PanelRig (realWriter()).panel->keyPressed (juce::KeyPress ('a')));
}

//==============================================================================
class AboutSaving : public testing::Test
{
protected:
    // TemporaryFile only supplies an unused name; SetUp makes it a directory and TearDown deletes
    // it with its contents.
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }
};

TEST_F (AboutSaving, ASavedReportIsAWholeArchiveAndTheStatusSaysWhereAndToWhom)
{
    PanelRig rig (realWriter());
    rig.chosen = folder.getChildFile ("r.zip");
    // The stub answers at once with chosen and the real writer finishes later, so messages run
    // until the status text is set.
    rig.panel->save();
    ASSERT_TRUE (editortest::runMessagesUntil ([&]
                                               { return rig.panel->statusText.isNotEmpty(); }));

    EXPECT_EQ (rig.panel->statusText, "Saved. Send it to support@zarn.example\n" + rig.chosen.getFullPathName());
    // The label splits statusText at the newline into the message and the full path.
    EXPECT_EQ (statusLines (*rig.panel), juce::StringArray ("Saved. Send it to support@zarn.example", rig.chosen.getFullPathName()));

    juce::ZipFile zip (rig.chosen);
    // The archive holds both report.txt and all.txt, and the report's first line carries the
    // version.
    ASSERT_NE (zip.getEntry ("report.txt"), nullptr);
    ASSERT_NE (zip.getEntry ("all.txt"), nullptr);
    std::unique_ptr<juce::InputStream> report (zip.createStreamForEntry (*zip.getEntry ("report.txt")));
    ASSERT_NE (report, nullptr);
    EXPECT_TRUE (report->readNextLine().startsWith ("zarn 1.0.0, report of "));

    const auto proposed = rig.proposedByPanel.getFileName();
    EXPECT_TRUE (proposed.startsWith ("zarn-diagnostics-")) << proposed;
    EXPECT_TRUE (proposed.endsWith (".zip")) << proposed;
    // Only the length is compared with a sample name of the same pattern, which checks the shape
    // of the name but not its digits.
    EXPECT_EQ (proposed.length(), juce::String ("zarn-diagnostics-2026-03-14-0915.zip").length());
    EXPECT_TRUE (rig.proposedByPanel.getParentDirectory().isDirectory());
}

TEST_F (AboutSaving, AFolderThatCannotBeWrittenIsSaidSoAndACancelChangesNothing)
{
    PanelRig rig (realWriter());
    const auto notAFolder = folder.getChildFile ("plain-file");
    // A plain file stands where the directory would be, so writing beneath it fails.
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));
    rig.chosen = notAFolder.getChildFile ("r.zip");
    rig.panel->save();
    ASSERT_TRUE (editortest::runMessagesUntil ([&]
                                               { return rig.panel->statusText.isNotEmpty(); }));
    EXPECT_EQ (rig.panel->statusText, "Couldn't save the report there");
    EXPECT_FALSE (rig.chosen.exists());

    // An empty chosen file cancels: nothing is written, and the previous status stays on both the
    // text and the label.
    rig.chosen = juce::File();
    rig.panel->save();
    uitest::dispatchPendingMessages();
    EXPECT_EQ (rig.panel->statusText, "Couldn't save the report there");
    EXPECT_EQ (rig.panel->statusLabel.getText(), "Couldn't save the report there");
}

TEST_F (AboutSaving, AnArchiveWithoutSomeFilesNamesThemAndNoSupportAddressSaysSavedOnly)
{
    FakeWriter fake;
    // A partial outcome adds a third line naming the missing files; the fake answers
    // synchronously, so no messages need to run.
    fake.answer.outcome = DiagnosticReportResult::Outcome::partial;
    fake.answer.missing = { "tape-3.txt", "global.txt" };
    PanelRig rig (fake.writer());
    rig.chosen = folder.getChildFile ("r.zip");
    rig.panel->save();
    EXPECT_EQ (statusLines (*rig.panel), juce::StringArray ("Saved. Send it to support@zarn.example", rig.chosen.getFullPathName(),
                                                            "Missing: tape-3.txt, global.txt"));

    FakeWriter complete;
    complete.answer.outcome = DiagnosticReportResult::Outcome::complete;
    // With no support address, the first line is only Saved.
    PanelRig noSupport (complete.writer(), { "https://zarn.example", {}, {} });
    noSupport.chosen = rig.chosen;
    noSupport.panel->save();
    EXPECT_EQ (noSupport.panel->statusText, "Saved.\n" + rig.chosen.getFullPathName());
}

TEST_F (AboutSaving, ALongPathIsShortenedInTheMiddleKeepingItsLastFifteenCharacters)
{
    FakeWriter fake;
    fake.answer.outcome = DiagnosticReportResult::Outcome::complete;
    PanelRig rig (fake.writer());
    // The path is padded with d to 56 characters, and .zip makes it 60, long enough to be
    // shortened in the 272-wide label.
    auto name = folder.getFullPathName() + "/";
    while (name.length() < 56)
        name << "d";
    rig.chosen = juce::File (name + ".zip");
    ASSERT_EQ (rig.chosen.getFullPathName().length(), 60);

    rig.panel->save();
    const auto lines = statusLines (*rig.panel);
    ASSERT_EQ (lines.size(), 2);
    const auto& shown = lines[1];
    const auto path = rig.chosen.getFullPathName();
    // The shown path ends with an ellipsis and the path's last 15 characters; dropping those 16
    // leaves a head that must be a prefix of the real path.
    EXPECT_TRUE (shown.endsWith (juce::String::charToString ((juce::juce_wchar) 0x2026) + path.getLastCharacters (15))) << shown;
    const auto head = shown.dropLastCharacters (16);
    EXPECT_TRUE (head.isNotEmpty());
    EXPECT_TRUE (path.startsWith (head));
    // The room is the label's 272-pixel width less its left and right border.
    const auto room = (float) (272 - rig.panel->statusLabel.getBorderSize().getLeftAndRight());
    EXPECT_LE (juce::GlyphArrangement::getStringWidth (rig.panel->statusLabel.getFont(), shown), room);
    // One character more of the head would not have fitted.
    const auto longer = path.substring (0, head.length() + 1) + shown.getLastCharacters (16);
    EXPECT_GT (juce::GlyphArrangement::getStringWidth (rig.panel->statusLabel.getFont(), longer), room);
    // The first line has blanks and stays whole.
    EXPECT_EQ (lines[0], "Saved. Send it to support@zarn.example");
}

TEST_F (AboutSaving, APanelClosedWhileAskedOrWritingIsNeverTouched)
{
    FakeWriter fake;
    fake.answer.outcome = DiagnosticReportResult::Outcome::complete;
    {
        PanelRig rig (fake.writer());
        // The stored dialog answer is run only after the panel is destroyed.
        rig.answerLater = true;
        rig.chosen = folder.getChildFile ("r.zip");
        rig.panel->save();
        auto answer = std::move (rig.later);
        rig.panel.reset();
        answer (rig.chosen);
        EXPECT_EQ (fake.calls, 0); // nothing is written for a panel that is gone
    }
    {
        PanelRig rig (realWriter());
        rig.chosen = folder.getChildFile ("late.zip");
        rig.panel->save();
        // Destroyed after save has started the real write; the dispatch below runs any answer left
        // over.
        rig.panel.reset();
        // The write finishes and its answer finds no panel.
        EXPECT_TRUE (editortest::runMessagesUntil ([&]
                                                   { return rig.chosen.existsAsFile(); }));
        uitest::dispatchPendingMessages();
    }
}
