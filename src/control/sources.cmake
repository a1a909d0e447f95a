# The looper's message-thread model and the command layer.
zarn_sources (PLUGIN
    EngineReports.cpp
    LooperModel.cpp
    TapeRequests.cpp)
