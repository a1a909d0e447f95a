#pragma once

#include "core/TapeRecords.h"
#include "ui/look/PixelPlacement.h"
#include "ui/tapes/FaceEnvironment.h"
#include "ui/tapes/TapeKey.h"
#include "ui/widgets/NameLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class KorvalAudioProcessor;

/** One tape as the user sees it on the grid: a cassette with two reels that turn while the loop
    runs, a belt around them with travelling marks and the play dot, the state tag, the loop's
    length, the tape's name, nine keys and the settings caret. It is where loops are made, so a
    key acts at once, through the same command layer as MIDI and OSC.

    The face is laid out at 298 × 236 units; the strip scales and places it with a component
    transform, so every position here, the mouse's included, is in those units. It polls the
    processor once per window tick (refresh) and repaints all of it only when something it shows
    changed; on the other ticks, only what moves: the reels, marks and play dot while it turns,
    the marching outline while it is marked. What stands still is kept as one picture made for
    the pixels it lands on, and a turning reel is drawn from pictures already turned; drawn
    smaller (a glass panel's capture), the face draws those pictures resampled. A press on a
    reel of a looping tape scratches the loop; a press elsewhere that moves more than 4.5 units
    drags the face, which the strip follows through the drag callbacks.

    Message thread only. */
class LoopTape final : public juce::Component
{
public:
    static constexpr int faceWidth = 298;
    static constexpr int faceHeight = 236;

    /** Reel centres and the radius within which a press turns a reel (face units). */
    static constexpr float leftReelX = 25.0f + 264.0f * 0.2973f;
    static constexpr float rightReelX = 25.0f + 264.0f * 0.7003f;
    static constexpr float reelY = 105.901f;
    static constexpr float reelRadius = 44.93617f;

    LoopTape (KorvalAudioProcessor& processor, int tapeIndex, FaceEnvironment environment = FaceEnvironment::system());
    ~LoopTape() override;

    /** Called with the tape index when the caret is clicked. */
    std::function<void (int)> onSettingsClicked;
    /** A drag of the face: started once it moved more than 4.5 units, then every drag event
        (the starting one too), then the release. */
    std::function<void (LoopTape&, const juce::MouseEvent&)> onDragStart, onDrag, onDragEnd;

    /** The per-tick poll: colours, name, state, lamps, key visibility, reels and play dot;
        repaints what changed. Ends a scratch whose button release was missed. */
    void refresh();

    /** Whether this tape's settings panel is open: the outline and the caret show it. */
    void setSelected (bool shouldBeSelected);
    [[nodiscard]] bool isSelected() const noexcept { return selected; }

    /** Whether the user is dragging the face or turning a reel: the strip keeps the face while
        either lasts, since rebuilding it would cut the gesture off. */
    [[nodiscard]] bool isDragging() const noexcept { return dragging; }
    [[nodiscard]] bool isScratching() const noexcept { return scratchReel >= 0; }

    [[nodiscard]] int getTapeIndex() const noexcept { return tape; }

    /** What the last refresh found, as the face draws it. */
    [[nodiscard]] TapeState getState() const noexcept { return state; }
    [[nodiscard]] bool isAnimating() const noexcept { return animating; }
    [[nodiscard]] double getReelAngle() const noexcept { return reelAngle; }
    /** The angle, in radians clockwise, at which the reels are shown turned: while the face
        animates, the nearest of the angles its pictures of a turning reel are made at (see
        ReelFrames), else 0. */
    [[nodiscard]] float getShownReelAngle() const noexcept;
    [[nodiscard]] double getPlayPhase() const noexcept { return playPhase; }
    [[nodiscard]] double getScratchScale() const noexcept { return scratchScale; }

    /** The word on the state tag: COPY or MOVE while marked, else WAIT, REC, CLOSING, LOOP (or
        STOPPED while the clock stands), TEMPO; empty for an empty tape. */
    [[nodiscard]] juce::String getTagWord() const;

    /** The loop length as the face writes it: bars (or a fraction of a whole note) when the
        length is one that suits the metre, else beats. */
    [[nodiscard]] juce::String getLengthText() const;

    /** The nine keys, in the order ARM, STOP, CAP, CLR, RVRS, CPY, MV, PST, MRG. */
    [[nodiscard]] TapeKey& getKey (LoopCommand::Type kind);
    [[nodiscard]] CaretButton& getCaret() noexcept { return caret; }
    [[nodiscard]] NameLabel& getNameLabel() noexcept { return nameLabel; }

    /** The click of a key: holds it in, pulses the tape's momentary host parameter for the four
        recording keys, and sends the key's command for the tape's present number on the grid;
        an accepted command is echoed to OSC clients. */
    void pressKey (TapeKey& key);

    /** While the face turns on screen: the opaque component over its turning middle, in the
        face's parent (see TurningPart); null otherwise. */
    [[nodiscard]] const juce::Component* getTurningPart() const noexcept;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    /** The reel under a position: 0 left, 1 right, -1 none (the left one wins). */
    [[nodiscard]] static int reelAt (juce::Point<float> position) noexcept;
    [[nodiscard]] static float angleAround (int reel, juce::Point<float> position) noexcept;
    /** Reel turns per beat of the clock: at most 2.5 turns a second, fewer for longer loops. */
    [[nodiscard]] double turnRate() const noexcept;
    void endScratch();

