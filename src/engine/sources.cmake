# The audio callback's tape engine.
zarn_sources (PLUGIN
    TapeEngine.cpp)
