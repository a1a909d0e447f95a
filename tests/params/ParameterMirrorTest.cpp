/*
 * Exercises the parameter mirror, which copies host parameter changes, looked up by index in a
 * 61-entry table, into engine atomics: per-tape mix controls, global settings, and trigger slots
 * for momentary actions. Triggers fire only on a rising edge and set a pending flag, which the
 * consumer takes with exchange. syncAll pushes every current value without firing triggers or
 * writing trace records. Further tests cover unit conversions, clamping, values that are not a
 * number, the length rule with its event counter, the program pulse window and which changes are
 * traced.
 */
#include "params/ParameterMirror.h"
#include "core/DiagnosticTrace.h"
#include "params/ParameterTestHost.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// The fixture owns every target the mirror writes to; the tests compare against these starting
// values.
class ParameterMirrorTest : public ::testing::Test
{
protected:
    ParameterTestHost host;
    TapeArray tapes;
    std::atomic<bool> freeRunWhenStopped { false };
    std::atomic<float> loopThresholdGain { 0.0f };
    std::atomic<float> globalPhaseOffset { 0.5f };
    std::atomic<float> seamCrossfadeSeconds { 0.05f };
    TapeActions tapeActions;
    // The mirror is declared last because members are built in declaration order and it receives
    // pointers to all the targets above; by the same rule it is also destroyed first.
    ParameterMirror mirror { host.state, tapes, &freeRunWhenStopped, &loopThresholdGain, &globalPhaseOffset,
                             &seamCrossfadeSeconds, &host.controls, &tapeActions };

    /** The host writes a normalised value. */
    static void hostWrites (juce::RangedAudioParameter& parameter, float normalised)
    {
        // Notifying the host is what routes a value to the mirror; setValue, used by the sync
        // tests, changes a parameter without the mirror hearing it.
        parameter.setValueNotifyingHost (normalised);
    }

    // The trace is a process-wide singleton, so tests compare against a count read before acting
    // rather than against an absolute number.
    std::int64_t traceCount() const { return zarn::DiagnosticTrace::instance().writeCount(); }
};

/** One momentary parameter and its slot. */
struct Trigger
{
    juce::RangedAudioParameter* parameter;
    TriggerSlot* slot;
    std::string name;
};

// Lists all 21 momentary parameters: five globals and four actions for each of four tapes. The
// action loop index doubles as the slot index, so the names must follow the order of each tape's
// slot array.
std::vector<Trigger> allTriggers (ParameterTestHost& host, TapeActions& actions)
{
    std::vector<Trigger> triggers {
        { &host.global ("syncHostTempo"), &host.controls.syncHostTempo, "syncHostTempo" },
        { &host.global ("init"), &host.controls.init, "init" },
        { &host.global ("tempoDouble"), &host.controls.tempoDouble, "tempoDouble" },
        { &host.global ("tempoHalve"), &host.controls.tempoHalve, "tempoHalve" },
        { &host.global ("startAllLoops"), &host.controls.startAllLoops, "startAllLoops" },
    };
    const char* names[] { "arm", "stop", "capture", "clear" };
    for (int tape = 0; tape < 4; ++tape)
        for (int action = 0; action < 4; ++action)
            triggers.push_back ({ &host.tape (tape, names[action]), &actions[(size_t) tape][(size_t) action],
                                  "tape " + std::to_string (tape) + " " + names[action] });
    return triggers;
}

/** The pending triggers, read without taking them. */
int countPending (const std::vector<Trigger>& triggers)
{
    int pending = 0;
    for (const auto& trigger : triggers)
        pending += trigger.slot->pending.load() ? 1 : 0;
    return pending;
}
} // namespace

