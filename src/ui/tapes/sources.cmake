#The tape views : the waveform of a tape's loop and input.
zarn_sources (PLUGIN
                  WaveformDisplay.cpp
                      WaveformSource.cpp)
