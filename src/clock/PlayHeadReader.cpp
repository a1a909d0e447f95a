/*
 * Copies the host play head's optional position fields into a PlayHeadInfo, setting the has-flag
 * beside each value it fills; any field the host leaves out keeps its default.
 */
#include "clock/PlayHeadReader.h"

PlayHeadInfo readPlayHeadInfo (juce::AudioPlayHead* playHead)
{
    PlayHeadInfo info;
    if (playHead == nullptr)
        return info;

    info.hasPlayHead = true;
    const auto position = playHead->getPosition();
    if (! position.hasValue())
        return info;

    info.hasPosition = true;

    if (const auto bpm = position->getBpm())
    {
        info.hasBpm = true;
        info.bpm = *bpm;
    }

    if (const auto ppq = position->getPpqPosition())
    {
        info.hasPpqPosition = true;
        info.ppqPosition = *ppq;
    }

    if (const auto signature = position->getTimeSignature())
    {
        info.hasTimeSignature = true;
        info.numerator = signature->numerator;
        info.denominator = signature->denominator;
    }

    if (const auto barStart = position->getPpqPositionOfLastBarStart())
    {
        info.hasBarStart = true;
        info.ppqBarStart = *barStart;
    }

    // isPlaying is read whenever a position exists and has no has-flag of its own.
    info.isPlaying = position->getIsPlaying();
    return info;
}
