// The keys of a tape face: their MIDI-learn marks, what a click does to the host, the command
// layer and OSC, and how long a click keeps a key pressed in.

#include "remote/MidiActions.h"
#include "remote/OscCodec.h"
#include "remote/OscUnframer.h"
#include "support/CaseNames.h"
#include "ui/UiTestSupport.h"
#include "ui/tapes/TapeFaceStage.h"
#include "ui/widgets/MidiTargetMarks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using facetest::Rig;
using facetest::SteppedClock;
using Type = LoopCommand::Type;

namespace
{
/** What the host sees of the processor's parameters, in order. */
struct HostView final : public juce::AudioProcessorListener
{
    // Registers on construction and unregisters in the destructor, so each test declares its
    // HostView after the processor; it is then destroyed first, while the processor still exists.
    explicit HostView (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostView() override { processor.removeListener (this); }

    // Each change is stored as the parameter's id, a space and the value to one decimal, e.g.
    // "krv.eng0.arm 1.0", which is the shape `of` splits on.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        seen.add (idOf (index) + " " + juce::String (value, 1));
    }
    // The begin is recorded before the hook runs, and the hook runs inside the host notification
    // itself, so a test can sample processor state at that exact moment.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        seen.add (idOf (index) + " begin");
        if (atGestureBegin)
            atGestureBegin (idOf (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { seen.add (idOf (index) + " end"); }
    // Needed to complete the listener interface; processor-wide changes are not recorded.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    /** What the host saw of one parameter, its id left out. */
    juce::StringArray of (const juce::String& id) const
    {
        // Keeps the order of `seen` and strips the "<id> " prefix, so a pulse reads "begin",
        // "1.0", "0.0", "end"; the space in the prefix stops an id from matching a longer id that
        // merely starts with it.
        juce::StringArray events;
        for (const auto& event : seen)
            if (event.startsWith (id + " "))
                events.add (event.fromFirstOccurrenceOf (" ", false, false));
        return events;
    }

    juce::String idOf (int index) const
    {
        // A parameter that is not an AudioProcessorParameterWithID is reported as "?".
        if (auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]))
            return parameter->paramID;
        return "?";
    }

    juce::AudioProcessor& processor;
    juce::StringArray seen;
    // Empty unless a test sets it; called with the id of every parameter whose gesture begins.
    std::function<void (const juce::String& id)> atGestureBegin;
};

/** The commands the router's listener is told of. */
struct Echoes
{
    explicit Echoes (ActionRouter& router)
    {
        // Only the command is kept and the CommandResult argument is dropped, so `commands` lists,
        // in order, every command this listener was called with.
        router.onLoopAction = [this] (const LoopCommand& command, CommandResult)
        { commands.push_back (command); };
    }
    std::vector<LoopCommand> commands;
};

/** Whether the key, painted on its own, is drawn pressed in: its top is then empty. */
bool looksPressedIn (TapeKey& key)
{
    // The key is rendered on its own, and one pixel is read at its horizontal middle, two pixels
    // below its top edge.
    const auto image = uitest::render (key);
    return image.getPixelAt (key.getWidth() / 2, 2).getAlpha() == 0;
}
} // namespace

