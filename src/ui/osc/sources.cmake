# The OSC reference: the address list, the message detail with its example and send-back
# settings, and the tape aliases.
zarn_sources (PLUGIN
    OscDirectoryPanel.cpp
    OscMessageDetail.cpp
    OscReferenceTexts.cpp)
