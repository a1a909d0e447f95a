/*
 * Tests KorvalAudioProcessor through its public interface: which bus layouts it accepts, its bus
 * and program names, the starting model and tape controls, the process-wide resources tied to how
 * many instances are alive, the worker pool size, how triggers pulse host parameters, saving and
 * restoring state, and block processing. Each test builds its own processor. Audio tests call
 * prepareToPlay before processBlock and releaseResources at the end. Where a test needs a
 * transport, a HostPlayHead set on the processor supplies position, tempo and play state, and the
 * test moves it forward between blocks as a host would.
 */
#include "plugin/KorvalAudioProcessor.h"
#include "platform/Platform.h"
#include "support/AllocationCounter.h"
#include "support/CaseNames.h"
#include "support/HostPlayHead.h"
#include "worker/TimeStretchWorker.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// One row of the bus-layout table: how to build the layout, and whether checkBusesLayoutSupported
// should accept it.
struct LayoutCase
{
    const char* name;
    Set input;
    Set mainOutput;
    // Counted in output-bus indices, so 3 makes output bus 3 mono while bus 0 stays the main
    // output.
    int monoAuxiliary; // -1: every auxiliary stereo
    bool disableAuxiliaries;
    // When true, no input bus is added at all, which differs from an input bus that is present but
    // disabled.
    bool withoutInput;
    bool accepted;
};

// Holds no state of its own; it only carries a LayoutCase into each test.
class BusRule : public testing::TestWithParam<LayoutCase>
{
};

TEST_P (BusRule, AcceptsOnlyMonoOrStereoMainsAndStereoOrDisabledAuxiliaries)
{
    const auto& c = GetParam();
    KorvalAudioProcessor processor;

    juce::AudioProcessor::BusesLayout layout;
    // With withoutInput set, the layout has zero input buses, and the "no input bus" row expects
    // that to be rejected.
    if (! c.withoutInput)
        layout.inputBuses.add (c.input);
    layout.outputBuses.add (c.mainOutput);
    // Bus 0 is the main output; buses 1 up to numOutputBuses - 1 are auxiliaries. A disabled flag
    // takes precedence over the mono index, so with disableAuxiliaries set, monoAuxiliary has no
    // effect.
    for (int aux = 1; aux < KorvalAudioProcessor::numOutputBuses; ++aux)
        layout.outputBuses.add (c.disableAuxiliaries ? Set::disabled() : aux == c.monoAuxiliary ? Set::mono()
                                                                                                : Set::stereo());

    EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted) << c.name;
}

// The name lambda keeps only lowercase letters and digits, so gtest gets a usable name: "mono
// auxiliary 3" becomes "monoauxiliary3" and "5.1 main" becomes "51main".
INSTANTIATE_TEST_SUITE_P (Layouts, BusRule,
                          testing::Values (
                              LayoutCase { "stereo everywhere", Set::stereo(), Set::stereo(), -1, false, false, true },
                              LayoutCase { "mono input, stereo main", Set::mono(), Set::stereo(), -1, false, false, true },
                              LayoutCase { "mono main", Set::stereo(), Set::mono(), -1, false, false, true },
                              LayoutCase { "5.1 main", Set::stereo(), Set::create5point1(), -1, false, false, false },
                              LayoutCase { "mono auxiliary 3", Set::stereo(), Set::stereo(), 3, false, false, false },
                              LayoutCase { "auxiliaries disabled", Set::stereo(), Set::stereo(), -1, true, false, true },
                              LayoutCase { "no input bus", Set::stereo(), Set::stereo(), -1, false, true, false }),
                          [] (const auto& testInfo)
                          { return juce::String (testInfo.param.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789").toStdString(); });

// Expects one input bus and nine output buses, the main plus auxiliaries 1 to 8. Program index 7
// lies past the single program yet still gives "Default". busLabel turns bus 0 into "M" and any
// other bus into its number.
TEST (Processor, HasItsBusesAndOneProgram)
{
    KorvalAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "zarn");
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 9);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Main");
    EXPECT_EQ (processor.getBus (false, 8)->getName(), "Auxiliary 8");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.getProgramName (7), "Default");
    EXPECT_EQ (busLabel (0), "M");
    EXPECT_EQ (busLabel (3), "3");
}

