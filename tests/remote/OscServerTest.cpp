// The OSC server end to end: real TCP connections on 127.0.0.1 from plain POSIX test clients
// that speak SLIP or the length prefix, into a headless processor driven block by block.
// Waits are bounded only so that a broken build fails instead of hanging; no test asserts how
// long anything took.

#include "plugin/KorvalAudioProcessor.h"
#include "remote/OscCodec.h"
#include "remote/OscTestClient.h"
#include "support/HostPlayHead.h"
#include "support/LoopbackConnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
using osctest::Bytes;
using osctest::floatArgument;
using osctest::message;
using osctest::TestClient;
using zarn::OscFraming;
using zarn::OscMessage;

// This limit only stops a broken build from hanging; no test measures time against it.
constexpr auto safetyLimit = std::chrono::seconds (20);

/** A processor with its OSC server listening on a free port of 127.0.0.1, framing detected. */
class Rig
{
public:
    // The port is 0, so the server listens on a free port, which the constructor waits for through
    // listeningPort. With prepared set to false, prepareToPlay is skipped, and the tests that do
    // this set tape states directly.
    explicit Rig (bool prepared = true, std::map<std::string, OscFeedbackSetting> feedback = {})
    {
        // The play head is set before prepareToPlay, so the processor sees the host's timeline
        // from its first block.
        processor.setPlayHead (&host);
        if (prepared)
            processor.prepareToPlay (host.sampleRate, blockSize);
        buffer.setSize (processor.getTotalNumOutputChannels(), blockSize);

        auto config = server().getConfig();
        config.enabled = true;
        config.port = 0;
        config.framing = OscFraming::detect;
        config.feedback = std::move (feedback);
        server().applyConfig (config);
        waitFor ([this]
                 { return server().listeningPort() != 0; });
    }

    ~Rig()
    {
        // The server is stopped before the resources are released, so its threads have finished
        // before the processor tears down.
        server().stop();
        processor.releaseResources();
    }

    OscServer& server() { return processor.getOscServer(); }
    int port() { return server().listeningPort(); }
    Tape& tape (int index) { return processor.getTapes()[(std::size_t) index]; }

    // Each block fills two channels with 0.25 and then moves the host time on by blockSize, so
    // beatAt advances one block per call.
    void runBlock()
    {
        buffer.clear();
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.25f, blockSize);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        host.timeInSamples += blockSize;
    }

    void runToBeat (double beat)
    {
        // Only whole blocks are run, so the play position may pass the beat by up to one block.
        while (host.beatAt (host.timeInSamples) < beat)
            runBlock();
    }

    /** The message thread's part: queued requests, then the feedback tick. */
    void pump (std::initializer_list<TestClient*> clients = {})
    {
        // Queued requests are applied before the feedback tick, so the feedback already reflects
        // what this pump applied.
        server().handleUpdateNowIfNeeded();
        server().tick();
        for (auto* client : clients)
            client->poll();
    }

    /** Pumps until the condition holds; false when it never did. */
    bool waitFor (const std::function<bool()>& condition, std::initializer_list<TestClient*> clients = {})
    {
        const auto giveUp = std::chrono::steady_clock::now() + safetyLimit;
        // Each check is followed by a 1 ms sleep and a pump, because no client request is applied
        // until pump runs.
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            pump (clients);
        }
        return true;
    }

    float tempo()
    {
        auto* p = processor.getParameterState().getParameter (KorvalParameters::globalParameterId ("tempo"));
        // The normalised value is converted back to plain units, so the result can be compared
        // with the bpm sent.
        return p->convertFrom0to1 (p->getValue());
    }

    /** Sends /SetTempo and waits until the tempo parameter has taken it. */
    bool setTempoThrough (TestClient& client, double bpm)
    {
        // The exact comparison holds because the tempos used in these tests (140, 100 + i, 130 +
        // i) are whole numbers and exact as floats.
        return client.send (message ("/SetTempo", { floatArgument (bpm) })) && waitFor ([&]
                                                                                        { return juce::exactlyEqual (tempo(), (float) bpm); });
    }

    float plain (int tapeIndex, const char* name)
    {
        auto* p = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (tapeIndex, name));
        return p->convertFrom0to1 (p->getValue());
    }

    static constexpr int blockSize = 512;
    HostPlayHead host;
    KorvalAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
};

