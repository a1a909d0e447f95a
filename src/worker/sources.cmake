# The time-stretch worker and what runs on its threads. The tapes' side of the worker needs no
# JUCE (so it runs under ThreadSanitizer too); the thread, its pool and the parallel runner do.
zarn_sources (PLUGIN
    JobPool.cpp
    ParallelRunner.cpp
    PoolRenderRunner.cpp
    TimeStretchWorker.cpp)
zarn_sources (DSP
    RestretchStrategy.cpp
    ServiceJob.cpp
    TapeServices.cpp
    TapeSync.cpp
    VarispeedStrategy.cpp
    TimeStretchStrategy.cpp
    TimeStretchCacheStrategy.cpp)
