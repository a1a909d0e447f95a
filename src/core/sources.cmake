# The shared records, commands and the diagnostic trace ring.
zarn_sources (DSP
    DiagnosticTrace.cpp)