std::map<std::string, OscFeedbackSetting> feedbackFor (std::initializer_list<const char*> patterns)
{
    std::map<std::string, OscFeedbackSetting> feedback;
    for (const auto* pattern : patterns)
        feedback[pattern] = { true, 0, 0 };
    return feedback;
}

// The command goes straight to the action router, bypassing OSC. An ASSERT here returns only from
// this helper, not from the calling test.
void startRecordingDirectly (Rig& rig, int tapeNumber)
{
    LoopCommand command;
    command.type = LoopCommand::Type::startRecord;
    command.tapeNumber = tapeNumber;
    ASSERT_EQ (rig.processor.getActionRouter().applyLoopCommand (command), CommandResult::done);
}

//==============================================================================
class OscServerFraming : public testing::TestWithParam<OscFraming>
{
};

TEST_P (OscServerFraming, StartRecordArmsTheFirstTape)
{
    Rig rig;
    TestClient client (rig.port(), GetParam());
    ASSERT_TRUE (client.isConnected());

    // The request is sent at beat 1.5. A non-zero tape request shows the message thread applied
    // it, and the state at beat 3 may be armed or recording.
    rig.runToBeat (1.5);
    ASSERT_TRUE (client.send (message ("/StartRecord/0")));
    ASSERT_TRUE (rig.waitFor ([&]
                              { return rig.tape (0).request.load() != 0; }));
    rig.runToBeat (3.0);

    const auto state = rig.tape (0).audio.state.load();
    EXPECT_TRUE (state == TapeState::armed || state == TapeState::recording) << (int) state;
}

TEST_P (OscServerFraming, ClearWithAStarClearsEveryTape)
{
    Rig rig;
    rig.processor.getModel().grid.cell (0, 1) = 1;
    rig.tape (1).controls.present.store (true);
    startRecordingDirectly (rig, 0);
    startRecordingDirectly (rig, 1);
    rig.runToBeat (2.0);
    ASSERT_EQ (rig.tape (0).audio.state.load(), TapeState::recording);
    ASSERT_EQ (rig.tape (1).audio.state.load(), TapeState::recording);
    rig.server().rebuildTargets(); // the feedback tick would, within 33 ms: the client threads see tape 1 now

    TestClient client (rig.port(), GetParam());
    ASSERT_TRUE (client.send (message ("/Clear/*")));
    EXPECT_TRUE (rig.waitFor ([&]
                              {
                                  // The clear is carried out while audio runs, so each check plays
                                  // one block before it reads the states.
                                  rig.runBlock();
                                  return rig.tape (0).audio.state.load() == TapeState::empty
                                         && rig.tape (1).audio.state.load() == TapeState::empty; }));
}

TEST_P (OscServerFraming, CopyWithAStarMarksNothingWhileCopyOfOneTapeMarksIt)
{
    // Prepared is false and the tape states are stored directly, so no audio has to run for the
    // copy to see two looping tapes.
    Rig rig (false, feedbackFor ({ "/Clipboard" }));
    rig.processor.getModel().grid.cell (0, 1) = 1;
    for (int t = 0; t < 2; ++t)
    {
        rig.tape (t).controls.present.store (true);
        rig.tape (t).audio.state.store (TapeState::loop);
    }
    rig.server().rebuildTargets();
    TestClient client (rig.port(), GetParam());

    // Requests are applied in the order they came: the answer to the refresh comes after the copy.
    ASSERT_TRUE (client.send (message ("/Copy/*")));
    ASSERT_TRUE (client.send (message ("/Refresh")));
    ASSERT_TRUE (rig.waitFor ([&]
                              { return client.count ("/Clipboard") > 0; },
                              { &client }));
    // The /Clipboard answer to the refresh comes after the copy, so reading -1 here shows a star
    // copy marked no tape.
    EXPECT_EQ (rig.processor.getModel().clipboard.tape, -1);

    ASSERT_TRUE (client.send (message ("/Copy/1")));
    EXPECT_TRUE (rig.waitFor ([&]
                              { return rig.processor.getModel().clipboard.tape == 1; }));
}