// The default model is a 2 by 4 grid with tape 0 in cell (0, 0), one recorded grid change, and bit
// 0 set in presentMask. Every tape's controls start not present, empty, four beats long, with
// input at 1, output at 0, quantize on, phase offset 0.5, and ownThreshold at -1.
TEST (Processor, StartsWithTapeZeroOnTheGrid)
{
    KorvalAudioProcessor processor;
    EXPECT_EQ (processor.getModel().grid.cell (0, 0), 0);
    EXPECT_EQ (processor.getModel().grid.rows, 2);
    EXPECT_EQ (processor.getModel().grid.columns, 4);
    EXPECT_EQ (processor.getModel().grid.changeCount, 1);
    EXPECT_EQ (processor.getModel().presentMask.load(), 1u);

    for (const auto& tape : processor.getTapes())
    {
        EXPECT_FALSE (tape.controls.present.load());
        EXPECT_EQ (tape.audio.state.load(), TapeState::empty);
        EXPECT_EQ (tape.controls.lengthBeats.load(), 4.0);
        EXPECT_EQ (tape.controls.inputVolume.load(), 1.0f);
        EXPECT_EQ (tape.controls.outputVolume.load(), 0.0f);
        EXPECT_TRUE (tape.controls.quantize.load());
        EXPECT_EQ (tape.controls.phaseOffset.load(), 0.5f);
        EXPECT_EQ (tape.controls.ownThreshold.load(), -1.0f);
    }
    for (const auto& settings : processor.getModel().tapeSettings)
    {
        EXPECT_TRUE (settings.mergeRepeat);
        EXPECT_EQ (settings.thresholdDb, -60.0f);
    }
}

// Requires that no instance is alive when it starts. Counts are compared with a snapshot taken
// first, so calls made by earlier tests do not matter. Only the first live instance begins the
// timer period and sets throttling, each once, and only the destruction of the last one ends it.
TEST (Processor, FirstAndLastInstanceSetAndRestoreTheTimerResolution)
{
    ASSERT_EQ (KorvalAudioProcessor::liveInstanceCount(), 0);
    const auto before = zarn::platform::timerCallCounts();

    auto first = std::make_unique<KorvalAudioProcessor>();
    auto second = std::make_unique<KorvalAudioProcessor>();
    EXPECT_EQ (KorvalAudioProcessor::liveInstanceCount(), 2);
    EXPECT_EQ (zarn::platform::timerCallCounts().begin, before.begin + 1);
    EXPECT_EQ (zarn::platform::timerCallCounts().throttling, before.throttling + 1);

    first.reset();
    EXPECT_EQ (zarn::platform::timerCallCounts().end, before.end);
    second.reset();
    EXPECT_EQ (zarn::platform::timerCallCounts().end, before.end + 1);
    EXPECT_EQ (KorvalAudioProcessor::liveInstanceCount(), 0);
}

// The reaper runs while at least one instance lives. Destroying the inner second instance must
// leave it running, and it stops only once the first instance is gone too.
TEST (Processor, EveryInstanceKeepsTheMemoryReaperRunning)
{
    {
        KorvalAudioProcessor first;
        EXPECT_TRUE (zarn::MemoryReaper::isRunning());
        {
            KorvalAudioProcessor second;
        }
        EXPECT_TRUE (zarn::MemoryReaper::isRunning());
    }
    EXPECT_FALSE (zarn::MemoryReaper::isRunning());
}