// Tape 2 is used rather than 0, so a slot that fell back to 0 would fail the slot check.
TEST (TapeKeys, EveryKeyOfTape2CarriesItsActionAndTheTapeIndex)
{
    KorvalAudioProcessor processor;
    LoopTape face (processor, 2);
    // Pairs each command type with its MIDI action name; the key of that type must be marked with
    // exactly that action and with slot 2.
    const struct
    {
        Type kind;
        const char* action;
    } keys[] = { { Type::startRecord, "loop.Arm" }, { Type::stopRecord, "loop.Stop" }, { Type::capture, "loop.Capture" }, { Type::clear, "loop.Clear" }, { Type::reverse, "loop.Reverse" }, { Type::copy, "loop.Copy" }, { Type::move, "loop.Move" }, { Type::paste, "loop.Paste" }, { Type::merge, "loop.Merge" } };
    for (const auto& key : keys)
    {
        const auto mark = MidiTargetMarks::read (face.getKey (key.kind));
        EXPECT_TRUE (mark.marked) << key.action;
        EXPECT_EQ (mark.target, zarn::findMidiAction (key.action)) << key.action;
        EXPECT_EQ (mark.slot, 2) << key.action;
    }
    // The caret and the name label are on the face but must carry no MIDI mark.
    EXPECT_FALSE (MidiTargetMarks::read (face.getCaret()).marked);
    EXPECT_FALSE (MidiTargetMarks::read (face.getNameLabel()).marked);

    // The tour finds the keys and the caret by their names.
    for (const auto* name : { "ARM", "STOP", "CAP", "CLR", "RVRS", "CPY", "MV", "PST", "MRG", "Loop settings" })
        EXPECT_NE (facetest::childNamed (face, name), nullptr) << name;
}

// The rig's sample rate and block size, and the ignore window the arm slot is expected to get at
// that rate.
struct PulseCase
{
    double sampleRate;
    int blockSize;
    double ignoreWindowMs;
};

class ArmKey : public testing::TestWithParam<PulseCase>
{
};

TEST_P (ArmKey, PulsesTheHostOnceRunsTheCommandOnceAndStaysDownWhileTheTapeRecords)
{
    const auto& c = GetParam();
    Rig rig (c.sampleRate, c.blockSize);
    SteppedClock clock;
    LoopTape face (rig.processor, 0, clock.environment());
    face.setBounds (0, 0, LoopTape::faceWidth, LoopTape::faceHeight);
    HostView host (rig.processor);
    Echoes echoes (rig.processor.getActionRouter());
    // Tape 0's first action slot; the hook below samples it only when "krv.eng0.arm" begins a
    // gesture.
    auto& slot = rig.processor.getTapeActions()[0][0];
    // What the slot holds when the host sees the pulse begin (the mirror stores the 0 after it).
    float slotValue = 0.0f;
    // Sampled together with the slot value, at the same moment.
    double ignoreUntilMs = 0.0;
    // Gesture begins of any other parameter are ignored, so these values come only from the arm
    // pulse.
    host.atGestureBegin = [&] (const juce::String& id)
    {
        if (id != "krv.eng0.arm")
            return;
        slotValue = slot.value.load();
        ignoreUntilMs = slot.ignoreUntilMs.load();
    };

    // `before` and `after` bracket the click, so the ignore deadline can be checked without
    // knowing the exact time of the click.
    const auto before = zarn::platform::nowMs();
    face.getKey (Type::startRecord).triggerClick();
    // Pending messages are dispatched so that anything the click posted has run before the checks.
    uitest::dispatchPendingMessages();
    const auto after = zarn::platform::nowMs();

    // The arm parameter is pulsed exactly once: a gesture opens, the value goes to 1 and back to
    // 0, and the gesture closes.
    EXPECT_EQ (host.of ("krv.eng0.arm").joinIntoString (", "), "begin, 1.0, 0.0, end");
    // The event counts of the other three momentary parameters are summed; any event on any of
    // them fails the test.
    EXPECT_EQ (host.of ("krv.eng0.stop").size() + host.of ("krv.eng0.capture").size() + host.of ("krv.eng0.clear").size(), 0);
    EXPECT_FLOAT_EQ (slotValue, 1.0f);
    // With before = 1000 ms and after = 1003 ms at 48 kHz, the deadline must lie between 1500 and
    // 1503 ms.
    EXPECT_GE (ignoreUntilMs, before + c.ignoreWindowMs);
    EXPECT_LE (ignoreUntilMs, after + c.ignoreWindowMs);
    // ASSERT rather than EXPECT, so commands[0] below is read only when exactly one command
    // arrived.
    ASSERT_EQ (echoes.commands.size(), 1u);
    EXPECT_EQ (echoes.commands[0].type, Type::startRecord);
    EXPECT_EQ (echoes.commands[0].tapeNumber, 0);

    // The mirror saw the pulse inside its ignore window: blocks and ticks do not run it again.
    for (int i = 0; i < 8; ++i)
    {
        // Eight rounds of four blocks plus a timer tick, 32 blocks in all; the slot must end up
        // not pending and no second command may be echoed.
        rig.runBlocks (4);
        rig.processor.timerTick();
    }
    EXPECT_FALSE (slot.pending.load());
    EXPECT_EQ (echoes.commands.size(), 1u);
    const auto state = rig.state (0);
    // Either armed or recording passes; on failure the state is printed as its integer value.
    EXPECT_TRUE (state == TapeState::armed || state == TapeState::recording) << (int) state;

    // Long after the click's hold-in, the lit key stays down.
    clock.advance (1000.0);
    // The face is refreshed so the keys take the tape's current state before being checked.
    face.refresh();
    EXPECT_TRUE (face.getKey (Type::startRecord).isLit());
    EXPECT_TRUE (looksPressedIn (face.getKey (Type::startRecord)));
    // The capture key is neither lit nor recently clicked, so it must draw up; this guards against
    // looksPressedIn always returning true.
    EXPECT_FALSE (looksPressedIn (face.getKey (Type::capture)));
}

