// The settings panel's Connections tab in the window of a prepared processor, over the OSC server
// on real TCP in a loopback-only network namespace of the test's own: where its rows stand, what
// the status line says in each state of the server, which ports the editor applies, the framing,
// the devices row and the settings the processor's timer writes.

#include "params/KorvalParameters.h"
#include "remote/OscTestClient.h"
#include "state/GlobalSettings.h"
#include "support/PrivateNetwork.h"
#include "ui/panels/SettingsRig.h"

#include <gtest/gtest.h>

using panelstest::SettingsRig;
using Rect = juce::Rectangle<int>;

namespace
{
class SettingsConnections : public testing::Test
{
protected:
    void SetUp() override
    {
        ZARN_REQUIRE_PRIVATE_NETWORK();
        editortest::forgetSettings(); // a server switched on by an earlier test stays off
        rig = std::make_unique<SettingsRig>();
        rig->editor->setSettingsOpen (true);
        SettingsRig::click (panel().connectionsTab);
    }

    void TearDown() override
    {
        if (rig == nullptr)
            return;
        server().stop();
        rig.reset();
        editortest::forgetSettings(); // what the timer wrote switches no later test's server on
    }

    SettingsPanel& panel() { return rig->panel(); }
    OscServer& server() { return rig->processor.getOscServer(); }

    /** Runs the message loop and the server's timer until the condition holds, then refreshes the tab. */
    bool until (const std::function<bool()>& condition)
    {
        const auto held = editortest::runMessagesUntil ([&]
                                                        {
                                                            server().tick();
                                                            return condition(); });
        panel().refreshStatus();
        return held;
    }

    bool listening() { return server().status() == OscServerStatus::listening; }

    /** Types a port and presses Return in the editor. */
    void typePort (const juce::String& text)
    {
        panel().portEditor.setText (text, juce::dontSendNotification);
        panel().portEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        uitest::dispatchPendingMessages(); // the editor posts its Return to itself
    }

    std::unique_ptr<SettingsRig> rig;
};
} // namespace

//==============================================================================
TEST_F (SettingsConnections, TheRowsStandInTheirPlacesOnlyOnTheirTabAndTheButtonOpensAndClosesTheReference)
{
    auto& p = panel();
    EXPECT_TRUE (p.connectionsTab.isEnabled());
    EXPECT_EQ (p.currentTab, SettingsPanel::connectionsTabIndex);
    EXPECT_EQ (p.getBounds(), Rect (-28, 34, 480, 760));
    ASSERT_EQ (p.scroll.viewport.getWidth(), 368);

    EXPECT_EQ (p.oscStatus.getBounds(), Rect (184, 0, 184, 28));
    EXPECT_EQ (p.forgetButton.getBounds(), Rect (278, 108, 90, 28));
    EXPECT_EQ (p.portEditor.getBounds(), Rect (112, 144, 90, 28));
    EXPECT_EQ (p.openReferenceButton.getBounds(), Rect (0, 260, 176, 28));
    EXPECT_EQ (p.layoutContent (368), 288);
    EXPECT_EQ (p.versionSelector.getItems(), juce::StringArray ({ "1.1 (SLIP)", "1.0 (size)", "auto" }));

    // In the scrolling content in their order, shown on this tab only.
    const std::array<juce::Component*, 14> rows { &p.oscToggle, &p.oscStatus, &p.networkToggle, &p.addressLabel, &p.addressValue,
                                                  &p.devicesLabel, &p.devicesValue, &p.forgetButton, &p.portLabel, &p.portEditor,
                                                  &p.versionLabel, &p.versionSelector, &p.referenceHelp, &p.openReferenceButton };
    int previous = -1;
    for (auto* row : rows)
    {
        const auto index = p.scroll.content.getIndexOfChildComponent (row);
        EXPECT_GT (index, previous);
        previous = index;
        EXPECT_TRUE (row->isVisible());
    }
    EXPECT_FALSE (p.linkToggle.isVisible());
    EXPECT_FALSE (p.projectsPage.isVisible());
    SettingsRig::click (p.settingsTab);
    EXPECT_FALSE (p.oscToggle.isVisible());
    EXPECT_TRUE (p.linkToggle.isVisible());
    SettingsRig::click (p.connectionsTab);

    // The button opens the reference, and a second press closes it.
    auto& editor = *rig->editor;
    ASSERT_EQ (editor.oscDirectory, nullptr);
    SettingsRig::click (p.openReferenceButton);
    ASSERT_NE (editor.oscDirectory, nullptr);
    SettingsRig::click (p.openReferenceButton);
    EXPECT_EQ (editor.oscDirectory, nullptr);
    EXPECT_TRUE (editor.settingsOpen) << "the settings panel stays open";
}

