# Host parameters: layout, parameter types, the mirror into the engine and the polled attachments.
zarn_sources (PLUGIN
    ExternalNames.cpp
    KorvalParameters.cpp
    ParameterMirror.cpp
    PolledParameter.cpp)
