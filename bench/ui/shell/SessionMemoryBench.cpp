#include "core/DiagnosticTrace.h"
#include "memory/MemoryBudget.h"
#include "memory/MemoryReaper.h"
#include "memory/SampleBuffer.h"
#include "plugin/RealTimeRun.h"
#include "remote/ResidentMemory.h"
#include "state/GlobalSettings.h"
#include "ui/XErrorTolerance.h"
#include "ui/shell/HeaderActions.h"
#include "ui/shell/KorvalAudioProcessorEditor.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A musician's long evening, for what the process's memory does over it: the real editor open
// at 1200 × 760 on the display, over a real processor played in real time at 48 kHz (noise
// input, a host at 120 BPM that plays) from an audio thread of its own. A script repeats one
// minute of actions through the command layer and the window, as a musician and a controller
// would. Three evenings:
// - "session": takes, overdubs, a copy and a paste, a merge, tempo changes and the host's tempo
//   again, clears (one while the host stands), a save and a load of the host's state, a capture,
//   a reset of everything, the tapes' size on the grid, and the settings, tape, MIDI, OSC and
//   About panels opened and closed; each minute's takes run at another tempo, so renditions of
//   several tempos come and go;
// - "takes and clears": four takes and four clears a minute, nothing else;
// - "loops kept": four loops taken at four tempos in the first minute play on to the end; each
//   minute the tempo changes and the host's tempo comes back with the tape panel open, then one
//   of the loops is overdubbed at the host's tempo.
//
// Each minute it prints two lines, one at second 33 while loops play ("5+"), one at the minute's
// end ("5", after the reset where the minute ends with one): the process's resident memory;
// what the heap holds in use and what it keeps freed (glibc's mallinfo2, every arena) besides the
// blocks it maps for large requests; and, apart from those, the loop audio's own share by the
// engine's counters: the layers' histories against the memory budget, the sample storage of loop
// audio and renditions, the blocks waiting for the memory reaper, the stretch cache (the combined
// layers the stores publish), the layers the stores publish and the retired audio and tables they
// keep until the audio thread has let go of them; last, the part of the diagnostic trace's ring
// written so far (static storage, resident once written). At the end: the resident
// memory with the editor closed and the processor gone, and once more after the heap was asked
// to give its free memory back (malloc_trim), which tells the allocator's share from what the
// program holds.
//
// Needs an X display:
//   xvfb-run -a -s "-screen 0 2560x1600x24" build/bench/zarn_bench --benchmark_filter=sessionMemory
// ZARN_SESSION_MINUTES sets the session's length (2 by default for a quick look; 20 for the
// figures of a long evening); ZARN_SESSION_BUDGET_MB the memory budget of the histories, as the
// settings would (the default is this machine's).
namespace
{
using namespace realtime;

constexpr int blockSize = 512;
constexpr double defaultMinutes = 2.0;
constexpr double warmUpSeconds = 2.0;
constexpr int scriptStepMs = 250;
constexpr double cycleSeconds = 60.0;
constexpr double playingSecond = 33.0; // loops play in every evening, some stretched to the host's tempo
constexpr double kilobytesPerMegabyte = 1024.0;
constexpr double bytesPerMegabyte = 1024.0 * 1024.0;
constexpr int allTapes = 4;
constexpr int tapeSizes = 3; // fit, medium and large

/** The tempos of successive minutes' takes; the host stays at 120 BPM. */
constexpr float takeTempos[] = { 100.0f, 135.0f, 90.0f, 150.0f, 110.0f };

enum class Evening
{
    session,
    takesAndClears,
    loopsKept
};

const char* nameOf (Evening evening)
{
    switch (evening)
    {
        case Evening::session:
            return "session";
        case Evening::takesAndClears:
            return "takes and clears";
        case Evening::loopsKept:
            return "loops kept";
    }
    return "";
}

double sessionMinutes()
{
    const auto* text = std::getenv ("ZARN_SESSION_MINUTES");
    const auto minutes = text != nullptr ? std::atof (text) : 0.0;
    return minutes > 0.0 ? minutes : defaultMinutes;
}

/** The memory budget the session runs with while it lives: ZARN_SESSION_BUDGET_MB, as the
    settings would set it, else the default this machine gets. */
class SessionBudget final
{
public:
    SessionBudget()
    {
        const auto* text = std::getenv ("ZARN_SESSION_BUDGET_MB");
        if (const auto megabytes = text != nullptr ? std::atoll (text) : 0; megabytes > 0)
            zarn::MemoryBudget::setBudgetMegabytes (megabytes);
    }

