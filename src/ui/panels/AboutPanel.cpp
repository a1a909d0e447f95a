/*
 * Builds the About panel, which shows the logo tile, the word mark, the version, the links made
 * from the build's addresses and the notice. It also holds a button that saves a diagnostic
 * report. Saving runs through two asynchronous steps, the replaceable chooseFile and then the
 * writeReport callback. Each step holds only a weak reference to the panel, so an answer that
 * arrives after the panel is gone is dropped. The answer ends in showResult, which sets statusText
 * and calls resized. resized lays every child out in one column from a shrinking height budget,
 * shortening long status lines to fit the width. Escape asks the owner to close through onClose.
 */
#include "ui/panels/AboutPanel.h"

#include "BinaryData.h"
#include "ui/look/Palette.h"
#include "ui/look/PanelDrawing.h"

// The build passes the configured addresses to this file alone (CMakeLists.txt).
#ifndef ZARN_WEB_ADDRESS
#define ZARN_WEB_ADDRESS ""
#endif
#ifndef ZARN_SUPPORT_ADDRESS
#define ZARN_SUPPORT_ADDRESS ""
#endif
#ifndef ZARN_NOTICE
#define ZARN_NOTICE ""
#endif

AboutContacts AboutContacts::ofThisBuild()
{
    // An empty macro gives an empty string, which hides the matching links in the constructor.
    return { juce::String::fromUTF8 (ZARN_WEB_ADDRESS), juce::String::fromUTF8 (ZARN_SUPPORT_ADDRESS),
             juce::String::fromUTF8 (ZARN_NOTICE) };
}

namespace
{
constexpr int inset = 64; // the glass margin and the panel's own padding
// Most characters kept at the end of a shortened line; shortenInMiddle keeps at most half the
// line.
constexpr int tailKept = 15;

/** The part of an address after "://", or all of it without a scheme. */
juce::String withoutScheme (const juce::String& address)
{
    // The link text shows the address without its scheme, while the link's target keeps the full
    // address.
    return address.contains ("://") ? address.fromFirstOccurrenceOf ("://", false, false) : address;
}

void styleLink (juce::HyperlinkButton& link, const juce::String& text, const juce::String& url)
{
    link.setButtonText (text);
    // An empty url leaves the link with a default URL instead of one built from an empty string.
    link.setURL (url.isEmpty() ? juce::URL() : juce::URL (url));
    link.setFont (juce::FontOptions (14.0f), false, juce::Justification::centred);
    link.setColour (juce::HyperlinkButton::textColourId, Palette::accent);
}

float textWidth (const juce::Font& font, const juce::String& text)
{
    return juce::GlyphArrangement::getStringWidth (font, text);
}
} // namespace

AboutPanel::AboutPanel (AboutContacts contactsToShow, ReportWriter writer, const std::function<bool()>& diagnosticsEnabled)
    : contacts (std::move (contactsToShow)),
      writeReport (std::move (writer))
{
    // A missing query counts as off, so the save button is disabled.
    const auto enabled = diagnosticsEnabled != nullptr && diagnosticsEnabled();
    saveButton.setEnabled (enabled);
    saveButton.setTooltip (enabled ? "What zarn did lately (no audio), to send with a bug report"
                                   : "Collect diagnostic data is off (Settings)");
    saveButton.getProperties().set (StyleProperty::buttonStyle(), (int) ButtonStyle::secondary);
    saveButton.onClick = [this]
    { save(); };

    byLabel.setText ("by", juce::dontSendNotification);
    byLabel.setJustificationType (juce::Justification::centredRight);
    byLabel.setColour (juce::Label::textColourId, Palette::textMuted);
    versionLabel.setText ("Version " JucePlugin_VersionString, juce::dontSendNotification);
    versionLabel.setJustificationType (juce::Justification::centred);
    noticeLabel.setText (contacts.notice, juce::dontSendNotification);
    noticeLabel.setJustificationType (juce::Justification::centred);
    noticeLabel.setColour (juce::Label::textColourId, Palette::textMuted);
    statusLabel.setFont (juce::FontOptions().withPointHeight (12.5f).withStyle ("Regular"));
    statusLabel.setJustificationType (juce::Justification::centred);
    statusLabel.setColour (juce::Label::textColourId, Palette::textMuted);
    statusLabel.setMinimumHorizontalScale (1.0f);

    const auto& web = contacts.webAddress;
    styleLink (manualLink, "Manual", web.isEmpty() ? juce::String() : web + "/zarn/documentation");
    styleLink (siteLink, withoutScheme (web), web);
    styleLink (mailLink, contacts.supportAddress,
               contacts.supportAddress.isEmpty() ? juce::String() : "mailto:" + contacts.supportAddress);

    // This can yield null; paint skips the word mark then.
    wordMark = juce::Drawable::createFromImageData (BinaryData::zarnlockupblack_svg, BinaryData::zarnlockupblack_svgSize);

    for (auto* child : std::initializer_list<juce::Component*> { &byLabel, &versionLabel, &noticeLabel, &manualLink,
                                                                 &siteLink, &mailLink, &saveButton, &statusLabel })
        addAndMakeVisible (*child);
    // An address left empty hides its links; their rows stay where they are.
    manualLink.setVisible (web.isNotEmpty());
    siteLink.setVisible (web.isNotEmpty());
    mailLink.setVisible (contacts.supportAddress.isNotEmpty());

    // The FileChooser is kept in a member because an asynchronous JUCE chooser has to outlive
    // launchAsync; a new save replaces the previous one.
    chooseFile = [this] (const juce::File& proposed, std::function<void (const juce::File&)> onChosen)
    {
        fileChooser = std::make_unique<juce::FileChooser> ("Save diagnostic report", proposed, "*.zip");
        fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                      | juce::FileBrowserComponent::warnAboutOverwriting,
                                  [chosen = std::move (onChosen)] (const juce::FileChooser& chooser)
                                  { chosen (chooser.getResult()); });
    };

    setWantsKeyboardFocus (true);
}

