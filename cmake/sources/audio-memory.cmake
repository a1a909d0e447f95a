# Loop audio memory: layer audio and its reaper thread, sample storage and history accounting,
# the tape stores with their lock-free layer tables, and the gain timeline.
list (APPEND ZARN_DSP_SOURCES
    src/engine/LayerAudio.cpp
    src/engine/MemoryReaper.cpp
    src/stretch/SampleBuffer.cpp
    src/stretch/LayerHistory.cpp
    src/stretch/MemoryBudget.cpp
    src/stretch/GainTimeline.cpp
    src/stretch/TapeStore.cpp)

# Counts heap use per thread in the test programs (not under ThreadSanitizer, which has its own).
list (APPEND ZARN_DSP_TESTS tests/support/AllocationCounter.cpp tests/support/AllocationCounterTest.cpp)
list (APPEND ZARN_PLUGIN_TESTS tests/support/AllocationCounter.cpp)

list (APPEND ZARN_DSP_TESTS
    tests/engine/LayerAudioTest.cpp
    tests/engine/MemoryReaperTest.cpp
    tests/stretch/SampleBufferTest.cpp
    tests/stretch/LayerHistoryTest.cpp
    tests/stretch/MemoryBudgetTest.cpp
    tests/stretch/GainTimelineTest.cpp
    tests/stretch/TapeStoreTest.cpp
    tests/stretch/TapeStoreConcurrencyTest.cpp)

list (APPEND ZARN_TSAN_TESTS
    tests/engine/MemoryReaperTest.cpp
    tests/stretch/TapeStoreConcurrencyTest.cpp)

list (APPEND ZARN_DSP_BENCH_SOURCES bench/memory/MemoryBench.cpp)