    ~SessionBudget() { zarn::MemoryBudget::setBudgetMegabytes (previous / zarn::MemoryBudget::bytesPerMegabyte); }

    SessionBudget (const SessionBudget&) = delete;
    SessionBudget& operator= (const SessionBudget&) = delete;

private:
    const std::int64_t previous = zarn::MemoryBudget::budgetBytes();
};

double megabytes (std::int64_t bytes)
{
    return (double) bytes / bytesPerMegabyte;
}

/** What the process and the engine hold at one moment. */
struct MemoryFigures
{
    double residentMb = 0.0;
    double heapInUseMb = 0.0;  // allocated from the heap (every arena), not mapped blocks
    double heapFreeMb = 0.0;   // freed but kept by the heap
    double heapMappedMb = 0.0; // the heap's own mappings of large requests
    double historyMb = 0.0;    // the layers' histories, all instances (the budget's count)
    double budgetMb = 0.0;
    double sampleMb = 0.0;   // loop audio, renditions and the strategies' buffers
    double reaperMb = 0.0;   // handed to the reaper, not freed yet
    double combinedMb = 0.0; // the stretch cache: the stores' combined layers
    int layers = 0;          // layers the stores publish
    int retired = 0;         // retired audio and tables the stores keep until the audio thread lets go
    double traceMb = 0.0;    // the trace ring's slots written so far
};

/** Bytes of the combined layers the stores publish, read under each store's lock as the
    window's readers of the table do. Message thread. */
std::int64_t combinedLayerBytes (KorvalAudioProcessor& processor)
{
    std::int64_t bytes = 0;
    for (int tape = 0; tape < allTapes; ++tape)
    {
        auto& store = processor.getWorker().getStore (tape);
        const zarn::TapeStore::ScopedLock lock (store.lock);
        if (const auto* table = store.currentTable.get())
            if (const auto* audio = table->entries[(std::size_t) zarn::LayerTable::combinedEntry].audio)
                bytes += (std::int64_t) ((audio->left.capacity() + audio->right.capacity()) * sizeof (float));
    }
    return bytes;
}

MemoryFigures measure (KorvalAudioProcessor* processor)
{
    const auto heap = mallinfo2();
    MemoryFigures figures;
    figures.residentMb = (double) residentKilobytes() / kilobytesPerMegabyte;
    figures.heapInUseMb = megabytes ((std::int64_t) heap.uordblks);
    figures.heapFreeMb = megabytes ((std::int64_t) heap.fordblks);
    figures.heapMappedMb = megabytes ((std::int64_t) heap.hblkhd);
    figures.historyMb = megabytes (zarn::MemoryBudget::bytesInUse());
    figures.budgetMb = megabytes (zarn::MemoryBudget::budgetBytes());
    figures.sampleMb = megabytes (zarn::sampleBytesInUse());
    figures.reaperMb = megabytes (zarn::MemoryReaper::bytesWaiting());
    const auto& trace = zarn::DiagnosticTrace::instance();
    // A slot of the ring holds a record's fields.
    figures.traceMb = megabytes (std::min (trace.writeCount(), zarn::DiagnosticTrace::capacity) * (std::int64_t) sizeof (zarn::TraceRecord));
    if (processor != nullptr)
    {
        figures.combinedMb = megabytes (combinedLayerBytes (*processor));
        for (int tape = 0; tape < allTapes; ++tape)
        {
            figures.layers += processor->getWorker().getStore (tape).publishedLayerCount.load();
            figures.retired += processor->getWorker().getStore (tape).retiredCount.load();
        }
    }
    return figures;
}

void printHeading()
{
    std::printf ("%6s %9s %9s %9s %9s %9s %9s %9s %9s %9s %7s %7s %9s\n", "minute", "RSS MB", "heap use", "heap free",
                 "heap mmap", "history", "budget", "samples", "reaper", "combined", "layers", "retired", "trace");
}

void printFigures (const char* when, const MemoryFigures& f)
{
    std::printf ("%6s %9.1f %9.1f %9.1f %9.1f %9.1f %9.0f %9.1f %9.1f %9.1f %7d %7d %9.1f\n", when, f.residentMb, f.heapInUseMb,
                 f.heapFreeMb, f.heapMappedMb, f.historyMb, f.budgetMb, f.sampleMb, f.reaperMb, f.combinedMb, f.layers,
                 f.retired, f.traceMb);
    std::fflush (stdout);
}

/** One minute of a musician's actions, repeated for the whole session, and the minute's report.
    Runs on the message thread, as the window, the MIDI map and the OSC server's requests do. */
class SessionScript final : private juce::Timer
{
public:
    SessionScript (KorvalAudioProcessor& p, PlayingHost& h, KorvalAudioProcessorEditor& e, Evening which)
        : processor (p), host (h), editor (e), steps (inTimeOrder (script (which)))
    {
        startTimer (scriptStepMs);
    }

