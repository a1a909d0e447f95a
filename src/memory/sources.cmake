# Loop audio memory: layer audio and its reaper thread, sample storage and history accounting,
# the tape stores with their lock-free layer tables, and the gain timeline.
zarn_sources (DSP
    GainTimeline.cpp
    LayerAudio.cpp
    LayerHistory.cpp
    MemoryBudget.cpp
    MemoryReaper.cpp
    SampleBuffer.cpp
    TapeStore.cpp
    TapeStoreLive.cpp)
