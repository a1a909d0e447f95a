#include "ui/FramePaint.h"
#include "ui/look/GlassPanel.h"
#include "ui/tapes/WaveformRig.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

// The waveform view of a tape's settings panel (436 × 72) against the window's 33 ms frame, with
// a real processor at 48 kHz playing tape 0: a vertical blank's tick and paint while a loop
// plays, refreshes with a long loop, the cost of a view that has nothing to do, and how long the
// worker waits for the tape store's lock while the view copies a loop of many layers. The audio
// that moves the loop on between frames is not timed. "frame_share" is the step's time as a
// share of the 33 ms frame.

namespace
{
using namespace waveformtest;
using uibench::framePeriodSeconds;
using uibench::reportFrameShare;

constexpr double vblankSeconds = 1.0 / 60.0;

/** A processor whose tape 0 holds a loop of `beats` beats of a sine with a click a beat. */
std::unique_ptr<Rig> rigWithLoop (double beats)
{
    auto rig = std::make_unique<Rig>();
    rig->prepare();
    rig->input = sineWithClicks (0.3f, 0.9f, 24000);
    rig->recordLoop (beats);
    rig->input = [] (std::int64_t)
    { return 0.0f; };
    return rig;
}
} // namespace

// Every vertical blank while a 4-beat loop plays: the tick and the paint it asks for (the loop's
// picture is rendered again whenever its phase moves). Every other blank the panel refreshes and
// the audio moves on, untimed.
static void waveformTickAndPaintPlaying (benchmark::State& state)
{
    const auto density = (float) state.range (0);
    auto rig = rigWithLoop (4.0);
    View view (rig->processor);
    view.display.setDisplayScale (density);
    auto frame = uibench::frameFor (view.display, density);
    std::int64_t blanks = 0;
    std::int64_t repaints = 0;
    for (auto _ : state)
    {
        view.nowMs += vblankSeconds * 1000.0;
        if (++blanks % 2 == 0)
        {
            state.PauseTiming();
            rig->runSeconds (framePeriodSeconds);
            view.display.refresh();
            state.ResumeTiming();
        }
        const auto before = view.display.getRepaintCount();
        view.display.tick();
        if (view.display.getRepaintCount() != before)
        {
            uibench::paintFrame (frame, view.display, density);
            ++repaints;
        }
    }
    reportFrameShare (state);
    state.counters["repaints_per_blank"] = (double) repaints / (double) std::max<std::int64_t> (blanks, 1);
    state.SetLabel ("436 x 72 at density " + std::to_string ((int) density));
}
BENCHMARK (waveformTickAndPaintPlaying)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

// The panel's refresh with a 64-beat loop (1,536,000 samples) that nothing changes: the host is
// stopped, so nothing is read.
static void waveformRefreshStill (benchmark::State& state)
{
    auto rig = rigWithLoop (64.0);
    View view (rig->processor);
    rig->host.playing = false;
    rig->runSeconds (0.1);
    rig->drainWorker();
    view.settle();
    const auto reads = view.display.getSource().reads().loopSamples;
    for (auto _ : state)
    {
        view.nowMs += framePeriodSeconds * 1000.0;
        view.display.refresh();
    }
    reportFrameShare (state);
    state.counters["samples_read"] = (double) (view.display.getSource().reads().loopSamples - reads);
    state.SetLabel ("64-beat loop, host stopped");
}
BENCHMARK (waveformRefreshStill)->Unit (benchmark::kMillisecond);

// The same refresh while the loop plays on without input: the worker passes every frame, so the
// view copies again where its head went (the audio between refreshes is not timed).
static void waveformRefreshPlaying (benchmark::State& state)
{
    auto rig = rigWithLoop (64.0);
    View view (rig->processor);
    const auto reads = view.display.getSource().reads().loopSamples;
    for (auto _ : state)
    {
        state.PauseTiming();
        rig->runSeconds (framePeriodSeconds);
        view.nowMs += framePeriodSeconds * 1000.0;
        state.ResumeTiming();
        view.display.refresh();
    }
    reportFrameShare (state);
    state.counters["samples_read_per_refresh"] = (double) (view.display.getSource().reads().loopSamples - reads) / (double) state.iterations();
    state.SetLabel ("64-beat loop playing");
}
BENCHMARK (waveformRefreshPlaying)->Unit (benchmark::kMillisecond);

// A vertical blank with the transport stopped and the picture settled: nothing renders or repaints.
static void waveformTickStopped (benchmark::State& state)
{
    auto rig = rigWithLoop (4.0);
    View view (rig->processor);
    for (int i = 0; i < 20; ++i)
    {
        rig->runSeconds (framePeriodSeconds);
        view.step();
    }
    rig->host.playing = false;
    rig->runSeconds (0.1);
    rig->drainWorker();
    view.settle();
    const auto repaints = view.display.getRepaintCount();
    const auto renders = view.display.getLoopPicture().renders + view.display.getHistoryPicture().renders;
    for (auto _ : state)
    {
        view.nowMs += vblankSeconds * 1000.0;
        view.display.tick();
    }
    reportFrameShare (state);
    state.counters["repaints"] = (double) (view.display.getRepaintCount() - repaints);
    state.counters["renders"] = (double) (view.display.getLoopPicture().renders + view.display.getHistoryPicture().renders - renders);
    state.SetLabel ("4-beat loop, transport stopped");
}
BENCHMARK (waveformTickStopped)->Unit (benchmark::kMicrosecond);

// The worker's side of a long copy: 128 layers of a 64-beat loop published, the view copying it
// over its refreshes while another thread takes the store's lock as the worker does and times
// each wait. "longest_wait_us" is the longest.
static void waveformLockWait (benchmark::State& state)
{
    constexpr std::int64_t length = 64 * 24000;
    Rig rig;
    HandTable table (rig.processor.getWorker().getStore (0), 128, length, 0.001f);
    publishHead (rig.processor, 0, length);

    double longestWaitUs = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        View view (rig.processor);
        std::atomic<bool> done { false };
        std::thread worker ([&]
                            {
                                auto& store = rig.processor.getWorker().getStore (0);
                                while (! done.load())
                                {
                                    const auto before = std::chrono::steady_clock::now();
                                    store.lock.enter();
                                    const auto waited = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - before).count();
                                    store.lock.exit();
                                    longestWaitUs = std::max (longestWaitUs, waited);
                                    std::this_thread::sleep_for (std::chrono::microseconds (50));
                                } });
        state.ResumeTiming();
        while (view.display.getSource().loop().size() != (std::size_t) length)
            view.step();
        state.PauseTiming();
        done.store (true);
        worker.join();
        state.ResumeTiming();
    }
    state.counters["longest_wait_us"] = longestWaitUs;
    state.SetLabel ("a whole copy of 128 layers x 1,536,000 samples");
}
BENCHMARK (waveformLockWait)->Unit (benchmark::kMillisecond)->Iterations (3);
