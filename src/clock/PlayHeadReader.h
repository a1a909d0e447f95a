#pragma once

#include "clock/ClockStep.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Reads the host's play head into the clock step's plain values. A null play head gives
    hasPlayHead false (the clock keeps everything as it was); a play head that gives no
    position gives hasPosition false. Audio thread; never allocates. */
PlayHeadInfo readPlayHeadInfo (juce::AudioPlayHead* playHead);
