# Platform layer, diagnostic trace and the processor shell.
list (APPEND ZARN_DSP_SOURCES
    src/platform/Platform.cpp
    src/state/DiagnosticTrace.cpp)

list (APPEND ZARN_PLUGIN_SOURCES
    src/engine/KorvalAudioProcessor.cpp
    src/ui/KorvalAudioProcessorEditor.cpp)
list (APPEND ZARN_DSP_TESTS tests/state/DiagnosticTraceTest.cpp)

list (APPEND ZARN_PLUGIN_SOURCES
    src/remote/OscServer.cpp
    src/remote/MidiMap.cpp
    src/stretch/TimeStretchWorker.cpp)

list (APPEND ZARN_PLUGIN_TESTS tests/engine/KorvalAudioProcessorTest.cpp)
list (APPEND ZARN_BENCH_SOURCES bench/engine/ProcessorBench.cpp)
