# XML from outside: the settings file and project documents (zarn_bench).
zarn_sources (BENCH
    OutsideXmlBench.cpp)