TEST_F (ParameterMirrorTest, TableHasSixtyEntriesAndNoneForTempo)
{
    const auto& entries = mirror.getEntries();
    // There is one entry per host parameter index, 61 in all; only tempo, at index 1, has no
    // parameter behind it, which leaves 60.
    ASSERT_EQ (entries.size(), 61u);

    int withParameter = 0;
    for (size_t index = 0; index < entries.size(); ++index)
        if (entries[index].parameter != nullptr)
        {
            ++withParameter;
            EXPECT_EQ (entries[index].parameter->getParameterIndex(), (int) index);
        }
    EXPECT_EQ (withParameter, 60);
    EXPECT_EQ (entries[1].parameter, nullptr); // "tempo"

    // Tape mix entries carry their tape and kind; triggers and globals do not.
    EXPECT_EQ (entries[13 + 12 * 2 + 4].tape, 2);
    // Index 41 is tape 2's lengthBeats (13 + 24 + 4). Index 45 is its arm trigger, which carries
    // tape -1 and an onSync hook, while mute at index 40 has no hook.
    EXPECT_EQ (entries[13 + 12 * 2 + 4].kind, MirrorKind::lengthBeats);
    EXPECT_EQ (entries[13 + 12 * 2 + 8].tape, -1);
    EXPECT_NE (entries[13 + 12 * 2 + 8].onSync, nullptr);
    EXPECT_EQ (entries[13 + 12 * 2 + 3].onSync, nullptr);
}

TEST_F (ParameterMirrorTest, EveryTriggerFiresOnceOnARisingEdge)
{
    const auto triggers = allTriggers (host, tapeActions);
    // That is 5 global triggers plus 4 × 4 tape actions.
    ASSERT_EQ (triggers.size(), 21u);

    for (const auto& trigger : triggers)
    {
        SCOPED_TRACE (trigger.name);

        hostWrites (*trigger.parameter, 1.0f);
        EXPECT_TRUE (trigger.slot->pending.load());
        // Each write must reach only its own slot.
        EXPECT_EQ (countPending (triggers), 1); // no other slot moved

        // exchange takes the flag as a consumer would. A second 1 while the trigger is held is not
        // an edge, because the stored level is already 1.
        EXPECT_TRUE (trigger.slot->pending.exchange (false));
        hostWrites (*trigger.parameter, 1.0f); // held: no new edge
        EXPECT_FALSE (trigger.slot->pending.load());

        hostWrites (*trigger.parameter, 0.0f);
        EXPECT_FALSE (trigger.slot->pending.load());
        hostWrites (*trigger.parameter, 1.0f);
        EXPECT_TRUE (trigger.slot->pending.exchange (false));

        // This leaves the trigger low again before the next one is tested.
        hostWrites (*trigger.parameter, 0.0f);
    }
}

TEST_F (ParameterMirrorTest, TwoEdgesBeforeTheConsumerLeaveOnePendingAction)
{
    auto& arm = host.tape (2, "arm");
    hostWrites (arm, 1.0f);
    hostWrites (arm, 0.0f);
    hostWrites (arm, 1.0f);
    // pending is a flag, not a counter, so two rising edges before the consumer runs collapse into
    // one action.
    EXPECT_TRUE (tapeActions[2][TapeAction::arm].pending.exchange (false));
    EXPECT_FALSE (tapeActions[2][TapeAction::arm].pending.load());
}

TEST_F (ParameterMirrorTest, EdgeThresholdIsHalf)
{
    auto& clear = host.tape (1, "clear");
    auto& slot = tapeActions[1][TapeAction::clear];

    // The threshold is inclusive: 0.49 stays low, while 0.5 counts as high.
    hostWrites (clear, 0.49f);
    EXPECT_FALSE (slot.pending.load());
    hostWrites (clear, 0.5f);
    EXPECT_TRUE (slot.pending.load());
}

TEST_F (ParameterMirrorTest, ProgramPulseDoesNotFireTheEngineAgain)
{
    auto& parameter = host.global ("init");
    auto& slot = host.controls.init;

    // A zero block duration gives the 500 ms window; the pulse itself leaves pending unset.
    pulseMomentaryParameter (slot, parameter, 0.0);
    EXPECT_FALSE (slot.pending.load());

    // The host plays the recorded pulse back while the window is still open.
    hostWrites (parameter, 1.0f);
    // Without the window, replaying the recorded 1 would fire init a second time.
    hostWrites (parameter, 0.0f);
    EXPECT_FALSE (slot.pending.load());

    // The same pulse once the window has passed fires.
    slot.ignoreUntilMs = zarn::platform::nowMs() - 1.0;
    // Once ignoreUntilMs is 1 ms in the past the window is closed, and the same 1 then 0 sets
    // pending.
    hostWrites (parameter, 1.0f);
    hostWrites (parameter, 0.0f);
    EXPECT_TRUE (slot.pending.load());
}

