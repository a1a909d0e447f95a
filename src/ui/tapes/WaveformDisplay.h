#pragma once

#include "ui/look/GlassImages.h"
#include "ui/tapes/WaveformSource.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

/** The moving picture of one tape's sound, at the top of the tape's settings panel. The loop is
    drawn once per loop length in a centred loop window that scrolls so that the play position
    always sits at the head line on its right; left of it runs the history of what passed the
    head (for a tape without a loop, the recent input up to the head line: what Capture would
    take). A reversed loop shows fading copies of itself to the left instead.

    Two rhythms: refresh(), which the panel calls every 33 ms, reads the engine (WaveformSource);
    tick(), on every vertical blank, moves the smoothed positions and repaints when the picture
    changed, and only then. Both pictures are drawn from block summaries into images kept from
    frame to frame and rendered again only when one of their keys changes, so a frame costs a
    few image draws. Paints and refreshes report their time to uiTimingCounters().

    Message thread only. */
class WaveformDisplay final : public juce::Component
{
public:
    WaveformDisplay (KorvalAudioProcessor& processor, int tapeIndex);
    ~WaveformDisplay() override;

    /** Reads the engine: the loop copy and the history. Runs tick() when none ran for more than
        100 ms (the view is not on screen, or frames are late). */
    void refresh();

    /** Moves the smoothed positions to the time of the clock and repaints when the picture
        changed. The vertical blank calls it. */
    void tick();

    void paint (juce::Graphics& g) override;

    /** The clock refresh() and tick() read, in milliseconds of the shared time base unless a
        test steps its own. */
    void setClock (std::function<double()> newClock);

    /** Physical pixels per logical pixel to draw at, instead of the display's (0: the display's
        again). Clamped to 1..3 where it is used. */
    void setDisplayScale (float scale);

    //==============================================================================
    /** A rendered picture of a loop or a ring and the keys it was rendered for. Its column 0
        shows the first samples; the glow runs on across the last column into the first (neither
        a loop nor a ring has ends), so the picture tiles without a seam at any phase. */
    struct Picture
    {
        juce::Image image;
        juce::Image glow;         // working image of the glow, as wide as the picture and the glow's reach each side
        std::vector<float> peaks; // of each column, capped at 1
        std::vector<float> rms;   // of each column, capped at its peak
        bool rendered = false;
        std::int64_t count = 0;
        double samplesPerColumn = 0.0;
        int height = 0;
        int colour = 0;
        float scale = 0.0f;
        std::int64_t renders = 0;     // whole renders
        std::int64_t partRenders = 0; // renders of only the columns whose samples changed
    };

    [[nodiscard]] const WaveformSource& getSource() const noexcept { return source; }
    [[nodiscard]] WaveformSource& getSource() noexcept { return source; }
    [[nodiscard]] double getSmoothHistoryPosition() const noexcept { return smoothHistoryPosition; }
    [[nodiscard]] double getSmoothLoopPosition() const noexcept { return smoothLoopPosition; }
    [[nodiscard]] const Picture& getLoopPicture() const noexcept { return loopPicture; }
    [[nodiscard]] const Picture& getHistoryPicture() const noexcept { return historyPicture; }
    [[nodiscard]] const BlurScratch& getBlurScratch() const noexcept { return blurScratch; }

    /** Repaints tick() asked for. */
    [[nodiscard]] std::int64_t getRepaintCount() const noexcept { return repaintCount; }

private:
    /** Everything one paint draws from, worked out from the source and the smoothed positions.
        Pictures are drawn at whole physical pixels. */
    struct Frame
    {
        int width = 0;
        int height = 0;
        float scale = 1.0f;
        WaveformSource::Geometry geometry;
        bool showLoop = false;
        bool showHistory = false;
        bool reversed = false;
        float feedback = 0.0f;
        int colour = 0;

        std::int64_t columns = 1;      // of the loop picture, one per physical pixel of the window
        double samplesPerColumn = 1.0; // of the loop picture
        std::int64_t phase = 0;        // the loop column at the picture's tile start (J)
        double loopOffset = 0.0;       // logical pixels from that tile start to the head
        double loopPeriod = 0.0;       // logical pixels
        double loopTileStart = 0.0;    // logical pixels, where a tile of the picture starts
        int split = 0;                 // what the head passed since lies between here and the head
        std::int64_t historyColumns = 1;
        double historySamplesPerColumn = 1.0;
        double historyPeriod = 0.0;    // logical pixels
        double historyTileStart = 0.0; // logical pixels

        /** What a picture is drawn from, positions in whole physical pixels of their period: two
            frames with the same key paint the same pixels. */
        using Key = std::array<double, 18>;
        [[nodiscard]] Key key (const WaveformSource& source) const;

        // The parts of a key that move a span's picture and nothing else (see key()).
        static constexpr std::size_t loopTileKey = 0, splitKey = 1, historyTileKey = 2, loopRevisionKey = 14,
                                     historyRevisionKey = 15;
    };

    /** The columns whose pixels differ between a frame painted with the key `before` and the
        frame f with the key `after`: the spans whose picture moved or changed, or the whole
        width when anything else differs. Empty when the keys are equal. */
    [[nodiscard]] juce::Range<int> changedColumns (const Frame& f, const Frame::Key& before, const Frame::Key& after) const;

    void tickAt (double nowMs);
    [[nodiscard]] Frame frameNow() const;
    [[nodiscard]] float displayScale() const;
    void followCopyLength() noexcept;
    [[nodiscard]] double smoothed (double previous, double rawTarget, double speed, double period, double restTolerance,
                                   double& lastRaw, double& rawChangeTime, double dt, double nowMs) noexcept;

    void paintWaveform (juce::Graphics& g);
    void drawWaveform (juce::Graphics& g, const Picture& picture, double period, double tileStart, int from, int to, float opacity,
                       float scale) const;
    void renderImage (Picture& picture, const std::vector<float>& samples, const BlockSummary& summary, double samplesPerColumn,
                      float scale, int colour, const WaveformSource::Changes& changes);
    void drawColumns (Picture& picture, std::int64_t from, std::int64_t to, float scale);
    void drawTiles (Picture& picture, std::int64_t first, std::int64_t last, float scale);

    WaveformSource source;
    std::function<double()> clock;
    float scaleOverride = 0.0f;

    // Smoothing.
    std::int64_t knownCopyLength = 0;
    std::int64_t lastSeenWrite = -1;
    double writeChangeTime = 0.0;
    double smoothHistoryPosition = -1.0;
    double smoothLoopPosition = -1.0;
    double lastTickTime = 0.0;
    double lastRawHistoryPosition = -1.0;
    double rawHistoryChangeTime = 0.0;
    double lastRawLoopPosition = -1.0;
    double rawLoopChangeTime = 0.0;
    double updateInterval = 33.0; // ms between raw target changes, at most 250

    // Drawing.
    Picture loopPicture;
    Picture historyPicture;
    BlurScratch blurScratch;
    juce::Path peakOutline;
    juce::Path rmsOutline;
    Frame::Key paintedKey {};
    bool painted = false; // paintedKey holds a picture tick asked for
    std::int64_t repaintCount = 0;

    // Last, so that it goes first: no vertical blank reaches a half-destroyed view.
    juce::VBlankAttachment frameAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformDisplay)
};
