# The one clock of the tapes: Link, transport and tempo, beat map and input history, the block
# clock step and the instance beacon. Reading the host's play head needs JUCE; the rest does not.
zarn_sources (
    DSP
        BeatMap.cpp
        CaptureLengths.cpp
        ClockStep.cpp
        InputHistory.cpp
        InstanceBeacon.cpp
        LinkClock.cpp
        LoopRetiming.cpp
    PLUGIN
        PlayHeadReader.cpp
        Transport.cpp)