AboutPanel::~AboutPanel() = default;

juce::File AboutPanel::proposedFile (juce::Time now)
{
    auto folder = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    if (! folder.isDirectory())
        folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // The name carries the date and the hour and minute without a separator, so two saves in the
    // same minute propose the same file; the chooser warns before overwriting.
    return folder.getChildFile ("zarn-diagnostics-" + now.formatted ("%Y-%m-%d-%H%M") + ".zip");
}

juce::String AboutPanel::shortenInMiddle (const juce::String& line, const juce::Font& font, float width)
{
    // Lines with a blank, such as the status sentences, stay whole; only a single wide token like
    // a path is shortened.
    if (line.containsChar (' ') || textWidth (font, line) <= width)
        return line;

    // Example: a 40-character path gives keep = 15, so the tail is its last 15 characters and the
    // head starts with the first 25.
    const auto n = line.length();
    const auto keep = juce::jmin (n / 2, tailKept);
    const auto tail = line.substring (n - keep);
    auto head = line.substring (0, n - keep);
    juce::String candidate;
    // The loop drops at least one head character. If the head empties, the result is the ellipsis
    // and tail even when that is still too wide.
    do
    {
        head = head.dropLastCharacters (1);
        candidate = head + juce::String::charToString ((juce::juce_wchar) 0x2026) + tail;
    } while (head.isNotEmpty() && textWidth (font, candidate) > width);
    return candidate;
}

void AboutPanel::save()
{
    if (chooseFile == nullptr)
        return;
    // A panel closed while its dialog is open drops the answer, and nothing is written.
    chooseFile (proposedFile (juce::Time::getCurrentTime()),
                [weak = juce::WeakReference<AboutPanel> (this)] (const juce::File& file)
                {
                    auto* panel = weak.get();
                    if (panel == nullptr)
                        return;
                    // The dialog had the keyboard: the panel takes it back, saved or cancelled,
                    // so that Escape closes it again.
                    if (panel->isShowing())
                        panel->grabKeyboardFocus();
                    // A cancelled dialog returns a file with an empty path, and then nothing is
                    // written.
                    if (file.getFullPathName().isEmpty())
                        return;
                    if (panel->writeReport == nullptr)
                    {
                        // Without a writer, the status comes from a default-constructed result.
                        panel->showResult (file, {});
                        return;
                    }
                    // Writing can finish after the panel has closed, so the completion checks the
                    // weak reference again.
                    panel->writeReport (file, [weak, file] (DiagnosticReportResult result)
                                        {
                                            if (auto* stillOpen = weak.get())
                                                stillOpen->showResult (file, result); });
                });
}

void AboutPanel::showResult (const juce::File& file, const DiagnosticReportResult& result)
{
    if (result.outcome == DiagnosticReportResult::Outcome::failed)
    {
        statusText = "Couldn't save the report there";
    }
    else
    {
        // The status holds up to three lines: the message, the full path, and on a partial archive
        // what is missing; resized shortens the path to the label's width.
        statusText = contacts.supportAddress.isEmpty() ? juce::String ("Saved.") : "Saved. Send it to " + contacts.supportAddress;
        statusText << "\n"
                   << file.getFullPathName();
        // The archive is there but not whole: say what it lacks rather than claim success.
        if (result.outcome == DiagnosticReportResult::Outcome::partial)
            statusText << "\nMissing: " << result.missing.joinIntoString (", ");
    }
    // The status label's height depends on the new text, so the layout runs again.
    resized();
}

