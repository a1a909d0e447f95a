# The window.
zarn_sources (PLUGIN
    KorvalAudioProcessorEditor.cpp)