// poolThreadsFor clamps its argument to the range 4 to 8: 2 gives 4, 6 passes through, and 16
// gives 8.
TEST (Processor, PoolThreadsAreHeldBetweenFourAndEight)
{
    EXPECT_EQ (TimeStretchWorker::poolThreadsFor (2), 4);
    EXPECT_EQ (TimeStretchWorker::poolThreadsFor (6), 6);
    EXPECT_EQ (TimeStretchWorker::poolThreadsFor (16), 8);
}

// Looks up a parameter by id in the processor's parameter state. A missing id is reported with
// that id.
juce::RangedAudioParameter& parameter (KorvalAudioProcessor& processor, const juce::String& id)
{
    auto* p = processor.getParameterState().getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}

// blockSize is passed to prepareToPlay at 48 kHz. windowMs is the ignore window expected for that
// block size: 512 ms for 4096 and 500 ms for 256.
struct TriggerCase
{
    int blockSize;
    double windowMs;
};

class ProgramTrigger : public testing::TestWithParam<TriggerCase>
{
};

// Handling "init" sets the host parameter and resets it, and the mirror must treat the host's echo
// as its own. So nothing is left pending, the parameter reads 0, and ignoreUntilMs falls between
// the clock before the call plus the window and the clock after the call plus the window.
TEST_P (ProgramTrigger, PulsesTheHostParameterWithoutFiringTheActionAgain)
{
    KorvalAudioProcessor processor;
    processor.prepareToPlay (48000.0, GetParam().blockSize);
    auto& init = processor.getGlobalControls().init;

    const auto before = zarn::platform::nowMs();
    processor.handleTrigger ("init");
    const auto after = zarn::platform::nowMs();

    EXPECT_FALSE (init.pending.load()) << "the mirror saw the host's echo of the pulse and ignored it";
    EXPECT_GE (init.ignoreUntilMs.load(), before + GetParam().windowMs);
    EXPECT_LE (init.ignoreUntilMs.load(), after + GetParam().windowMs);
    EXPECT_FLOAT_EQ (parameter (processor, KorvalParameters::globalParameterId ("init")).getValue(), 0.0f);

    // Handling "arm" and "tempo" must leave init's ignore window where it was.
    const auto window = init.ignoreUntilMs.load();
    processor.handleTrigger ("arm");
    processor.handleTrigger ("tempo");
    EXPECT_EQ (init.ignoreUntilMs.load(), window) << "only the five global triggers are pulsed";
    processor.releaseResources();
}

// Names the cases blocksOf4096 and blocksOf256.
INSTANTIATE_TEST_SUITE_P (BlockSizes, ProgramTrigger,
                          testing::Values (TriggerCase { 4096, 512.0 }, TriggerCase { 256, 500.0 }), [] (const auto& testCase)
                          { return "blocksOf" + std::to_string (testCase.param.blockSize); });