TEST_F (ParameterMirrorTest, TapeKeyPulseDoesNotFireTheTapeAction)
{
    auto& slot = tapeActions[3][TapeAction::capture];
    // Tape action slots get the same pulse handling as the global triggers.
    pulseMomentaryParameter (slot, host.tape (3, "capture"), 10.0);
    EXPECT_FALSE (slot.pending.load());
    EXPECT_EQ (slot.value.load(), 0.0f); // the 0 of the pulse reset the level
}

TEST_F (ParameterMirrorTest, SyncAllStoresTriggerLevelsWithoutFiring)
{
    const auto triggers = allTriggers (host, tapeActions);
    for (const auto& trigger : triggers)
        trigger.parameter->setValue (1.0f); // as a loaded state would leave them, unheard

    // syncAll records each trigger's current level without setting pending, so a loaded level of 1
    // is not taken as a press.
    mirror.syncAll();
    EXPECT_EQ (countPending (triggers), 0);
    for (const auto& trigger : triggers)
        EXPECT_EQ (trigger.slot->value.load(), 1.0f) << trigger.name;

    // The level is known, so only a real 1 → 0 → 1 fires.
    auto& init = host.global ("init");
    // The stored level is already 1, so this write is not an edge.
    hostWrites (init, 1.0f);
    EXPECT_FALSE (host.controls.init.pending.load());
    hostWrites (init, 0.0f);
    hostWrites (init, 1.0f);
    EXPECT_TRUE (host.controls.init.pending.load());
}

TEST_F (ParameterMirrorTest, SyncAllPushesCurrentValuesWithoutTracing)
{
    host.tape (1, "feedback").setValue (0.3f);
    host.tape (1, "mute").setValue (1.0f);
    host.global ("seamCrossfadeMs").setValue (host.global ("seamCrossfadeMs").convertTo0to1 (100.0f));
    host.global ("freeRunWhenStopped").setValue (1.0f);
    // Normalised 1 selects the last choice, index 4, which is 8 sixteenths.
    host.global ("startAllQuantize").setValue (1.0f);

    zarn::DiagnosticTrace::instance().setEnabled (true);
    const auto before = traceCount();
    // syncAll reads each parameter's current value and writes its target, including the values set
    // unheard above.
    mirror.syncAll();

    EXPECT_FLOAT_EQ (tapes[1].controls.feedback.load(), 0.3f);
    EXPECT_TRUE (tapes[1].controls.mute.load());
    // 100 ms arrives as 0.1 seconds.
    EXPECT_FLOAT_EQ (seamCrossfadeSeconds.load(), 0.1f);
    EXPECT_TRUE (freeRunWhenStopped.load());
    EXPECT_EQ (host.controls.startAllQuantize.load(), 8);
    // Untouched parameters are pushed too; here that is the default input volume of 1.
    EXPECT_FLOAT_EQ (tapes[0].controls.inputVolume.load(), 1.0f);
    // The sync writes no trace record, even though tracing is on.
    EXPECT_EQ (traceCount(), before);
}

TEST_F (ParameterMirrorTest, TapeMixValuesReachTheirOwnTapeOnly)
{
    auto& p = host;
    // hostSets is passed values in each parameter's own units, as the 50 ms, 8-beat and -20 dB
    // cases below show, whereas hostWrites takes normalised values.
    ParameterTestHost::hostSets (p.tape (2, "feedback"), 0.25f);
    ParameterTestHost::hostSets (p.tape (2, "inputVolume"), 0.5f);
    ParameterTestHost::hostSets (p.tape (2, "outputVolume"), 0.75f);
    ParameterTestHost::hostSets (p.tape (2, "mute"), 1.0f);
    ParameterTestHost::hostSets (p.tape (2, "phaseOffset"), 0.125f);
    ParameterTestHost::hostSets (p.tape (2, "quantize"), 0.0f);
    ParameterTestHost::hostSets (p.tape (2, "reverse"), 1.0f);

    EXPECT_FLOAT_EQ (tapes[2].controls.feedback.load(), 0.25f);
    EXPECT_FLOAT_EQ (tapes[2].controls.inputVolume.load(), 0.5f);
    EXPECT_FLOAT_EQ (tapes[2].controls.outputVolume.load(), 0.75f);
    EXPECT_TRUE (tapes[2].controls.mute.load());
    EXPECT_FLOAT_EQ (tapes[2].controls.phaseOffset.load(), 0.125f);
    EXPECT_FALSE (tapes[2].controls.quantize.load());
    EXPECT_TRUE (tapes[2].controls.reverse.load());

    // The other tapes keep their fresh values: feedback 0, input volume 1, mute off, quantize on
    // and phase offset 0.5.
    for (const int other : { 0, 1, 3 })
    {
        EXPECT_EQ (tapes[(size_t) other].controls.feedback.load(), 0.0f);
        EXPECT_EQ (tapes[(size_t) other].controls.inputVolume.load(), 1.0f);
        EXPECT_FALSE (tapes[(size_t) other].controls.mute.load());
        EXPECT_TRUE (tapes[(size_t) other].controls.quantize.load());
        EXPECT_EQ (tapes[(size_t) other].controls.phaseOffset.load(), 0.5f);
    }
}

