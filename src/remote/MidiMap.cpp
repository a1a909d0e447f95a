#include "remote/MidiMap.h"

namespace
{
constexpr int drainPeriodMs = 5;
}

MidiMap::MidiMap (KorvalAudioProcessor& owner)
    : processor (owner)
{
    juce::ignoreUnused (processor);
    startTimer (drainPeriodMs);
}

MidiMap::~MidiMap()
{
    stopTimer();
}

void MidiMap::push (const Event& event) noexcept
{
    const auto scope = fifo.write (1);
    if (scope.blockSize1 > 0)
        queue[(std::size_t) scope.startIndex1] = event;
}

int MidiMap::drain() noexcept
{
    const int ready = fifo.getNumReady();
    const auto scope = fifo.read (ready);
    return scope.blockSize1 + scope.blockSize2;
}

void MidiMap::timerCallback()
{
    // No binding can act before the action table exists; waiting events are taken so the
    // queue never fills up.
    drain();
}
