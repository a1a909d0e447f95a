# The time-stretch worker and what runs on its threads.
zarn_sources (PLUGIN
    TimeStretchWorker.cpp)
zarn_sources (DSP
    RestretchStrategy.cpp
    VarispeedStrategy.cpp
    TimeStretchStrategy.cpp)