TEST_F (ParameterMirrorTest, GlobalSettingsReachTheirTargets)
{
    ParameterTestHost::hostSets (host.global ("abletonLink"), 1.0f);
    ParameterTestHost::hostSets (host.global ("playing"), 1.0f);
    ParameterTestHost::hostSets (host.global ("freeRunWhenStopped"), 1.0f);
    ParameterTestHost::hostSets (host.global ("phaseOffset"), 0.8f);
    // 50 ms reaches the engine as 0.05 seconds.
    ParameterTestHost::hostSets (host.global ("seamCrossfadeMs"), 50.0f);

    EXPECT_TRUE (host.controls.abletonLink.load());
    EXPECT_TRUE (host.controls.playing.load());
    EXPECT_TRUE (freeRunWhenStopped.load());
    EXPECT_FLOAT_EQ (globalPhaseOffset.load(), 0.8f);
    EXPECT_FLOAT_EQ (seamCrossfadeSeconds.load(), 0.05f);

    ParameterTestHost::hostSets (host.global ("playing"), 0.0f);
    EXPECT_FALSE (host.controls.playing.load());
}

TEST_F (ParameterMirrorTest, LengthRuleIgnoresTinyChangesAndCountsRealOnes)
{
    auto& length = host.tape (0, "lengthBeats");

    // 4.00005 beats counts as no change from the default of 4, so neither the length nor either
    // event counter moves.
    ParameterTestHost::hostSets (length, 4.00005f);
    EXPECT_EQ (tapes[0].controls.lengthBeats.load(), 4.0);
    EXPECT_EQ (tapes[0].eventSeq.load(), 0);
    EXPECT_EQ (tapes[0].lastLengthEventSeq.load(), 0);

    tapes[0].eventSeq = 41; // events queued meanwhile share the counter
    // A real change stores 8, raises this tape's eventSeq from 41 to 42 and records 42 as the last
    // length event, while tape 1's counter stays at 0.
    ParameterTestHost::hostSets (length, 8.0f);
    EXPECT_EQ (tapes[0].controls.lengthBeats.load(), 8.0);
    EXPECT_EQ (tapes[0].eventSeq.load(), 42);
    EXPECT_EQ (tapes[0].lastLengthEventSeq.load(), 42);
    EXPECT_EQ (tapes[1].eventSeq.load(), 0);
}

TEST_F (ParameterMirrorTest, ThresholdRule)
{
    const struct
    {
        float db;
        float gain;
        float tolerance;
    } cases[] { { -60.0f, 0.0f, 0.0f }, { -59.95f, 0.0f, 0.0f }, { -59.9f, 0.00101f, 1.0e-5f }, { -6.0f, 0.501f, 1.0e-3f }, { 0.0f, 1.0f, 1.0e-6f } };

    // Gain follows 10^(dB/20): -59.9 dB gives about 0.00101 and -6 dB about 0.501, while -60 dB
    // and -59.95 dB both give exactly 0.
    auto& threshold = host.global ("loopThresholdDb");
    for (const auto& c : cases)
    {
        // The sentinel of -1 shows that each case writes the gain afresh.
        loopThresholdGain = -1.0f;
        ParameterTestHost::hostSets (threshold, c.db);
        EXPECT_NEAR (loopThresholdGain.load(), c.gain, c.tolerance) << c.db;
    }
}

