# The editor window.
zarn_sources (PLUGIN
    KorvalAudioProcessorEditor.cpp)