    ~SessionScript() override { stopTimer(); }

    /** The figures of the minute under way when the session ends. */
    void finish()
    {
        stopTimer();
        minutes.push_back (measure (&processor));
        printFigures ("end", minutes.back());
    }

    std::vector<MemoryFigures> minutes; // the figures at the end of each minute
    int refused = 0;                    // tape actions the command layer turned down

private:
    /** Which minutes a step belongs to. */
    enum class Minutes
    {
        every,
        first,
        later
    };

    struct Step
    {
        double second = 0.0;
        std::function<void (SessionScript&)> action;
        Minutes minutes = Minutes::every;
    };

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (currentCycle < 0)
            startMs = now;
        const auto elapsed = (now - startMs) / 1000.0;
        const auto cycle = (int) (elapsed / cycleSeconds);
        const auto second = elapsed - cycle * cycleSeconds;

        if (cycle != currentCycle)
        {
            if (currentCycle >= 0)
            {
                minutes.push_back (measure (&processor));
                printFigures (std::to_string (currentCycle + 1).c_str(), minutes.back());
            }
            currentCycle = cycle;
            nextStep = 0;
            measuredPlaying = false;
        }

        // Once in each minute while the loops play, and at its end, after the reset.
        if (! measuredPlaying && second >= playingSecond)
        {
            measuredPlaying = true;
            printFigures ((std::to_string (cycle + 1) + "+").c_str(), measure (&processor));
        }

        for (; nextStep < steps.size() && steps[nextStep].second <= second; ++nextStep)
        {
            const auto& step = steps[nextStep];
            if (step.minutes == Minutes::every || (step.minutes == Minutes::first) == (cycle == 0))
                step.action (*this);
        }
    }

    void loop (LoopCommand::Type type, int tape, std::int32_t thenChoice = 0, std::int32_t mergeChoice = 0, std::int32_t source = -1)
    {
        constexpr std::int32_t tapesOwnStop = 0;
        const LoopCommand command { type, tape, tapesOwnStop, thenChoice, source, mergeChoice };
        if (processor.getActionRouter().applyLoopCommand (command) != CommandResult::done)
            ++refused;
    }

    void global (GlobalCommand::Kind kind, float value1 = 0.0f, float value2 = 0.0f)
    {
        processor.getActionRouter().applyGlobalCommand ({ kind, value1, value2 });
    }

    void inputVolume (int tape, float volume)
    {
        static_cast<void> (processor.getActionRouter().setTapeParameter (tape, "Input_Volume", volume));
    }

    /** The four tapes on the grid, as the window's add button puts them there. */
    void addTapes()
    {
        while (addLowestFreeTape (processor.getModel(), processor.getTapes()) >= 0)
        {
        }
    }

    float takeTempo() const
    {
        return takeTempos[(std::size_t) currentCycle % std::size (takeTempos)];
    }

    static std::vector<Step> inTimeOrder (std::vector<Step> steps)
    {
        std::stable_sort (steps.begin(), steps.end(), [] (const Step& a, const Step& b)
                          { return a.second < b.second; });
        return steps;
    }

