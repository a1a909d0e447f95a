#include "ui/FramePaint.h"
#include "ui/look/GlassImages.h"
#include "ui/look/GlassPanel.h"
#include "ui/look/Palette.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

// A glass panel keeps a refracted, blurred copy of what lies behind it. The largest panel (the
// OSC reference, 860 × 780 with its shadow margin) over a window with tape views behind it: how
// much of the 33 ms frame does keeping that copy take, at pixel densities 1 and 2? Each timed
// step is the panel's backdrop update plus painting the panel into a frame at that density (the
// update's capture works in logical pixels; the density shows in the paint, which remakes the
// panel's picture at that density where the update changed a layer). "frame_share" is the step's
// time as a share of the 33 ms frame.

namespace
{
constexpr int panelWidth = 860;
constexpr int panelHeight = 780;

/** The window behind: the editor's gradient and grain, and tape faces. */
class Window final : public juce::Component
{
public:
    Window()
    {
        setSize (1400, 1000);
        for (int i = 0; i < (int) tapes.size(); ++i)
        {
            auto& tape = tapes[(size_t) i];
            tape.colour = juce::Colour (tapePalette[(size_t) i]);
            tape.setBounds (60 + (i % 4) * 320, 120 + (i / 4) * 360, 300, 320);
            addAndMakeVisible (tape);
        }
        addChildComponent (panel);
        panel.setBounds (270, 110, panelWidth, panelHeight);
        panel.setVisible (true);
    }

    void paint (juce::Graphics& g) override
    {
        g.setGradientFill (juce::ColourGradient::vertical (Palette::paper, 0.0f, Palette::stone, (float) getHeight()));
        g.fillAll();
        g.setTiledImageFill (grain, 0, 0, 1.0f);
        g.fillAll();
    }

    struct Tape final : public juce::Component
    {
        juce::Colour colour;
        void paint (juce::Graphics& g) override
        {
            g.setColour (colour);
            g.fillRoundedRectangle (getLocalBounds().toFloat().reduced (4.0f), 10.0f);
            g.setColour (Palette::plumDeep);
            g.fillEllipse (60.0f, 100.0f, 80.0f, 80.0f);
            g.fillEllipse (160.0f, 100.0f, 80.0f, 80.0f);
        }
    };

    juce::Image grain = makeGrainTexture();
    std::array<Tape, 8> tapes;
    GlassPanel panel;
};

/** A frame to paint the panel into, with the shadow and veil of that density already cached:
    the window renders them ahead of time, so the first paint's cost is not the step's. The caches
    start empty, so that a step at one density never borrows (and resamples) the larger images a
    step at another density left behind, which a window on one display never does. */
juce::Image frameFor (Window& window, float density)
{
    clearGlassCaches();
    auto frame = uibench::frameFor (window.panel, density);
    uibench::paintFrame (frame, window.panel, density);
    return frame;
}

void reportFrameShare (benchmark::State& state, float density)
{
    uibench::reportFrameShare (state, "860 x 780 panel at density " + std::to_string ((int) density));
}
} // namespace

// The panel moved (or opened): the parent's painting is captured, refracted and blurred at full
// resolution, the tape views at a quarter; then the frame is painted.
static void glassBackdropFullCapture (benchmark::State& state)
{
    const auto density = (float) state.range (0);
    auto window = std::make_unique<Window>();
    auto frame = frameFor (*window, density);
    int step = 0;
    for (auto _ : state)
    {
        window->panel.setTopLeftPosition (270 + (++step & 1), 110); // moved() runs updateBackdrop
        uibench::paintFrame (frame, window->panel, density);
    }
    reportFrameShare (state, density);
}
BENCHMARK (glassBackdropFullCapture)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

// A tape view behind the panel changed: only the quarter-resolution layer is made again.
static void glassBackdropSiblingChange (benchmark::State& state)
{
    const auto density = (float) state.range (0);
    auto window = std::make_unique<Window>();
    auto frame = frameFor (*window, density);
    int step = 0;
    for (auto _ : state)
    {
        window->tapes[1].colour = juce::Colour (tapePalette[(size_t) (2 + (++step & 1))]); // never its first colour
        window->panel.updateBackdrop();
        uibench::paintFrame (frame, window->panel, density);
    }
    reportFrameShare (state, density);
}
BENCHMARK (glassBackdropSiblingChange)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

// Nothing behind changed: what every vertical blank costs while a panel is open.
static void glassBackdropUnchanged (benchmark::State& state)
{
    auto window = std::make_unique<Window>();
    for (auto _ : state)
        window->panel.updateBackdrop();
    reportFrameShare (state, 1.0f);
    state.SetLabel ("860 x 780 panel, nothing changed (no paint)");
}
BENCHMARK (glassBackdropUnchanged)->Unit (benchmark::kMillisecond);

// The parts of a full capture, one by one, at the backdrop's size (780 × 700).
static void glassBoxBlur (benchmark::State& state)
{
    juce::Image source (juce::Image::ARGB, panelWidth - 2 * GlassPanel::margin, panelHeight - 2 * GlassPanel::margin, true, juce::SoftwareImageType());
    {
        juce::Graphics g (source);
        g.setTiledImageFill (makeGrainTexture(), 0, 0, 1.0f);
        g.fillAll();
    }
    BlurScratch scratch;
    juce::Image output;
    for (auto _ : state)
    {
        boxBlur (output, source, scratch, (int) state.range (0));
        benchmark::DoNotOptimize (output.getPixelData());
    }
    state.SetLabel ("780 x 700, radius " + std::to_string (state.range (0)));
}
BENCHMARK (glassBoxBlur)->Arg (2)->Arg (7)->Unit (benchmark::kMillisecond);

static void glassRefractEdges (benchmark::State& state)
{
    const auto width = panelWidth - 2 * GlassPanel::margin;
    const auto height = panelHeight - 2 * GlassPanel::margin;
    juce::Image source (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Image output;
    for (auto _ : state)
    {
        refractEdges (output, source, { 0.0f, 0.0f, (float) width, (float) height }, glassCorner, 16.0f);
        benchmark::DoNotOptimize (output.getPixelData());
    }
    state.SetLabel ("780 x 700, corner 18, band 16");
}
BENCHMARK (glassRefractEdges)->Unit (benchmark::kMillisecond);

static void glassPanelPaint (benchmark::State& state)
{
    const auto density = (float) state.range (0);
    auto window = std::make_unique<Window>();
    auto frame = frameFor (*window, density);
    for (auto _ : state)
    {
        uibench::paintFrame (frame, window->panel, density);
    }
    reportFrameShare (state, density);
}
BENCHMARK (glassPanelPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
