#The processor : builds, wires and destroys the parts in order.
zarn_sources (PLUGIN
                  KorvalAudioProcessor.cpp)