juce::Rectangle<int> AboutPanel::logoTileArea() const noexcept
{
    // Uses the same inner width and height as resized, so the tile stays aligned with the rows
    // laid out there.
    const auto iw = juce::jmax (getWidth() - 80, 48);
    const auto ih = juce::jmax (getHeight() - 80, 48) - 48;
    // When the inner height is under 40, the tile moves up by half the shortfall; with a height of
    // 100 the inner height is 0 and the tile's top is 64 - 20 = 44.
    return { (iw - 178) / 2 + inset, inset - juce::jmax (0, 40 - ih) / 2, 130, 40 };
}

void AboutPanel::paint (juce::Graphics& g)
{
    GlassPanel::paint (g);
    drawLogoTile (g, logoTileArea(), {});

    if (wordMark != nullptr)
    {
        // The word mark spans from the by label's right edge to the end of wordMarkArea; that area
        // starts at the label with width 77, so the mark gets 77 - 24 = 53 pixels.
        const auto left = byLabel.getRight();
        const juce::Rectangle<int> area { left, wordMarkArea.getY(), juce::jmax (0, wordMarkArea.getRight() - left),
                                          wordMarkArea.getHeight() };
        wordMark->drawWithin (g, area.toFloat(), juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid, 1.0f);
    }
}

bool AboutPanel::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    // Only a plain Escape is taken; with a modifier the key is left for other handlers.
    if (key.getKeyCode() != juce::KeyPress::escapeKey || modifiers.isShiftDown() || modifiers.isCtrlDown()
        || modifiers.isAltDown())
        return false;

    // onClose runs after keyPressed has returned, so the owner can delete the panel without it
    // still being on the stack; the weak reference covers a panel already gone.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<AboutPanel> (this)]
                                     {
                                         if (auto* panel = weak.get(); panel != nullptr && panel->onClose != nullptr)
                                             panel->onClose(); });
    return true;
}

void AboutPanel::resized()
{
    GlassPanel::resized();

    const auto iw = juce::jmax (getWidth() - 80, 48);
    const auto contentWidth = iw - 48;
    auto rem = juce::jmax (getHeight() - 80, 48) - 48;
    auto y = inset;
    // Each row gets at most the height still left. Example: a height of 400 gives rem = 320 - 48 =
    // 272, and the fixed rows take 242, so 30 remains for the status label.
    const auto take = [&rem] (int height)
    {
        const auto taken = juce::jmin (rem, height);
        rem -= taken;
        return taken;
    };

    const auto logoBand = take (44);
    const auto markRow = take (26);
    // If the row was cut short, it moves up by half the shortfall, so the by label and word mark
    // stay centred on it.
    const auto markY = inset + logoBand - (26 - markRow) / 2;
    byLabel.setBounds ((iw - 125) / 2 + inset, markY, 24, 26);
    wordMarkArea = { byLabel.getX(), markY, 77, 26 };
    y = inset + logoBand + markRow;

    y += take (8);
    versionLabel.setBounds (inset, y, contentWidth, take (22));
    y += versionLabel.getHeight();

    const auto borders = statusLabel.getBorderSize();
    const auto textRoom = contentWidth - borders.getLeftAndRight();
    const auto font = statusLabel.getFont();
    juce::StringArray lines;
    // The status is shortened here rather than in showResult, so each resize fits it to the
    // current width.
    lines.addLines (statusText);
    for (auto& line : lines)
        line = shortenInMiddle (line, font, (float) textRoom);
    const auto shownStatus = lines.joinIntoString ("\n");
    statusLabel.setText (shownStatus, juce::dontSendNotification);

    y += take (12);
    for (auto* link : { &manualLink, &siteLink, &mailLink })
    {
        link->setBounds (inset, y, contentWidth, take (22));
        y += link->getHeight();
    }

    const auto noticeHeight = take (22);
    // At this point rem is what the rows below still may use, so y + rem puts the notice's bottom
    // at the bottom of the content area.
    noticeLabel.setBounds (inset, y + rem, contentWidth, noticeHeight);

    y += take (14);
    const auto buttonHeight = take (28);
    // The button keeps its height of 28 and centres on a slot that may have been shrunk.
    saveButton.setBounds ((iw - 200) / 2 + inset, y - (28 - buttonHeight) / 2, 200, 28);
    y += buttonHeight;

    juce::AttributedString laidOut;
    laidOut.append (shownStatus, font, Palette::textMuted);
    laidOut.setJustification (juce::Justification::topLeft);
    juce::TextLayout layout;
    // The status is measured with the label's font at the label's text width, so the label's
    // height matches the wrapped lines.
    layout.createLayout (laidOut, (float) textRoom);
    const auto textHeight = (int) std::ceil (layout.getHeight());
    // The label is at least 18 plus 4 pixels tall, but never more than the height left.
    statusLabel.setBounds (inset, y, contentWidth, juce::jmin (rem, juce::jmax (18, textHeight) + 4));
}
