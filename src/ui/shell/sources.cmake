# The editor window: layout and background, dialogs, the About panel's opening, overlay
# operations, header actions, the editor timer and the guided tour.
zarn_sources (PLUGIN
    EditorAbout.cpp
    EditorBackground.cpp
    EditorDialogs.cpp
    EditorHeader.cpp
    EditorLayout.cpp
    EditorOverlays.cpp
    EditorTimer.cpp
    EditorTour.cpp
    HeaderActions.cpp
    KorvalAudioProcessorEditor.cpp
    TemplateEdits.cpp
    Tour.cpp)
