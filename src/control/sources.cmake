# The looper's message-thread model and the command layer.
zarn_sources (PLUGIN
    LooperModel.cpp
    TapeRequests.cpp)