    static std::vector<Step> script (Evening which)
    {
        using Type = LoopCommand::Type;
        using Kind = GlobalCommand::Kind;
        constexpr std::int32_t keepOverdubbing = 2;
        constexpr std::int32_t mergeOnce = 1;
        constexpr float overdubVolume = 0.5f;
        constexpr float tempoGlideSeconds = 2.0f;
        constexpr float fastTempo = 140.0f;

        if (which == Evening::takesAndClears)
            return {
                { 0.0, [] (SessionScript& s)
                  { s.addTapes(); s.loop (Type::startRecord, 0); } },
                { 4.0, [] (SessionScript& s)
                  { s.loop (Type::stopRecord, 0); s.loop (Type::startRecord, 1); } },
                { 8.0, [] (SessionScript& s)
                  { s.loop (Type::stopRecord, 1); s.loop (Type::startRecord, 2); } },
                { 12.0, [] (SessionScript& s)
                  { s.loop (Type::stopRecord, 2); s.loop (Type::startRecord, 3); } },
                { 16.0, [] (SessionScript& s)
                  { s.loop (Type::stopRecord, 3); } },
                { 36.0, [] (SessionScript& s)
                  { s.loop (Type::clear, 0); } },
                { 40.0, [] (SessionScript& s)
                  { s.loop (Type::clear, 1); } },
                { 44.0, [] (SessionScript& s)
                  { s.loop (Type::clear, 2); } },
                { 48.0, [] (SessionScript& s)
                  { s.loop (Type::clear, 3); } },
            };

        if (which == Evening::loopsKept)
            return {
                { 0.0, [] (SessionScript& s)
                  { s.addTapes(); s.loop (Type::startRecord, 0); },
                  Minutes::first },
                { 4.0, [] (SessionScript& s)
                  { s.loop (Type::stopRecord, 0); s.global (Kind::setTempo, takeTempos[0], 0.0f); },
                  Minutes::first },
                { 6.0, [] (SessionScript& s)
                  { s.inputVolume (0, 0.0f); s.loop (Type::startRecord, 1); },
                  Minutes::first },
                { 11.0, [] (SessionScript& s)
                  { s.loop (Type::stopRecord, 1); s.global (Kind::setTempo, takeTempos[1], 0.0f); },
                  Minutes::first },
                { 13.0, [] (SessionScript& s)
                  { s.inputVolume (1, 0.0f); s.loop (Type::startRecord, 2); },
                  Minutes::first },
                { 17.0, [] (SessionScript& s)
                  { s.loop (Type::stopRecord, 2); s.global (Kind::setTempo, takeTempos[2], 0.0f); },
                  Minutes::first },
                { 19.0, [] (SessionScript& s)
                  { s.inputVolume (2, 0.0f); s.loop (Type::startRecord, 3); },
                  Minutes::first },
                { 25.0, [] (SessionScript& s)
                  { s.loop (Type::stopRecord, 3); s.global (Kind::syncHostTempo); },
                  Minutes::first },
                { 27.0, [] (SessionScript& s)
                  { s.inputVolume (3, 0.0f); },
                  Minutes::first },
                { 1.0, [] (SessionScript& s)
                  { s.global (Kind::setTempo, s.takeTempo(), 0.0f); s.editor.openLoopPanel (s.currentCycle % allTapes); },
                  Minutes::later },
                { 14.0, [] (SessionScript& s)
                  { s.editor.closeLoopPanel(); s.global (Kind::syncHostTempo); },
                  Minutes::later },
                { 20.0, [] (SessionScript& s)
                  { s.inputVolume (s.currentCycle % allTapes, overdubVolume); },
                  Minutes::later },
                { 24.0, [] (SessionScript& s)
                  { s.inputVolume (s.currentCycle % allTapes, 0.0f); },
                  Minutes::later },
            };

        return {
            { 0.0, [] (SessionScript& s)
              { s.addTapes(); s.editor.setSettingsOpen (true); s.editor.tapeSizeChanged (s.currentCycle % tapeSizes); } },
            { 1.0, [] (SessionScript& s)
              { s.loop (Type::startRecord, 0); } },
            { 5.0, [] (SessionScript& s)
              { s.loop (Type::stopRecord, 0); s.editor.setSettingsOpen (false); } },
            { 8.0, [] (SessionScript& s)
              { s.inputVolume (0, 0.0f); } },
            { 9.0, [] (SessionScript& s)
              { s.global (Kind::setTempo, s.takeTempo(), 0.0f); } },
            { 11.0, [] (SessionScript& s)
              { s.loop (Type::startRecord, 1); } },
            { 16.0, [] (SessionScript& s)
              { s.loop (Type::stopRecord, 1, keepOverdubbing); s.editor.openLoopPanel (1); } },
            { 19.0, [] (SessionScript& s)
              { s.inputVolume (1, 0.0f); s.loop (Type::copy, 0); } },
            { 20.0, [] (SessionScript& s)
              { s.loop (Type::paste, 2); } },
            { 22.0, [] (SessionScript& s)
              { s.inputVolume (2, overdubVolume); s.editor.closeLoopPanel(); } },
            { 25.0, [] (SessionScript& s)
              { s.inputVolume (2, 0.0f); s.global (Kind::syncHostTempo); } },
            { 28.0, [] (SessionScript& s)
              { s.editor.setMidiOpen (true); s.loop (Type::merge, 0, 0, mergeOnce, 1); } },
            { 32.0, [] (SessionScript& s)
              { s.editor.setMidiOpen (false); s.processor.getStateInformation (s.savedState); } },
            { 34.0, [] (SessionScript& s)
              { s.editor.openOscDirectory(); s.global (Kind::setTempo, fastTempo, tempoGlideSeconds); } },
            { 38.0, [] (SessionScript& s)
              { s.editor.closeOscDirectory(); s.loop (Type::clear, 2); } },
            { 39.0, [] (SessionScript& s)
              { s.loop (Type::clear, 1); s.global (Kind::syncHostTempo); } },
            { 41.0, [] (SessionScript& s)
              { s.editor.showAbout(); s.loop (Type::capture, 3); } },
            { 42.0, [] (SessionScript& s)
              { s.host.playing = false; } },
            { 43.0, [] (SessionScript& s)
              { s.loop (Type::clear, 0); } },
            { 45.0, [] (SessionScript& s)
              { s.editor.closeAbout(); s.host.playing = true; } },
            { 47.0, [] (SessionScript& s)
              { s.processor.setStateInformation (s.savedState.getData(), (int) s.savedState.getSize()); } },
            { 50.0, [] (SessionScript& s)
              { s.addTapes(); s.loop (Type::startRecord, 3); } },
            { 54.0, [] (SessionScript& s)
              { s.loop (Type::stopRecord, 3); } },
            { 57.0, [] (SessionScript& s)
              { s.global (Kind::init); } },
        };
    }

