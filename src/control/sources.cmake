# The looper's message-thread model and the command layer.
zarn_sources (PLUGIN
    ActionRouter.cpp
    EngineReports.cpp
    GroupSettings.cpp
    LooperModel.cpp
    TapeGroups.cpp
    TapeRequests.cpp)
