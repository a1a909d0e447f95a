# The shared records, commands, the diagnostic trace ring and the screen for outside XML.
zarn_sources (DSP
    DiagnosticTrace.cpp
    OutsideXml.cpp)