TEST_P (OscServerFraming, SetParameterSetsTheHostParameter)
{
    Rig rig;
    TestClient client (rig.port(), GetParam());
    ASSERT_TRUE (client.send (message ("/SetParameter/0/Feedback", { floatArgument (0.5) })));
    EXPECT_TRUE (rig.waitFor ([&]
                              { return juce::exactlyEqual (rig.plain (0, "feedback"), 0.5f); }));
}

TEST_P (OscServerFraming, ClearOnTheNextBarLineWaitsForTheLineAndEchoesWhenDone)
{
    Rig rig (true, feedbackFor ({ "/Clear/<n>" }));
    // Recording starts at beat 3.9 and has begun by beat 5, so the bar line ahead falls between
    // beats 7.9 and 8.1.
    rig.runToBeat (3.9);
    startRecordingDirectly (rig, 0);
    rig.runToBeat (5.0);
    ASSERT_EQ (rig.tape (0).audio.state.load(), TapeState::recording);

    TestClient client (rig.port(), GetParam());
    ASSERT_TRUE (client.send (message ("/Clear/0/~1")));
    // The timed clear waits in the server's echo book, so one pending echo shows that the request
    // was queued.
    ASSERT_TRUE (rig.waitFor ([&]
                              { return rig.server().pendingEchoCount() == 1; }));

    rig.runToBeat (7.9);
    EXPECT_EQ (rig.tape (0).audio.state.load(), TapeState::recording) << "nothing before the bar line";
    EXPECT_EQ (client.count ("/Clear/0"), 0) << "no echo before the engine did it";

    // Passing the bar line is what empties the tape, and the echo is held until the engine has
    // done it.
    rig.runToBeat (8.1);
    EXPECT_EQ (rig.tape (0).audio.state.load(), TapeState::empty);

    // The processor's timer hands each acknowledgement to the server.
    rig.processor.timerTick();
    EXPECT_EQ (rig.server().pendingEchoCount(), 0u);
    EXPECT_TRUE (rig.waitFor ([&]
                              { return client.count ("/Clear/0") == 1; },
                              { &client }));
}

// Names each instance after its framing, so a failure shows which framing broke.
INSTANTIATE_TEST_SUITE_P (BothFramings, OscServerFraming, testing::Values (OscFraming::slip, OscFraming::lengthPrefix),
                          [] (const testing::TestParamInfo<OscFraming>& testCase)
                          { return testCase.param == OscFraming::slip ? std::string ("Slip") : std::string ("LengthPrefix"); });

//==============================================================================
/** Tapes 0 and 1 recording side by side on the grid, tape 1 aliased "Bass", one client. The
    message thread is not pumped between an edit and the send: the client thread resolves the
    message against whatever addressing the edit left. */
class OscServerAddressing : public testing::Test
{
protected:
    void SetUp() override
    {
        rig.processor.getModel().grid.cell (0, 1) = 1;
        rig.tape (1).controls.present.store (true);
        // The grid edit is followed by a raised change count, as the edits in the tests below are.
        ++rig.processor.getModel().grid.changeCount;
        startRecordingDirectly (rig, 0);
        startRecordingDirectly (rig, 1);
        rig.runToBeat (2.0);
        ASSERT_EQ (rig.tape (0).audio.state.load(), TapeState::recording);
        ASSERT_EQ (rig.tape (1).audio.state.load(), TapeState::recording);
        setAlias (1, "Bass");
        ASSERT_TRUE (client.isConnected());
    }

    void setAlias (int tape, const char* alias)
    {
        auto config = rig.server().getConfig();
        config.aliases[(std::size_t) tape] = alias;
        rig.server().applyConfig (config);
    }

