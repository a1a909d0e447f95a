zarn_sources (
    DSP_TESTS
        DiagnosticTraceTest.cpp
        SpscRingTest.cpp
        TempoRulesTest.cpp
    TSAN_TESTS
        DiagnosticTraceTsanTest.cpp
        SpscRingTsanTest.cpp)