TEST_F (SettingsConnections, TheStatusLineSaysWhatTheServerIsDoing)
{
    auto& p = panel();
    EXPECT_EQ (p.oscStatus.getText(), "off");

    SettingsRig::click (p.oscToggle);
    EXPECT_TRUE (server().getConfig().enabled);
    ASSERT_TRUE (until ([this]
                        { return listening(); }));
    EXPECT_EQ (p.oscStatus.getText(), "listening");
    EXPECT_EQ (server().listeningPort(), 9595);
    {
        osctest::TestClient first (9595, zarn::OscFraming::slip);
        ASSERT_TRUE (until ([this]
                            { return server().liveClientCount() == 1; }));
        EXPECT_EQ (p.oscStatus.getText(), "1 client");

        osctest::TestClient device (9595, zarn::OscFraming::slip, "127.0.0.2");
        ASSERT_TRUE (until ([this]
                            { return server().liveClientCount() == 2 && server().pendingDevices().size() == 1; }));
        EXPECT_EQ (p.oscStatus.getText(), "2 clients (1 waiting)");
    }

    SettingsRig::click (p.oscToggle);
    EXPECT_FALSE (server().getConfig().enabled);
    p.refreshStatus();
    EXPECT_EQ (p.oscStatus.getText(), "off");
    EXPECT_EQ (server().status(), OscServerStatus::off);
    SettingsRig::click (p.oscToggle);

    // Another program holds the port the user picks: said so until it lets go.
    auto holder = std::make_unique<juce::StreamingSocket>();
    ASSERT_TRUE (holder->createListener (0, "127.0.0.1"));
    const auto held = holder->getBoundPort();
    ASSERT_GE (held, 1024);
    typePort (juce::String (held));
    EXPECT_EQ (server().getConfig().port, held);
    ASSERT_TRUE (until ([this]
                        { return server().status() == OscServerStatus::portUnavailable; }));
    EXPECT_EQ (p.oscStatus.getText(), "port " + juce::String (held) + " in use");
    holder.reset();
    ASSERT_TRUE (until ([this]
                        { return listening(); }));
    EXPECT_EQ (p.oscStatus.getText(), "listening");
}

TEST_F (SettingsConnections, ThePortEditorAppliesOnlyANewPortInRange)
{
    auto& p = panel();
    SettingsRig::click (p.oscToggle);
    ASSERT_TRUE (until ([this]
                        { return listening(); }));
    EXPECT_EQ (p.portEditor.getText(), "9595");

    {
        // The configured port with a leading zero changes nothing: the client stays connected.
        osctest::TestClient client (9595, zarn::OscFraming::slip);
        ASSERT_TRUE (until ([this]
                            { return server().liveClientCount() == 1; }));
        typePort ("09595");
        EXPECT_EQ (p.portEditor.getText(), "9595");
        EXPECT_EQ (server().getConfig().port, 9595);
        server().tick();
        EXPECT_EQ (server().liveClientCount(), 1);
        EXPECT_EQ (server().listeningPort(), 9595);
    }

    for (const auto* typed : { "80", "70000", "1023", "" })
    {
        typePort (typed);
        EXPECT_EQ (server().getConfig().port, 9595) << typed;
        EXPECT_EQ (p.portEditor.getText(), "9595") << typed;
    }

    typePort ("8000");
    EXPECT_EQ (server().getConfig().port, 8000);
    EXPECT_EQ (p.portEditor.getText(), "8000");
    ASSERT_TRUE (until ([this]
                        { return server().listeningPort() == 8000; }));
    osctest::TestClient client (8000, zarn::OscFraming::slip);
    EXPECT_TRUE (client.isConnected());
    EXPECT_TRUE (until ([this]
                        { return server().liveClientCount() == 1; }));

    // The port goes with the session, not with the per-user settings.
    EXPECT_EQ ((int) rig->processor.getSession().buildSessionTree()["oscPort"], 8000);
}