// The first case expects 500 ms, where six blocks of 512 at 48 kHz last 64 ms; the second expects
// exactly six blocks of 4096 at 44.1 kHz, 6 × 4096 / 44100 s ≈ 557 ms.
INSTANTIATE_TEST_SUITE_P (Rates, ArmKey,
                          testing::Values (PulseCase { 48000.0, 512, 500.0 },                       // six blocks are 64 ms
                                           PulseCase { 44100.0, 4096, 6000.0 * 4096.0 / 44100.0 }), // 557 ms
                          [] (const auto& testCase)
                          { return zarn::test::numberName (testCase.param.sampleRate) + "Hz_blocksOf" + std::to_string (testCase.param.blockSize); });

TEST (TapeKeys, KeysWithoutATriggerChangeNoParameter)
{
    KorvalAudioProcessor processor;
    // Tape 0 is staged as a loop, so each of the clicked commands has a tape with content to act
    // on.
    facetest::Stage { processor }.state (0, TapeState::loop, 4.0);
    processor.getModel().clipboard = { 1, false }; // PST and MRG have something to take
    LoopTape face (processor, 0);
    HostView host (processor);
    // All five keys are clicked before a single dispatch, so the check below covers their combined
    // effect.
    for (const auto kind : { Type::reverse, Type::copy, Type::move, Type::paste, Type::merge })
        face.getKey (kind).triggerClick();
    uitest::dispatchPendingMessages();
    // Reverse sets the tape's "reverse" parameter as the command's own effect; no key pulses a
    // momentary parameter or opens a gesture.
    for (const auto& event : host.seen)
        EXPECT_FALSE (event.endsWith (" begin") || event.endsWith (" end") || event.containsIgnoreCase (".arm ")
                      || event.containsIgnoreCase (".stop ") || event.containsIgnoreCase (".capture ")
                      || event.containsIgnoreCase (".clear "))
            << event;
    // Every action slot of tape 0 must still hold 0: none of these keys wrote a momentary value.
    for (const auto& slot : processor.getTapeActions()[0])
        EXPECT_EQ (slot.value.load(), 0.0f);
}

TEST (TapeKeys, ATapeIsAddressedByItsPlaceOnTheGrid)
{
    KorvalAudioProcessor processor;
    auto& grid = processor.getModel().grid;
    // -1 marks an empty cell; tape 2 then takes the first cell and tape 0 the second.
    grid.cells.fill (-1);
    grid.cell (0, 0) = 2;
    grid.cell (0, 1) = 0;
    // Bits 0 and 2 mark tapes 0 and 2 present, matching the per-tape flags stored next.
    processor.getModel().presentMask.store (0b101);
    processor.getTapes()[2].controls.present.store (true);
    processor.getTapes()[0].controls.present.store (true);
    Echoes echoes (processor.getActionRouter());

    LoopTape face (processor, 0);
    face.getKey (Type::clear).triggerClick();
    uitest::dispatchPendingMessages();
    ASSERT_EQ (echoes.commands.size(), 1u);
    EXPECT_EQ (echoes.commands[0].type, Type::clear);
    // Tape 0 stands second in reading order behind tape 2, so its command carries number 1, not
    // its index 0.
    EXPECT_EQ (echoes.commands[0].tapeNumber, 1);
}