TEST_F (ParameterMirrorTest, GridRule)
{
    const struct
    {
        float normalised;
        int sixteenths;
    } cases[] { { 0.0f, 0 }, { 0.25f, 1 }, { 0.5f, 2 }, { 0.75f, 4 }, { 1.0f, 8 }, { 0.6f, 2 }, { 0.4f, 2 } };

    // Choice index 0 to 4 maps to 0, 1, 2, 4 or 8 sixteenths. Normalised 0.6 and 0.4 give 2.4 and
    // 1.6 on the index scale, and both land on index 2, so both give 2.
    auto& quantise = host.global ("startAllQuantize");
    for (const auto& c : cases)
    {
        host.controls.startAllQuantize = -1;
        hostWrites (quantise, c.normalised);
        EXPECT_EQ (host.controls.startAllQuantize.load(), c.sixteenths) << c.normalised;
    }
}

TEST_F (ParameterMirrorTest, OnlyTapeMixChangesAreTraced)
{
    auto& trace = zarn::DiagnosticTrace::instance();
    trace.setEnabled (true);

    auto before = traceCount();
    // A tape mix change writes exactly one record: the tape as its index, position 0, the mix kind
    // in values[0] and the new value in values[1].
    ParameterTestHost::hostSets (host.tape (3, "outputVolume"), 0.6f);
    ASSERT_EQ (traceCount(), before + 1);
    const auto record = trace.recordAt (before);
    EXPECT_EQ (record.code, zarn::codeOf (zarn::TraceEvent::tapeParameterChanged));
    EXPECT_EQ (record.index, 3);
    EXPECT_EQ (record.position, 0);
    EXPECT_EQ (record.values[0], (double) MirrorKind::outputVolume);
    EXPECT_NEAR (record.values[1], 0.6, 1.0e-6);
    EXPECT_EQ (record.values[2], 0.0);
    EXPECT_EQ (record.values[5], 0.0);

    before = traceCount();
    ParameterTestHost::hostSets (host.global ("phaseOffset"), 0.3f);
    hostWrites (host.global ("init"), 1.0f);
    hostWrites (host.tape (0, "arm"), 1.0f);
    // Global settings and triggers, whether global or per tape, write no record.
    EXPECT_EQ (traceCount(), before);

    trace.setEnabled (false);
    ParameterTestHost::hostSets (host.tape (3, "outputVolume"), 0.2f);
    // With tracing off the count reads 0, yet the value still reaches the tape.
    EXPECT_EQ (traceCount(), 0);
    EXPECT_FLOAT_EQ (tapes[3].controls.outputVolume.load(), 0.2f);
    // Tracing is switched back on because the singleton outlives this test.
    trace.setEnabled (true);
}

TEST_F (ParameterMirrorTest, TempoReachesNothing)
{
    zarn::DiagnosticTrace::instance().setEnabled (true);
    const auto before = traceCount();

    ParameterTestHost::hostSets (host.global ("tempo"), 87.5f);
    // Index 1 is tempo, whose entry has no parameter, so even a direct call moves nothing.
    mirror.parameterValueChanged (1, 0.9f); // even if called directly
    mirror.syncAll();

    EXPECT_EQ (traceCount(), before);
    // After syncAll every target holds what the defaults give, which matches the fixture: 1
    // sixteenth, 50 ms as 0.05 s, -60 dB as gain 0 and 4 beats on each tape.
    EXPECT_EQ (host.controls.startAllQuantize.load(), 1);
    EXPECT_FALSE (host.controls.abletonLink.load());
    EXPECT_FALSE (host.controls.playing.load());
    EXPECT_EQ (globalPhaseOffset.load(), 0.5f);
    EXPECT_EQ (seamCrossfadeSeconds.load(), 0.05f);
    EXPECT_EQ (loopThresholdGain.load(), 0.0f);
    for (const auto& tape : tapes)
        EXPECT_EQ (tape.controls.lengthBeats.load(), 4.0);
    EXPECT_EQ (countPending (allTriggers (host, tapeActions)), 0);
}

TEST_F (ParameterMirrorTest, IndicesOutsideTheTableAreIgnored)
{
    mirror.parameterValueChanged (-1, 1.0f);
    // 61 is one past the last entry of the table.
    mirror.parameterValueChanged (61, 1.0f);
    mirror.parameterValueChanged (1000, 1.0f);
    EXPECT_EQ (countPending (allTriggers (host, tapeActions)), 0);
}