    /** Sends without pumping until the client thread has queued a request (or gave up), then
        applies it and plays until the tape is empty; false when it never empties. */
    bool sendAndWaitForEmpty (const char* address, int tape)
    {
        if (! client.send (message (address)))
            return false;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (2);
        // No pump runs while this loop waits for the client thread to queue the request, so the
        // address was resolved against the addressing that the edit left, not a rebuilt one.
        while (! rig.server().isUpdatePending() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return rig.waitFor ([&]
                            {
                                rig.runBlock();
                                return rig.tape (tape).audio.state.load() == TapeState::empty; });
    }

    Rig rig;
    // Members are built in declaration order, so rig is already listening when the client reads
    // its port.
    TestClient client { rig.port(), OscFraming::slip };
};

TEST_F (OscServerAddressing, AnAliasNamesItsTapeAtOnceAfterTheTapeMoves)
{
    auto& grid = rig.processor.getModel().grid;
    grid.cell (0, 0) = 1;
    // The grid edit moves Bass's tape, yet the alias must still reach tape 1, and tape 0 must keep
    // recording.
    grid.cell (0, 1) = 0;
    ++grid.changeCount;

    EXPECT_TRUE (sendAndWaitForEmpty ("/Clear/Bass", 1));
    EXPECT_EQ (rig.tape (0).audio.state.load(), TapeState::recording) << "the tape now at Bass's old number was cleared";
}

TEST_F (OscServerAddressing, AGroupIsAddressableAtOnceAfterItIsAdded)
{
    auto& groups = rig.processor.getModel().groups;
    const auto place = groups.add();
    ASSERT_TRUE (place.has_value());
    // The mask 1u << 1 puts only tape 1 in the new group, so clearing the group must leave tape 0
    // recording.
    groups.setTapes (*place, 1u << 1);

    const auto address = "/Group/" + std::to_string (*place) + "/Clear";
    EXPECT_TRUE (sendAndWaitForEmpty (address.c_str(), 1));
    EXPECT_EQ (rig.tape (0).audio.state.load(), TapeState::recording);
}

//==============================================================================
TEST (OscServerFeedback, StateReportsRecordingOnceWhenRecordingStarts)
{
    Rig rig (true, feedbackFor ({ "/State/<n>" }));
    TestClient client (rig.port(), OscFraming::slip);
    ASSERT_TRUE (client.send (message ("/Refresh")));
    ASSERT_TRUE (rig.waitFor ([&]
                              { return client.count ("/State/0", "empty") > 0; },
                              { &client }));

    // Recording starts at beat 0.9, so by beat 1.5 the state has changed once.
    rig.runToBeat (0.9);
    startRecordingDirectly (rig, 0);
    rig.runToBeat (1.5);
    ASSERT_EQ (rig.tape (0).audio.state.load(), TapeState::recording);
    ASSERT_TRUE (rig.waitFor ([&]
                              { return client.count ("/State/0", "recording") > 0; },
                              { &client }));

    // Twenty blocks with pumps and no further change must add no report, so the state is sent when
    // it changes and not on every tick.
    for (int tick = 0; tick < 20; ++tick)
    {
        rig.runBlock();
        rig.pump ({ &client });
    }
    EXPECT_EQ (client.count ("/State/0", "recording"), 1);
}

TEST (OscServerFeedback, ThePlayHeadBundleOfTwoLoopingTapesIsSixtyFourBytes)
{
    Rig rig (false, feedbackFor ({ "/PlayHead/<n>" }));
    rig.processor.getModel().grid.cell (0, 1) = 1;
    for (int t = 0; t < 2; ++t)
    {
        rig.tape (t).controls.present.store (true);
        rig.tape (t).audio.state.store (TapeState::loop);
    }

    TestClient client (rig.port(), OscFraming::lengthPrefix);
    ASSERT_TRUE (client.send (message ("/Refresh")));
    const auto isBundle = [] (const Bytes& packet)
    { return packet.size() >= 8 && std::string (packet.begin(), packet.begin() + 7) == "#bundle"; };
    ASSERT_TRUE (rig.waitFor ([&]
                              { return std::any_of (client.packets.begin(), client.packets.end(), isBundle); },
                              { &client }));

    const auto bundle = *std::find_if (client.packets.begin(), client.packets.end(), isBundle);
    // 64 bytes are a 16-byte head plus two elements. Each element is a 4-byte size and a 20-byte
    // message: "/PlayHead/0" padded to 12 bytes, ",f" padded to 4, and a 4-byte float.
    ASSERT_EQ (bundle.size(), 64u);
    // "#bundle" with its terminating zero, followed by the time tag 1, which OSC reads as
    // "immediately".
    const Bytes head { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    EXPECT_EQ (Bytes (bundle.begin(), bundle.begin() + 16), head);
    EXPECT_EQ (Bytes (bundle.begin() + 16, bundle.begin() + 20), (Bytes { 0, 0, 0, 20 }));
    // The second size field sits at 40: the 16-byte head plus the first element's 4 + 20 bytes.
    EXPECT_EQ (Bytes (bundle.begin() + 40, bundle.begin() + 44), (Bytes { 0, 0, 0, 20 }));

    std::vector<OscMessage> positions;
    ASSERT_TRUE (zarn::decodeOscPacket (bundle.data(), bundle.size(), positions));
    ASSERT_EQ (positions.size(), 2u);
    for (int t = 0; t < 2; ++t)
    {
        EXPECT_EQ (positions[(std::size_t) t].address, "/PlayHead/" + std::to_string (t));
        ASSERT_EQ (positions[(std::size_t) t].arguments.size(), 1u);
        EXPECT_EQ (positions[(std::size_t) t].arguments[0].tag, 'f');
        EXPECT_GE (positions[(std::size_t) t].arguments[0].number, 0.0);
        EXPECT_LT (positions[(std::size_t) t].arguments[0].number, 1.0);
    }
}

TEST (OscServerFeedback, AValueTakenAsSentGoesToTheOtherClientsButNotBackToTheSender)
{
    struct Case
    {
        const char* address;
        float value;
        bool senderHearsIt;
    };
    // Each case gives a value and whether its sender must hear it back: only a value taken exactly
    // as sent, through a plain address, stays silent toward the sender.
    const Case cases[] = {
        { "/SetParameter/0/Feedback", 0.5f, false },
        { "/SetParameter/*/Feedback", 0.25f, true }, // through wildcards
        { "/SetParameter/0/Feedback", 7.0f, true },  // held to its range
        { "/SetParameter/0/Length", 8.0f, true },    // a loop length always goes back
    };

    for (const auto& c : cases)
    {
        Rig rig (true, feedbackFor ({ "/SetParameter/<n>/Feedback", "/SetParameter/<n>/Length" }));
        TestClient sender (rig.port(), OscFraming::slip);
        TestClient other (rig.port(), OscFraming::slip);
        ASSERT_TRUE (sender.send (message ("/Refresh")));
        ASSERT_TRUE (other.send (message ("/Refresh")));
        // Both the star and the plain address are counted under tape 0's own address, which is
        // what the feedback sends.
        const std::string address = std::string (c.address).find ("Length") != std::string::npos ? "/SetParameter/0/Length" : "/SetParameter/0/Feedback";
        ASSERT_TRUE (rig.waitFor ([&]
                                  { return sender.count (address) > 0 && other.count (address) > 0; },
                                  { &sender, &other }));
        // Let whatever the refreshes set off arrive first, so only the value's own copy counts.
        for (int i = 0; i < 20; ++i)
        {
            rig.pump ({ &sender, &other });
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        // The sender's count is taken as a baseline, so only a copy caused by the value itself can
        // raise it.
        const auto senderBefore = sender.count (address);

        ASSERT_TRUE (sender.send (message (c.address, { floatArgument (c.value) })));
        // The other client already has one copy from its refresh, so a count above one is the
        // value's own copy.
        ASSERT_TRUE (rig.waitFor ([&]
                                  { return other.count (address) > 1; },
                                  { &sender, &other }))
            << c.address;
        // The sender's copy, if any, was queued in the same step as the other's.
        for (int i = 0; i < 20; ++i)
        {
            rig.pump ({ &sender, &other });
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        EXPECT_EQ (sender.count (address) > senderBefore, c.senderHearsIt) << c.address << " " << c.value;
    }
}

//==============================================================================
TEST (OscServerDevices, AFreshServerIsOffOnItsDefaultPort)
{
    KorvalAudioProcessor processor;
    auto& server = processor.getOscServer();
    // A fresh processor's server does not listen and has 9595 as its published port.
    EXPECT_EQ (server.status(), OscServerStatus::off);
    EXPECT_EQ (server.listeningPort(), 0);
    EXPECT_EQ (server.publishedPort(), 9595);
    EXPECT_EQ (listLocalIpv4Addresses (false), juce::StringArray ("127.0.0.1"));
    EXPECT_EQ (tapeAliasIdentifier (2).toString(), "alias2");
}

TEST (OscServerDevices, TheAddressesOfferedLeaveOutLoopbackLinkLocalAndMulticast)
{
    const struct
    {
        const char* name;
        juce::StringArray listed;
        juce::StringArray offered;
    } cases[] = {
        { "nothing listed", {}, { "127.0.0.1" } },
        { "only the loopback", { "127.0.0.1" }, { "127.0.0.1" } },
        { "a network address", { "127.0.0.1", "192.168.1.20" }, { "192.168.1.20" } },
        { "link-local", { "169.254.3.4", "10.0.0.2" }, { "10.0.0.2" } },
        { "multicast first and last", { "224.0.0.251", "239.255.255.250", "223.1.1.1", "240.0.0.1" }, { "223.1.1.1", "240.0.0.1" } },
        { "none left", { "127.0.0.1", "169.254.0.1", "230.1.2.3" }, { "127.0.0.1" } },
        { "another loopback address stays", { "127.0.0.2" }, { "127.0.0.2" } },
        { "in the order listed", { "10.1.1.1", "172.16.0.5", "192.168.0.9" }, { "10.1.1.1", "172.16.0.5", "192.168.0.9" } },
    };
    for (const auto& c : cases)
    {
        juce::Array<juce::IPAddress> addresses;
        for (const auto& text : c.listed)
            addresses.add (juce::IPAddress (text));
        EXPECT_EQ (reachableIpv4Addresses (addresses), c.offered) << c.name;
    }
    EXPECT_EQ (reachableIpv4Addresses ({ juce::IPAddress ("::1"), juce::IPAddress ("fe80::1") }), juce::StringArray ("127.0.0.1"))
        << "IPv6 addresses are not offered";
}

TEST (OscServerDevices, AnUnknownDeviceWaitsForApprovalAndIsPromptedAtMostOnceAWhile)
{
    Rig rig (true);
    TestClient first (rig.port(), OscFraming::slip, "127.0.0.2");
    TestClient second (rig.port(), OscFraming::slip, "127.0.0.2");
    ASSERT_TRUE (first.isConnected());
    ASSERT_TRUE (second.isConnected());
    ASSERT_TRUE (rig.waitFor ([&]
                              { return rig.server().pendingDevices().size() == 1; }));
    EXPECT_EQ (rig.server().pendingDevices(), juce::StringArray ("127.0.0.2")) << "two connections, one device";

    EXPECT_EQ (rig.server().devicesToPrompt(), juce::StringArray ("127.0.0.2"));
    // A second call right after the first returns nothing, so a device is prompted at most once
    // within the interval.
    EXPECT_TRUE (rig.server().devicesToPrompt().isEmpty()) << "not asked about again at once";

    // Ignored until approved, then the next packet works without reconnecting.
    ASSERT_TRUE (first.send (message ("/SetParameter/0/Feedback", { floatArgument (0.75) })));
    // About 200 ms of pumping gives an unapproved request every chance to be applied, and the
    // feedback must stay at 0.
    for (int i = 0; i < 200; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        rig.pump();
    }
    EXPECT_EQ (rig.plain (0, "feedback"), 0.0f);

    rig.server().approveDevice ("127.0.0.2");
    EXPECT_TRUE (rig.server().pendingDevices().isEmpty());
    ASSERT_TRUE (first.send (message ("/SetParameter/0/Feedback", { floatArgument (0.75) })));
    EXPECT_TRUE (rig.waitFor ([&]
                              { return juce::exactlyEqual (rig.plain (0, "feedback"), 0.75f); }));
}

TEST (OscServerDevices, SwitchingOffKeepsTheApprovedDevicesAndLoopbackStaysApprovedByRule)
{
    Rig rig (false);
    rig.server().setApprovedDevices ({ "10.0.0.2", "127.0.0.1" });

    auto config = rig.server().getConfig();
    config.enabled = false;
    rig.server().applyConfig (config);
    EXPECT_EQ (rig.server().status(), OscServerStatus::off);
    EXPECT_EQ (rig.server().approvedDevices(), juce::StringArray ({ "10.0.0.2", "127.0.0.1" }));

    config.enabled = true;
    rig.server().applyConfig (config);
    ASSERT_TRUE (rig.waitFor ([&]
                              { return rig.server().listeningPort() != 0; }));
    TestClient local (rig.port(), OscFraming::slip);
    rig.server().revokeDevice ("127.0.0.1");
    EXPECT_EQ (rig.server().approvedDevices(), juce::StringArray ("10.0.0.2"));

    // The rig was built unprepared, so prepareToPlay is called here before the request is expected
    // to reach the parameter.
    rig.processor.prepareToPlay (48000.0, Rig::blockSize);
    ASSERT_TRUE (local.send (message ("/SetParameter/0/Feedback", { floatArgument (0.5) })));
    EXPECT_TRUE (rig.waitFor ([&]
                              { return juce::exactlyEqual (rig.plain (0, "feedback"), 0.5f); }))
        << "the local controller keeps working";
}
//==============================================================================
/** Waits out the grace after which a connection that has said nothing may lose its slot. */
void waitOutTheSilentGrace()
{
    // A quarter more than the grace is waited, so every silent connection is past it.
    std::this_thread::sleep_for (std::chrono::duration<double, std::milli> (1.25 * zarn::OscTransport::defaultSilentGraceMs));
}

TEST (OscServerSlots, EightSilentConnectionsMakeRoomForAnApprovedDeviceAfterTheirGrace)
{
    Rig rig;
    std::vector<std::unique_ptr<TestClient>> silent;
    for (int i = 0; i < zarn::OscTransport::maxLiveClients; ++i)
    {
        // Every slot is filled with a client that never sends anything.
        silent.push_back (std::make_unique<TestClient> (rig.port(), OscFraming::slip));
        ASSERT_TRUE (silent.back()->isConnected());
    }
    ASSERT_TRUE (rig.waitFor ([&]
                              { return rig.server().liveClientCount() == zarn::OscTransport::maxLiveClients; }));
    waitOutTheSilentGrace();

    // The newcomer's address is approved before it connects, so it claims a slot and the silent
    // connection held longest is closed.
    rig.server().approveDevice ("127.0.0.3");
    TestClient controller (rig.port(), OscFraming::slip, "127.0.0.3");
    ASSERT_TRUE (controller.isConnected());
    EXPECT_TRUE (silent.front()->waitForClose()) << "the one silent longest made room";
    EXPECT_TRUE (rig.setTempoThrough (controller, 140.0));
}

TEST (OscServerSlots, EightClientsThatTalkKeepTheirSlotsAgainstANinth)
{
    Rig rig;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < zarn::OscTransport::maxLiveClients; ++i)
    {
        clients.push_back (std::make_unique<TestClient> (rig.port(), OscFraming::slip));
        // Each client sends a different tempo, so waiting for that value proves that this client's
        // message was applied.
        ASSERT_TRUE (rig.setTempoThrough (*clients.back(), 100.0 + i));
    }
    waitOutTheSilentGrace();

    TestClient ninth (rig.port(), OscFraming::slip);
    // Eight clients that have spoken keep their slots, so the ninth connection is closed rather
    // than taking one.
    EXPECT_TRUE (ninth.waitForClose());
    for (std::size_t i = 0; i < clients.size(); ++i)
        EXPECT_TRUE (rig.setTempoThrough (*clients[i], 130.0 + (double) i)) << i;
}
} // namespace