    KorvalAudioProcessor& processor;
    PlayingHost& host;
    KorvalAudioProcessorEditor& editor;
    const std::vector<Step> steps;
    juce::MemoryBlock savedState;
    double startMs = 0.0;
    int currentCycle = -1;
    std::size_t nextStep = 0;
    bool measuredPlaying = false;
};
} // namespace

static void sessionMemory (benchmark::State& state)
{
    if (! uitest::haveDisplay())
    {
        state.SkipWithError ("needs an X display (xvfb-run)");
        return;
    }

    const auto which = (Evening) state.range (0);
    const auto minutes = sessionMinutes();
    // The session changes the tapes' size as the settings panel does, which keeps it for the
    // user: it is put back when the session ends.
    const auto tapeSizeSetting = zarn::GlobalSettings::get ("tapeSize", "0");
    for (auto _ : state)
    {
        const SessionBudget budget;
        printHeading();
        printFigures ("start", measure (nullptr));

        std::vector<MemoryFigures> figures;
        int refused = 0;
        {
            auto processor = std::make_unique<KorvalAudioProcessor>();
            PlayingHost host;
            processor->setPlayHead (&host);
            processor->prepareToPlay (sampleRate, blockSize);

            auto editor = std::make_unique<KorvalAudioProcessorEditor> (*processor);
            editor->closeDialog(); // the tour a new user is offered
            editor->addToDesktop (0);
            editor->setVisible (true);

            {
                SessionScript script (*processor, host, *editor, which);
                static_cast<void> (runInRealTime (*processor, host, blockSize, { warmUpSeconds, minutes * cycleSeconds },
                                                  [] (pid_t tid)
                                                  { return threadName (tid); }));
                script.finish();
                figures = script.minutes;
                refused = script.refused;
            }

            editor->removeFromDesktop();
            editor.reset();
            processor->releaseResources();
            processor.reset();
        }
        static_cast<void> (zarn::GlobalSettings::set ("tapeSize", tapeSizeSetting));
        const auto closed = measure (nullptr);
        printFigures ("closed", closed);
        malloc_trim (0);
        const auto trimmed = measure (nullptr);
        printFigures ("trimmed", trimmed);

        if (! figures.empty())
        {
            const auto& first = figures.front();
            const auto& last = figures.back();
            const auto& middle = figures[figures.size() / 2];
            state.counters["RSS first MB"] = first.residentMb;
            state.counters["RSS last MB"] = last.residentMb;
            state.counters["RSS 2nd half MB"] = last.residentMb - middle.residentMb;
            state.counters["history last MB"] = last.historyMb;
            state.counters["samples last MB"] = last.sampleMb;
        }
        state.counters["RSS closed MB"] = closed.residentMb;
        state.counters["RSS trimmed MB"] = trimmed.residentMb;
        state.counters["refused actions"] = refused;
        state.SetLabel (std::string (nameOf (which)) + ", " + juce::String (minutes, 1).toStdString() + " min");
    }
}
BENCHMARK (sessionMemory)
    ->ArgName ("evening")
    ->DenseRange ((int) Evening::session, (int) Evening::loopsKept)
    ->Iterations (1)
    ->Unit (benchmark::kSecond);
