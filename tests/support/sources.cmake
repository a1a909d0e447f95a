# Counts heap use per thread in the test programs (not under ThreadSanitizer, which replaces
# the allocator itself).
zarn_sources (
    DSP_TESTS
        AllocationCounter.cpp
        AllocationCounterTest.cpp
    PLUGIN_TESTS
        AllocationCounter.cpp)
