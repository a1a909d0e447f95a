zarn_sources (
    DSP_TESTS
        DiagnosticTraceTest.cpp
        OutsideXmlTest.cpp
        SpscRingTest.cpp
        TempoRulesTest.cpp
    TSAN_TESTS
        DiagnosticTraceTsanTest.cpp
        SpscRingTsanTest.cpp)
