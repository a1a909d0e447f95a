# The audio thread's tape code against the worker's services, under ThreadSanitizer only.
zarn_sources (TSAN_TESTS
    TapeThreadsTsanTest.cpp)