// Arming a tape that already loops is refused: nothing reaches the listener and the tape stays in
// loop.
TEST (TapeKeys, ARefusedCommandIsNotEchoed)
{
    KorvalAudioProcessor processor;
    facetest::Stage { processor }.state (0, TapeState::loop, 4.0);
    Echoes echoes (processor.getActionRouter());
    LoopTape face (processor, 0);
    face.getKey (Type::startRecord).triggerClick();
    uitest::dispatchPendingMessages();
    EXPECT_TRUE (echoes.commands.empty());
    EXPECT_EQ (processor.getTapes()[0].audio.state.load(), TapeState::loop);
}

TEST (TapeKeys, AClickHoldsTheKeyInFor180MillisecondsAndASecondClickExtendsIt)
{
    KorvalAudioProcessor processor;
    SteppedClock clock;
    LoopTape face (processor, 0, clock.environment());
    face.setBounds (0, 0, LoopTape::faceWidth, LoopTape::faceHeight);
    auto& key = face.getKey (Type::reverse);
    // Counts the key's repaints, so the test can see when the late repaint lands.
    auto& repaints = uitest::countRepaints (key);

    // At t = 0 the key is held until t = 180.
    key.holdIn();
    EXPECT_DOUBLE_EQ (key.getPressedUntilMs(), clock.now + 180.0);
    EXPECT_TRUE (key.isPressedIn());
    clock.advance (100.0);
    // At t = 100 the hold is moved to t = 280; the first hold alone would have ended at 180, so
    // the check at t = 279 fails unless the second click extends it.
    key.holdIn(); // the second click
    clock.advance (179.0);
    EXPECT_TRUE (key.isPressedIn()) << "179 ms after the second click";

    // The first click's late repaint came at 190 ms; the second's comes 190 ms after it.
    const auto repaintsBefore = repaints.count;
    // At t = 289 the key is already up, but it has not been repainted yet.
    clock.advance (10.0);
    EXPECT_EQ (repaints.count, repaintsBefore) << "189 ms after the second click";
    EXPECT_FALSE (key.isPressedIn());
    clock.advance (1.0);
    // At t = 290, 190 ms after the second click, exactly one repaint arrives.
    EXPECT_EQ (repaints.count, repaintsBefore + 1);
}

TEST (TapeKeys, TheLateRepaintOfADeletedKeyDoesNothing)
{
    KorvalAudioProcessor processor;
    SteppedClock clock;
    {
        LoopTape face (processor, 0, clock.environment());
        // holdIn schedules one call on the clock; the face, and the key with it, is destroyed at
        // the end of this block, before that call falls due.
        face.getKey (Type::clear).holdIn();
    }
    // Exactly one call was scheduled: the key's late repaint.
    ASSERT_EQ (clock.calls.size(), 1u);
    clock.advance (200.0); // would crash on a dangling key
    // Advancing past its time must take the call off the clock's list without touching the
    // destroyed key.
    EXPECT_TRUE (clock.calls.empty());
}

//==============================================================================
namespace
{
/** A controller on one TCP connection to the OSC server, in SLIP framing. */
class OscListener final : private zarn::OscPacketSink
{
public:
    // Connects to the loopback address with a 2000 ms timeout; the result is kept for isConnected.
    explicit OscListener (int port) { connected = socket.connect ("127.0.0.1", port, 2000); }

    bool isConnected() const { return connected; }