// The source sits in an inner scope, so it is destroyed before the target exists, and only the
// chunk carries values between them. Project values (tape feedback, seam crossfade) must come
// back. The preference freeRunWhenStopped and the momentary playing and arm parameters must come
// back at 0, and no arm action may be left pending for tape 2.
TEST (ProcessorState, RestoresProjectValuesButNotPreferencesOrMomentaryParameters)
{
    juce::MemoryBlock chunk;
    {
        KorvalAudioProcessor source;
        parameter (source, KorvalParameters::tapeParameterId (1, "feedback")).setValueNotifyingHost (0.75f);
        parameter (source, KorvalParameters::globalParameterId ("seamCrossfadeMs")).setValueNotifyingHost (0.9f);
        parameter (source, KorvalParameters::globalParameterId ("freeRunWhenStopped")).setValueNotifyingHost (1.0f);
        parameter (source, KorvalParameters::globalParameterId ("playing")).setValueNotifyingHost (1.0f);
        parameter (source, KorvalParameters::tapeParameterId (2, "arm")).setValueNotifyingHost (1.0f);
        source.getModel().tapeSettings[2].bus = 5;
        source.getStateInformation (chunk);
    }
    ASSERT_GT (chunk.getSize(), 0u);

    KorvalAudioProcessor target;
    target.setStateInformation (chunk.getData(), (int) chunk.getSize());

    EXPECT_NEAR (parameter (target, KorvalParameters::tapeParameterId (1, "feedback")).getValue(), 0.75f, 1.0e-6f);
    // The expected value is 0.9 sent through the parameter's range and back, so any snapping the
    // range does when the value is set is matched.
    EXPECT_NEAR (parameter (target, KorvalParameters::globalParameterId ("seamCrossfadeMs")).getValue(),
                 parameter (target, KorvalParameters::globalParameterId ("seamCrossfadeMs")).convertTo0to1 (parameter (target, KorvalParameters::globalParameterId ("seamCrossfadeMs")).convertFrom0to1 (0.9f)),
                 1.0e-6f);
    EXPECT_EQ (parameter (target, KorvalParameters::globalParameterId ("freeRunWhenStopped")).getValue(), 0.0f);
    EXPECT_EQ (parameter (target, KorvalParameters::globalParameterId ("playing")).getValue(), 0.0f);
    EXPECT_EQ (parameter (target, KorvalParameters::tapeParameterId (2, "arm")).getValue(), 0.0f);
    EXPECT_FALSE (target.getTapeActions()[2][0].pending.load());
    // The mirror carried the restored value to the audio side.
    EXPECT_FLOAT_EQ (target.getTapes()[1].controls.feedback.load(), 0.75f);
}

// Each block of run clears the buffer, processes it, moves the host on by one block, and calls
// timerTick so work outside the audio thread keeps pace. The host starts out playing, so four
// blocks start the transport. Restoring state stops it, and it stays stopped while the host keeps
// playing. Only a host stop followed by a fresh host start restarts it.
TEST (ProcessorState, AProjectLoadStopsTheTransportAndAHostThatPlaysOnDoesNotRestartIt)
{
    KorvalAudioProcessor processor;
    HostPlayHead host;
    processor.setPlayHead (&host);
    constexpr int block = 512;
    processor.prepareToPlay (48000.0, block);
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), block);
    juce::MidiBuffer midi;
    const auto run = [&] (int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            host.timeInSamples += block;
            processor.timerTick();
        }
    };

    run (4);
    auto& transport = processor.getTransport();
    ASSERT_TRUE (transport.state.playing.load()) << "the host's start started the transport";

    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    run (8);
    EXPECT_FALSE (transport.state.playing.load()) << "the host plays on through the load";

    // The host's next start starts it again.
    host.playing = false;
    run (2);
    host.playing = true;
    run (2);
    EXPECT_TRUE (transport.state.playing.load());
    processor.releaseResources();
}

// Three bad inputs are tried: arbitrary bytes, a null pointer with size 0, and a valid binary XML
// chunk whose root tag is not the processor's. After each, the feedback set to 0.3 must be
// unchanged.
TEST (ProcessorState, ForeignOrDamagedChunksChangeNothing)
{
    KorvalAudioProcessor processor;
    auto& feedback = parameter (processor, KorvalParameters::tapeParameterId (0, "feedback"));
    feedback.setValueNotifyingHost (0.3f);

    const char garbage[] = "not a state chunk at all";
    processor.setStateInformation (garbage, (int) sizeof (garbage));
    processor.setStateInformation (nullptr, 0);

    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SomethingElse"), foreign);
    processor.setStateInformation (foreign.getData(), (int) foreign.getSize());

    EXPECT_NEAR (feedback.getValue(), 0.3f, 1.0e-6f);
}