TEST_F (SettingsConnections, EachVersionSegmentSetsItsFramingAndAClientFramingThatWayIsUnderstood)
{
    auto& p = panel();
    SettingsRig::click (p.oscToggle);

    auto* tempo = rig->processor.getParameterState().getParameter (KorvalParameters::globalParameterId ("tempo"));
    const struct
    {
        int segment;
        zarn::OscFraming framing;
        zarn::OscFraming client;
        double bpm;
    } cases[] = {
        { 1, zarn::OscFraming::lengthPrefix, zarn::OscFraming::lengthPrefix, 101.0 },
        { 2, zarn::OscFraming::detect, zarn::OscFraming::lengthPrefix, 102.0 },
        { 2, zarn::OscFraming::detect, zarn::OscFraming::slip, 103.0 },
        { 0, zarn::OscFraming::slip, zarn::OscFraming::slip, 104.0 },
    };
    for (const auto& c : cases)
    {
        p.versionSelector.selectAt (p.versionSelector.segmentBounds (c.segment).getCentreX());
        EXPECT_EQ (server().getConfig().framing, c.framing) << c.segment;
        EXPECT_TRUE (server().getConfig().enabled);
        ASSERT_TRUE (until ([this]
                            { return listening(); }));
        osctest::TestClient client (9595, c.client);
        ASSERT_TRUE (client.send (osctest::message ("/SetTempo", { osctest::floatArgument (c.bpm) })));
        EXPECT_TRUE (until ([&]
                            { return juce::exactlyEqual (tempo->convertFrom0to1 (tempo->getValue()), (float) c.bpm); }))
            << c.segment << " " << (int) c.client;
        EXPECT_EQ (p.versionSelector.getSelected(), c.segment);
    }

    // A configuration with detection shows the third segment.
    auto config = server().getConfig();
    config.framing = zarn::OscFraming::detect;
    server().applyConfig (config);
    p.refreshStatus();
    EXPECT_EQ (p.versionSelector.getSelected(), 2);
}

TEST_F (SettingsConnections, TheDevicesRowAndForgettingThem)
{
    auto& p = panel();
    const juce::StringArray devices { "10.0.0.7", "10.0.0.8", "10.0.0.9" };
    server().setApprovedDevices (devices);
    p.refreshStatus();

    // Network off: only this computer, yet the approved devices can still be forgotten.
    EXPECT_EQ (p.addressValue.getText(), "127.0.0.1");
    EXPECT_EQ (p.devicesValue.getText(), "network off");
    EXPECT_EQ (p.devicesValue.getTooltip(), "10.0.0.7, 10.0.0.8, 10.0.0.9");
    EXPECT_TRUE (p.forgetButton.isEnabled());

    SettingsRig::click (p.networkToggle);
    EXPECT_TRUE (server().getConfig().allowNetwork);
    p.refreshStatus();
    EXPECT_EQ (p.addressValue.getText(), "127.0.0.1") << "the namespace has only the loopback";
    EXPECT_EQ (p.devicesValue.getText(), "10.0.0.7, 10.0.0.8, 10.0.0.9");

    // A dismissed menu forgets nothing; an item forgets its device of the list the menu showed.
    p.forgetChosenDevices (devices, 0);
    EXPECT_EQ (server().approvedDevices(), devices);
    p.forgetChosenDevices (devices, 2);
    EXPECT_EQ (server().approvedDevices(), juce::StringArray ({ "10.0.0.7", "10.0.0.9" }));
    EXPECT_EQ (p.devicesValue.getText(), "10.0.0.7, 10.0.0.9");

    server().approveDevice ("10.0.0.10"); // approved while the menu was open: not on its list
    p.forgetChosenDevices (devices, SettingsPanel::allDevicesItem);
    EXPECT_EQ (server().approvedDevices(), juce::StringArray ({ "10.0.0.10" }));
    p.forgetChosenDevices ({ "10.0.0.10" }, SettingsPanel::allDevicesItem);
    EXPECT_TRUE (server().approvedDevices().isEmpty());
    EXPECT_EQ (p.devicesValue.getText(), "none allowed yet");
    EXPECT_EQ (p.devicesValue.getTooltip(), "");
    EXPECT_FALSE (p.forgetButton.isEnabled());
}

TEST_F (SettingsConnections, TheTimerWritesTheServersSettings)
{
    auto& p = panel();
    SettingsRig::click (p.oscToggle);
    SettingsRig::click (p.networkToggle);
    p.versionSelector.selectAt (p.versionSelector.segmentBounds (1).getCentreX());
    server().setApprovedDevices ({ "10.0.0.8", "10.0.0.7" });
    rig->tick();

    const std::pair<const char*, const char*> keys[] = {
        { "oscEnabled", "1" },
        { "oscNetwork", "1" },
        { "oscFraming", "2" },
        { "oscApprovedDevices", "10.0.0.7,10.0.0.8" },
    };
    for (const auto& [key, value] : keys)
        EXPECT_EQ (zarn::GlobalSettings::get (key), value) << key;
}