    void poll()
    {
        std::uint8_t chunk[4096];
        // Reads for as long as the socket is readable within 1 ms; each chunk goes to the
        // unframer, which calls handlePacket for each complete SLIP frame it finds.
        while (socket.waitUntilReady (true, 1) == 1)
        {
            const auto n = socket.read (chunk, (int) sizeof (chunk), false);
            // A zero or negative read (closed connection or error) ends this poll.
            if (n <= 0)
                return;
            static_cast<void> (unframer.take (chunk, (std::size_t) n, *this));
        }
    }

    std::vector<std::string> addresses;

private:
    void handlePacket (const std::uint8_t* bytes, std::size_t size) override
    {
        std::vector<zarn::OscMessage> messages;
        // A decode error is ignored; the addresses of whatever messages were decoded are appended
        // in order.
        static_cast<void> (zarn::decodeOscPacket (bytes, size, messages));
        for (const auto& m : messages)
            addresses.push_back (m.address);
    }

    juce::StreamingSocket socket;
    zarn::OscUnframer unframer { zarn::OscFraming::slip };
    bool connected = false;
};
} // namespace

TEST (TapeKeys, AClickOnClearReachesAnOscControllerAsClear)
{
    Rig rig;
    auto& server = rig.processor.getOscServer();
    auto config = server.getConfig();
    config.enabled = true;
    // Port 0 lets the server choose its port; listeningPort stays 0 until it listens, which is
    // polled for up to about two seconds.
    config.port = 0;
    config.framing = zarn::OscFraming::slip;
    // Feedback is switched on for "/Clear/<n>", so a clear of tape number 0 should reach the
    // controller as "/Clear/0".
    config.feedback["/Clear/<n>"] = { true, 0, 0 };
    server.applyConfig (config);
    for (int i = 0; i < 2000 && server.listeningPort() == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_NE (server.listeningPort(), 0);

    OscListener controller (server.listeningPort());
    ASSERT_TRUE (controller.isConnected());
    // The server is ticked while waiting, so it can accept the controller as a live client.
    for (int i = 0; i < 2000 && server.liveClientCount() == 0; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        server.tick();
    }

    LoopTape face (rig.processor, 0);
    face.getKey (Type::clear).triggerClick();
    uitest::dispatchPendingMessages();

    const auto heard = [&]
    { return std::find (controller.addresses.begin(), controller.addresses.end(), "/Clear/0") != controller.addresses.end(); };
    // Up to about five seconds of 1 ms rounds; each round ticks the server to send and polls the
    // controller to receive.
    for (int i = 0; i < 5000 && ! heard(); ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        server.tick();
        controller.poll();
    }
    EXPECT_TRUE (heard());
    // The server is stopped explicitly before the rig and the controller's socket are destroyed.
    server.stop();
}

//==============================================================================
// Drawn smaller than on screen (a glass panel's capture), a key draws a picture it keeps; a lamp
// lit since must show in the next capture, without the key being drawn on screen in between.
TEST (TapeKeyReducedCopy, ShowsTheKeyAsItIsNowWhenItsLampChangedSinceThePicture)
{
    // Drawn at scale 2 as on screen, then captured at 0.5; the second, reduced picture is
    // returned.
    const auto shownAndCaptured = [] (TapeKey& key)
    {
        static_cast<void> (uitest::render (key, 2.0f)); // on screen
        return uitest::render (key, 0.5f);
    };
    TapeKey key ("ARM", Type::startRecord, KeyStyle::upright, "Arm");
    key.setSize (48, 40);
    const auto up = shownAndCaptured (key);

    // The lamp is lit after the reduced picture was taken, with no on-screen render in between.
    key.setLit (true);
    const auto litSince = uitest::render (key, 0.5f);

    TapeKey litFromTheStart ("ARM", Type::startRecord, KeyStyle::upright, "Arm");
    litFromTheStart.setSize (48, 40);
    litFromTheStart.setLit (true);
    // The capture must match a key lit before its first capture, and must differ from the unlit
    // capture.
    EXPECT_TRUE (uitest::samePixels (litSince, shownAndCaptured (litFromTheStart)));
    EXPECT_FALSE (uitest::samePixels (litSince, up));
}