// The settings tree has root type krv_state, settingsVersion 1, and six named children. Its Grid
// node matches the default model: 2 rows, 4 columns, and entry e0 holding tape 0.
TEST (ProcessorState, TemplateTreeHoldsTheLayoutDefaults)
{
    KorvalAudioProcessor processor;
    const auto tree = processor.buildSettingsTree();
    EXPECT_EQ (tree.getType().toString(), "krv_state");
    EXPECT_EQ ((int) tree.getProperty ("settingsVersion"), 1);
    for (const char* child : { "Routing", "Loops", "Groups", "Grid", "Osc", "Midi" })
        EXPECT_TRUE (tree.getChildWithName (child).isValid()) << child;

    const auto gridNode = tree.getChildWithName ("Grid");
    EXPECT_EQ ((int) gridNode.getProperty ("rows"), 2);
    EXPECT_EQ ((int) gridNode.getProperty ("cols"), 4);
    EXPECT_EQ ((int) gridNode.getProperty ("e0"), 0);
}

// One buffer is sized for the largest block, and each smaller block is a view onto its channel
// pointers, so buffers are built outside the counted region. The MIDI buffer is reserved up front.
// The counter wraps processBlock alone.
TEST (ProcessorAudio, BlocksOfAnySizeNeitherAllocateNorFree)
{
    KorvalAudioProcessor processor;
    HostPlayHead host;
    processor.setPlayHead (&host);
    constexpr int maximumBlock = 4096;
    processor.prepareToPlay (48000.0, maximumBlock);

    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), maximumBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    for (const int blockSize : { 1, 17, 512, 4096 })
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), blockSize);

        // Playing, stopped, and playing again after a jump backwards.
        for (const bool playing : { true, false, true })
        {
            host.playing = playing;
            // A playing block moves the host on by its size, and a stopped block halves the
            // position, so the next playing block starts from an earlier point. With blocks of 1
            // from 0, the position goes 1, then 0, then 1.
            host.timeInSamples = playing ? host.timeInSamples + blockSize : host.timeInSamples / 2;

            zarn::test::ScopedAllocationCounter counter;
            processor.processBlock (block, midi);
            EXPECT_EQ (counter.total(), 0) << "block of " << blockSize << (playing ? ", playing" : ", stopped");
        }
    }
    processor.releaseResources();
}

// At 48000 Hz a 480-sample block lasts 10 ms, and 90 BPM is 1.5 beats per second.
TEST (ProcessorAudio, TheBlockClockFollowsTheHost)
{
    KorvalAudioProcessor processor;
    HostPlayHead host;
    host.bpm = 90.0;
    host.numerator = 3;
    processor.setPlayHead (&host);
    constexpr int blockSize = 480;
    processor.prepareToPlay (host.sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    for (int block = 0; block < 100; ++block)
    {
        processor.processBlock (buffer, midi);
        host.timeInSamples += blockSize;
    }

    // The last block started after 99 blocks of 10 ms, at 1.5 beats per second.
    const auto position = processor.getMeter().readPosition();
    // The last block starts at 99 × 480 samples, which is 0.99 s, and 0.99 × 1.5 gives beat 1.485.
    EXPECT_NEAR (position.beat, 99 * 0.010 * 1.5, 1.0e-9);
    EXPECT_NEAR (position.beatsPerSecond, 1.5, 1.0e-12);
    EXPECT_EQ (processor.getMeter().numerator.load(), 3);
    EXPECT_EQ (processor.getMeter().beatsPerBar.load(), 3.0);
    processor.releaseResources();
}

// Re-applying the processor's own layout must succeed. Every channel is filled with 0.5 before
// processing. The two-argument getMagnitude takes the peak over all channels, so this checks that
// every output channel comes back silent. drain returning 2 shows both MIDI events, the note-on
// and the controller, reached the MIDI map.
TEST (ProcessorAudio, ProcessesSilenceOnEveryBusWithoutPassingTheInputThrough)
{
    KorvalAudioProcessor processor;
    auto layout = processor.getBusesLayout();
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 7, 64), 10);
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.5f, buffer.getNumSamples());

    processor.processBlock (buffer, midi);

    EXPECT_EQ (buffer.getMagnitude (0, buffer.getNumSamples()), 0.0f);
    EXPECT_EQ (processor.getMidiMap().drain(), 2);
    processor.releaseResources();
}
} // namespace