    /** The reels' turn in radians, 0 to 2 pi, as reelAngle gives it. */
    [[nodiscard]] double reelTurn() const noexcept;

public:
    /** The part of the face that its cassette covers with opaque pixels, whatever else it
        shows; empty when the cassette picture could not be decoded. What lies beneath it is
        never seen. */
    [[nodiscard]] static juce::Rectangle<float> opaqueArea();

private:
    /** What a turning face repaints on a tick: the reels, the belt's marks and the play dot. */
    [[nodiscard]] juce::Rectangle<int> turningArea() const;
    /** What a marked face repaints on a tick: the ring of its marching outline. */
    [[nodiscard]] static juce::RectangleList<int> markOutlineArea();
    /** Where the state tag with its fold is drawn for a word. */
    [[nodiscard]] static juce::Rectangle<float> tagArea (const juce::String& word);

    class TurningPart;

    enum class FaceRegion
    {
        whole,             // all of the face
        aroundTurningPart, // all but what lies in the turning part's area
        turningPart        // only the turning part's area, which is opaque
    };

    /** What the face draws, in its units, over whatever of it the context clips to: all of it,
        or around or within the turning part's area (face units, on whole pixels). */
    void drawFace (juce::Graphics& g, std::optional<juce::Rectangle<float>> partArea, FaceRegion region);

    /** What stands still on the face: shadow, cassette, outlines, group bar, belt and length, and
        while the face does not turn its reels, marks and play dot too. */
    void drawStill (juce::Graphics& g) const;
    /** What moves or lies over the rest: the marching outline, the turning reels with the marks
        and the play dot, and the state tag, but for what lies in leaveOut (pixels, see
        drawOnPixels). Without a placement, the reels are drawn turned as they are. `slot`: the
        pictures to draw from (0 the screen's, 1 to 3 a capture's, see pictureSlot). */
    void drawMoving (juce::Graphics& g, const PixelPlacement* placement, juce::Rectangle<int> leaveOut, std::size_t slot);
    void drawBelt (juce::Graphics& g) const;
    void drawBeltMarks (juce::Graphics& g) const;
    void drawPlayDot (juce::Graphics& g) const;
    void drawStateTag (juce::Graphics& g) const;
    void drawMarkOutline (juce::Graphics& g) const;

    KorvalAudioProcessor& processor;
    const int tape;
    const FaceEnvironment environment;

    NameLabel nameLabel;
    TapeKey armKey, stopKey, captureKey, clearKey, reverseKey, copyKey, moveKey, pasteKey, mergeKey;
    std::array<TapeKey*, 9> keys;
    CaretButton caret;

    bool marked = false;
    bool moveMarked = false;
    TapeState state = TapeState::empty;
    double lengthBeats = 0.0;
    double playPhase = 0.0;
    double lastClockBeats = 0.0;
    double reelAngle = 0.0; // two units are one full turn
    double lastPlayOffset = 0.0;
    int scratchReel = -1; // 0 left, 1 right, -1 none
    float scratchLastAngle = 0.0f;
    double scratchTurns = 0.0;
    double scratchScale = 1.0;
    bool reversed = false;
    double beatsPerBar = 4.0;
    bool compound = false;
    juce::uint32 groupColour = 0; // 0: in no group
    int colourIndex = 0;
    bool selected = false;
    bool animating = false;
    bool dragging = false;

    /** The face's still parts as one picture, and what it was made of. */
    struct StillKey
    {
        PixelPlacement placement;
        int colourIndex = 0;
        juce::uint32 groupColour = 0;
        bool selected = false;
        bool animating = false;
        double reelAngle = 0.0; // of a face that stands still: where its marks stopped
        double playPhase = 0.0;
        TapeState state = TapeState::empty;
        juce::String lengthText;

        [[nodiscard]] bool operator== (const StillKey& other) const noexcept
        {
            return placement == other.placement && colourIndex == other.colourIndex && groupColour == other.groupColour
                   && selected == other.selected && animating == other.animating && juce::exactlyEqual (reelAngle, other.reelAngle)
                   && juce::exactlyEqual (playPhase, other.playPhase) && state == other.state && lengthText == other.lengthText;
        }
    };
    struct StillPicture
    {
        StillKey key;
        PlacedPicture picture;
        PlacedPicture opaqueCrop; // the part of it under the turning part, without alpha
    };
    // For the screen (the first), and for the captures of the glass panels it lies behind, each
    // at its own place on their pixels: the face is drawn into all of them on most frames while
    // it turns under panels.
    static constexpr std::size_t pictureSlots = 4; // the screen's and three captures'
    std::array<StillPicture, pictureSlots> stillPictures;
    std::array<std::uint64_t, pictureSlots> slotLastUsed {};
    std::uint64_t slotUses = 0;
    /** The pictures' slot for a placement: the screen's, or a capture's (one made for the
        placement, else the one used longest ago). */
    [[nodiscard]] std::size_t pictureSlot (bool inCapture, const std::optional<PixelPlacement>& placement) noexcept;

    /** The state tag as a picture: it lies over a turning reel. */
    struct TagPicture
    {
        PixelPlacement placement;
        juce::String word;
        PlacedPicture picture;
    };
    std::array<TagPicture, pictureSlots> tagPictures; // in the slots of stillPictures

    std::unique_ptr<TurningPart> turningPart; // last: it listens to the face

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoopTape)
};

/** The loop length as a fraction of a four-beat whole note, reduced: 2 beats "1/2", 3 beats
    "3/4", 1.5 beats "3/8" (in any metre). Lengths below 1/128 beat show as "1/256". */
[[nodiscard]] juce::String formatBarFraction (double beats);

/** The loop length in beats with at most two decimals and no trailing zeros: "6.5 bt", "10 bt",
    "0.25 bt". */
[[nodiscard]] juce::String formatBeats (double beats);
