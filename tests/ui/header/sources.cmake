zarn_sources (PLUGIN_TESTS
                  PhaseOffsetControlTest.cpp
                      TempoCycleDisplayTest.cpp)
