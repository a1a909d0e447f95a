// What a drop on the strip changes outside the window: the tape numbers the command layer, OSC
// controllers and MIDI bindings address, and the saved session.

#include "remote/MidiActions.h"
#include "remote/OscCodec.h"
#include "remote/OscUnframer.h"
#include "ui/tapes/StripRig.h"

#include <gtest/gtest.h>

using striptest::FaceDrag;
using striptest::StripRig;

namespace
{
/** Four tapes in the first row; tape 3 dragged onto the left half of the first cell, which
    ripples the others on: tape 3 becomes number 0, tapes 0, 1 and 2 numbers 1, 2 and 3. */
class DropEffects : public uitest::WithLook
{
protected:
    void dropTapeThreeFirst()
    {
        FaceDrag drag (*rig.strip, 3);
        drag.to (rig.cellPoint (0, 0, 0.25f));
        drag.drop (rig.cellPoint (0, 0, 0.25f));
        ASSERT_EQ (rig.arrangement(), juce::String ("3012/----"));
    }

    KorvalAudioProcessor& processor() { return rig.rig.processor; }
    std::int32_t request (int tape) { return processor().getTapes()[(std::size_t) tape].request.load(); }

    StripRig rig;
};

/** A controller on one TCP connection that sends SLIP-framed OSC messages. */
class SendingClient
{
public:
    explicit SendingClient (int port) { connected = socket.connect ("127.0.0.1", port, 2000); }

    bool send (const std::string& address)
    {
        const auto packet = zarn::encodeOscMessage ({ address, {} });
        std::vector<std::uint8_t> frame;
        zarn::appendSlipFrame (frame, packet.data(), packet.size());
        return socket.write (frame.data(), (int) frame.size()) == (int) frame.size();
    }

    bool connected = false;

private:
    juce::StreamingSocket socket;
};
} // namespace

TEST_F (DropEffects, TheCommandLayerAddressesTheTapesByTheirNewPlaces)
{
    auto& router = processor().getActionRouter();
    const auto count = rig.grid().changeCount;
    ASSERT_NO_FATAL_FAILURE (dropTapeThreeFirst());

    EXPECT_EQ (rig.grid().changeCount, count + 1);
    EXPECT_EQ (router.tapeNumberOf (3), 0);
    EXPECT_EQ (router.tapeNumberOf (0), 1);
    EXPECT_EQ (router.tapeNumberOf (1), 2);
    EXPECT_EQ (router.tapeNumberOf (2), 3);

    LoopCommand command;
    command.type = LoopCommand::Type::startRecord;
    command.tapeNumber = 0;
    ASSERT_EQ (router.applyLoopCommand (command), CommandResult::done);
    EXPECT_NE (request (3), 0);
    EXPECT_EQ (request (0), 0);
    rig.rig.runBlocks (8);
    const auto state = processor().getTapes()[3].audio.state.load();
    EXPECT_TRUE (state == TapeState::armed || state == TapeState::recording) << (int) state;
}

TEST_F (DropEffects, OscNumbersAndAliasesFollowAfterOneServerTick)
{
    auto& server = processor().getOscServer();
    auto config = server.getConfig();
    config.enabled = true;
    config.port = 0; // any free port of the loopback
    config.framing = zarn::OscFraming::detect;
    config.aliases[0] = "kick";
    server.applyConfig (config);
    for (int i = 0; i < 2000 && server.listeningPort() == 0; ++i)
        juce::Thread::sleep (1);
    ASSERT_NE (server.listeningPort(), 0);
    server.tick(); // the aliases as they stand before the drop

    ASSERT_NO_FATAL_FAILURE (dropTapeThreeFirst());
    server.tick();

    SendingClient client (server.listeningPort());
    ASSERT_TRUE (client.connected);
    const auto deliver = [&] (const std::string& address, int tape)
    {
        ASSERT_TRUE (client.send (address));
        for (int i = 0; i < 5000 && request (tape) == 0; ++i)
        {
            juce::Thread::sleep (1);
            server.handleUpdateNowIfNeeded();
        }
    };

    deliver ("/StartRecord/0", 3);
    EXPECT_NE (request (3), 0) << "number 0 is tape 3 now";
    EXPECT_EQ (request (0), 0);

    deliver ("/StartRecord/kick", 0);
    EXPECT_NE (request (0), 0) << "the alias follows its tape to place 1";
    EXPECT_EQ (request (1), 0);
    server.stop();
}

TEST_F (DropEffects, AMidiBindingForPlaceZeroDrivesWhicheverTapeStandsThere)
{
    auto& map = processor().getMidiMap();
    MidiMap::Binding arm;
    arm.target = zarn::findMidiAction ("loop.Arm");
    arm.index = 0;
    arm.type = MidiMap::MessageType::note;
    arm.channel = 1;
    arm.number = 60;
    arm.low = 1.0f;
    arm.high = 127.0f;
    map.setBinding (arm);

    ASSERT_NO_FATAL_FAILURE (dropTapeThreeFirst());
    map.push ({ 1, 1, 60, 100 });
    map.tick();
    EXPECT_NE (request (3), 0);
    EXPECT_EQ (request (0), 0);
}

TEST_F (DropEffects, TheSavedGridFollowsAndMovingBackRestoresTheSavedState)
{
    auto& session = processor().getSession();
    juce::Thread::sleep (600); // past the settle time after the prepare
    session.refreshStateCache();
    ASSERT_FALSE (session.unsavedChanges.load());
    const auto saved = processor().fingerprint();

    ASSERT_NO_FATAL_FAILURE (dropTapeThreeFirst());
    const auto grid = processor().buildSettingsTree().getChildWithName ("Grid");
    EXPECT_EQ ((int) grid["rows"], 2);
    EXPECT_EQ ((int) grid["cols"], 4);
    for (const auto& [tape, cell] : { std::pair { 3, 0 }, { 0, 1 }, { 1, 2 }, { 2, 3 } })
        EXPECT_EQ ((int) grid["e" + juce::String (tape)], cell) << "tape " << tape;
    EXPECT_NE (processor().fingerprint(), saved);
    session.refreshStateCache();
    EXPECT_TRUE (session.unsavedChanges.load());

    // Back after its neighbour: the insert shifts 0, 1 and 2 into the freed first cell.
    FaceDrag back (*rig.strip, 3);
    back.to (rig.cellPoint (0, 3, 0.75f));
    back.drop (rig.cellPoint (0, 3, 0.75f));
    ASSERT_EQ (rig.arrangement(), juce::String ("0123/----"));
    EXPECT_EQ (processor().fingerprint(), saved);
    session.refreshStateCache();
    EXPECT_FALSE (session.unsavedChanges.load());
}
