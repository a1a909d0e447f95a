zarn_sources (
    DSP_TESTS
        GainTimelineTest.cpp
        LayerAudioTest.cpp
        LayerHistoryTest.cpp
        MemoryBudgetTest.cpp
        MemoryReaperTest.cpp
        RoundingTest.cpp
        SampleBufferTest.cpp
        TapeStoreConcurrencyTest.cpp
        TapeStoreFittingTest.cpp
        TapeStoreLiveTest.cpp
        TapeStoreSpanTest.cpp
        TapeStoreTest.cpp
    TSAN_TESTS
        MemoryReaperTest.cpp
        TapeStoreConcurrencyTest.cpp)