TEST_F (ParameterMirrorTest, OutOfRangeValuesAreClampedToTheRange)
{
    // Normalised values outside 0 to 1 are clamped before conversion: 1.7 gives feedback 1, 2.0
    // gives the 512-beat maximum and -1.0 gives the 0.015625 minimum.
    hostWrites (host.tape (0, "feedback"), 1.7f);
    EXPECT_EQ (tapes[0].controls.feedback.load(), 1.0f);
    hostWrites (host.tape (0, "feedback"), -0.3f);
    EXPECT_EQ (tapes[0].controls.feedback.load(), 0.0f);

    hostWrites (host.tape (0, "lengthBeats"), 2.0f);
    EXPECT_EQ (tapes[0].controls.lengthBeats.load(), 512.0);
    hostWrites (host.tape (0, "lengthBeats"), -1.0f);
    EXPECT_EQ (tapes[0].controls.lengthBeats.load(), 0.015625);

    hostWrites (host.global ("startAllQuantize"), 1.5f);
    EXPECT_EQ (host.controls.startAllQuantize.load(), 8);
    hostWrites (host.global ("startAllQuantize"), -2.0f);
    EXPECT_EQ (host.controls.startAllQuantize.load(), 0);

    // 3.0 clamps to 0 dB, which is gain 1; infinity clamps to 250 ms, which is 0.25 seconds.
    hostWrites (host.global ("loopThresholdDb"), 3.0f);
    EXPECT_FLOAT_EQ (loopThresholdGain.load(), 1.0f);

    hostWrites (host.global ("seamCrossfadeMs"), std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ (seamCrossfadeSeconds.load(), 0.25f);
}

TEST_F (ParameterMirrorTest, ValuesThatAreNotANumberKeepTheLastGoodValue)
{
    ParameterTestHost::hostSets (host.tape (1, "feedback"), 0.4f);
    ParameterTestHost::hostSets (host.tape (1, "lengthBeats"), 8.0f);
    ParameterTestHost::hostSets (host.global ("loopThresholdDb"), -20.0f);
    // Read here to show that the rejected length writes no event.
    const auto sequence = tapes[1].eventSeq.load();

    for (const char* name : { "feedback", "inputVolume", "outputVolume", "phaseOffset", "lengthBeats", "mute" })
        hostWrites (host.tape (1, name), notANumber);
    for (const char* name : { "startAllQuantize", "loopThresholdDb", "seamCrossfadeMs", "phaseOffset", "playing" })
        hostWrites (host.global (name), notANumber);

    EXPECT_FLOAT_EQ (tapes[1].controls.feedback.load(), 0.4f);
    EXPECT_FLOAT_EQ (tapes[1].controls.inputVolume.load(), 1.0f);
    EXPECT_FLOAT_EQ (tapes[1].controls.outputVolume.load(), 0.0f);
    EXPECT_FLOAT_EQ (tapes[1].controls.phaseOffset.load(), 0.5f);
    EXPECT_EQ (tapes[1].controls.lengthBeats.load(), 8.0);
    EXPECT_EQ (tapes[1].eventSeq.load(), sequence);
    // The choice itself snaps such a value to its first entry; the grid follows what it reads.
    EXPECT_EQ (host.global ("startAllQuantize").getValue(), 0.0f);
    EXPECT_EQ (host.controls.startAllQuantize.load(), 0);
    // The -20 dB set above still gives gain 0.1, so the write that was not a number left it
    // untouched.
    EXPECT_FLOAT_EQ (loopThresholdGain.load(), 0.1f);
    EXPECT_FLOAT_EQ (seamCrossfadeSeconds.load(), 0.05f);
    EXPECT_FLOAT_EQ (globalPhaseOffset.load(), 0.5f);

    // The engine never sees a value that is not a number, even from a later sync.
    mirror.syncAll();
    for (const auto& tape : tapes)
    {
        EXPECT_TRUE (std::isfinite (tape.controls.feedback.load()));
        EXPECT_TRUE (std::isfinite (tape.controls.lengthBeats.load()));
    }
    EXPECT_TRUE (std::isfinite (loopThresholdGain.load()));
}

TEST_F (ParameterMirrorTest, TriggerValueThatIsNotANumberCountsAsOff)
{
    // The switch itself reads such a value as off, so it must not fire an action.
    auto& init = host.global ("init");
    hostWrites (init, notANumber);
    EXPECT_FALSE (host.controls.init.pending.load());
    // The stored level is 0, so the next 1 is a genuine rising edge and fires.
    EXPECT_EQ (host.controls.init.value.load(), 0.0f);
    EXPECT_EQ (init.getValue(), 0.0f);

    hostWrites (init, 1.0f);
    EXPECT_TRUE (host.controls.init.pending.load());
}
