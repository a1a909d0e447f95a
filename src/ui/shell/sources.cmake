# The editor window: layout and background, dialogs, overlay operations, header actions and the
# editor timer.
zarn_sources (PLUGIN
    EditorBackground.cpp
    EditorDialogs.cpp
    EditorHeader.cpp
    EditorLayout.cpp
    EditorOverlays.cpp
    EditorTimer.cpp
    HeaderActions.cpp
    KorvalAudioProcessorEditor.cpp
    TemplateEdits.cpp)
