# The operating-system layer: time, pages, sockets, multicast, CPU facts.
zarn_sources (DSP
    MemoryStatus.cpp
    Platform.cpp
    UdpMulticast.cpp)
