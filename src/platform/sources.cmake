# The operating-system layer: time, pages, sockets, multicast, CPU facts.
zarn_sources (DSP
    Platform.cpp
    UdpMulticast.cpp)
