// The tape face in the gallery: every state it shows, at densities 1 and 2.

#include "ui/Gallery.h"
#include "ui/tapes/TapeFaceStage.h"

namespace
{
// One gallery shot. `name` is appended to "tape-face-" to name the image. `stage` writes what the
// face reads of tape 0 and the transport. `after`, when set, acts on the built face before it
// refreshes, which is how a selection or a held key gets drawn.
struct FaceScene
{
    const char* name;
    std::function<void (facetest::Stage&)> stage;
    std::function<void (LoopTape&)> after = {};
};

void tapeFaces (Gallery& gallery)
{
    using facetest::Stage;
    // Each name here must match the list of faces that TapeFaceGalleryCheck.cpp loads, or the
    // check finds no image.
    const FaceScene scenes[] = {
        { "empty", [] (Stage& s)
          { s.state (0, TapeState::empty, 4.0); } },
        { "wait", [] (Stage& s)
          { s.state (0, TapeState::armed, 4.0); } },
        { "rec", [] (Stage& s)
          { s.state (0, TapeState::recording, 4.0).running (true); } },
        { "closing", [] (Stage& s)
          { s.state (0, TapeState::closing, 4.0).running (true); } },
        { "loop", [] (Stage& s)
          { s.state (0, TapeState::loop, 8.0).running (true); } },
        { "stopped", [] (Stage& s)
          { s.state (0, TapeState::loop, 8.0); } },
        { "tempo", [] (Stage& s)
          { s.state (0, TapeState::provisional, 6.5).running (true); } },
        { "copy", [] (Stage& s)
          { s.state (0, TapeState::loop, 2.0).running (true).marked (0, false); } },
        { "move", [] (Stage& s)
          { s.state (0, TapeState::loop, 2.0).running (true).marked (0, true); } },
        { "selected", [] (Stage& s)
          { s.state (0, TapeState::loop, 8.0).running (true); },
          [] (LoopTape& face)
          { face.setSelected (true); } },
        { "grouped", [] (Stage& s)
          { s.state (0, TapeState::loop, 8.0).running (true).grouped (0, 5); } },
        { "reversed", [] (Stage& s)
          { s.state (0, TapeState::loop, 8.0).running (true).reversed (0, true); } },
        { "tint-3", [] (Stage& s)
          { s.state (0, TapeState::loop, 8.0).running (true).colour (0, 3); } },
        { "tint-7", [] (Stage& s)
          { s.state (0, TapeState::loop, 8.0).running (true).colour (0, 7); } },
        { "key-held", [] (Stage& s)
          { s.state (0, TapeState::loop, 8.0); },
          [] (LoopTape& face)
          { face.getKey (LoopCommand::Type::clear).holdIn(); } },
    };

    // All scenes share this one processor, so anything one scene writes is still there for the
    // next unless it is written again.
    KorvalAudioProcessor processor;
    for (const auto& scene : scenes)
    {
        Stage stage { processor };
        // Resets every field that any scene changes to a plain baseline first. Without this,
        // "reversed", the tint colour, the clipboard mark or the group from an earlier scene would
        // show in later shots.
        stage.state (0, TapeState::empty).reversed (0, false).running (false).marked (-1, false).colour (0, 0).grouped (0, -1);
        stage.tape (0).audio.loopStartBeat.store (-2.5); // the play dot stands a little way along
        scene.stage (stage);

        // A new clock and face per scene, so a selection or a held key from one shot never carries
        // into the next.
        facetest::SteppedClock clock;
        LoopTape face (processor, 0, clock.environment());
        face.setBounds (0, 0, LoopTape::faceWidth, LoopTape::faceHeight);
        // `after` runs before `refresh`, so the refreshed face draws what it set.
        if (scene.after)
            scene.after (face);
        face.refresh();
        gallery.shoot (juce::String ("tape-face-") + scene.name, face);
    }
}

// A static object registers `tapeFaces` under "tape-face" when the test binary loads.
const GalleryScene registered ("tape-face", tapeFaces);
} // namespace
