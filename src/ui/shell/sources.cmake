# The editor window: layout and background, dialogs, the About panel's opening, overlay
# operations, header actions and the editor timer.
zarn_sources (PLUGIN
    EditorAbout.cpp
    EditorBackground.cpp
    EditorDialogs.cpp
    EditorHeader.cpp
    EditorLayout.cpp
    EditorOverlays.cpp
    EditorTimer.cpp
    HeaderActions.cpp
    KorvalAudioProcessorEditor.cpp
    TemplateEdits.cpp)
