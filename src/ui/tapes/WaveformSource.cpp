#include "ui/tapes/WaveformSource.h"

#include "core/DiagnosticTrace.h"
#include "memory/TapeStore.h"
#include "platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <thread>
#include <utility>

using namespace waveformmaths;

namespace
{
constexpr double fallbackSampleRate = 48000.0;
constexpr double loopWidthShare = 0.85;          // one loop takes this share of the view's width ...
constexpr double fastestPixelsPerSecond = 120.0; // ... unless it would scroll faster than this
constexpr double lowestTempo = 1.0;
constexpr double highestTempo = 999.0;

// A looping tape's ring is written again this far behind its last fill, where the copy of the
// loop may have changed since.
constexpr double refillSeconds = 0.1;

// How far behind the head the worker may still write overdubs into the loop: the frames the
// render hands it wait in a ring of this many seconds, plus a pass in hand. Ahead of the head
// it writes nothing; a few blocks of slack cover the head's own rounding.
constexpr double workerLagSeconds = zarn::TapeStore::inputRingSeconds + 0.5;
constexpr double headSlackSeconds = 0.02;

// More overdub frames since the last copy than this many times real time, plus a tenth of a
// second, means the worker worked off a backlog: anywhere in the loop may have changed.
constexpr double backlogFactor = 1.5;
constexpr double backlogSeconds = 0.1;

// How long a refresh waits for a service of the tape to end before it leaves the mix for later.
constexpr double busyWaitMs = 0.2;

std::int64_t wrapIndex (std::int64_t x, std::int64_t n) noexcept
{
    const auto r = x % n;
    return r < 0 ? r + n : r;
}

/** The entry a mix is built on: the combined layer when the table has one, else the first. */
const zarn::LayerTable::Entry* baseEntryOf (const zarn::LayerTable& table) noexcept
{
    const auto& combined = table.entries[zarn::LayerTable::combinedEntry];
    if (combined.audio != nullptr)
        return &combined;
    if (table.count >= 1 && table.entries[0].audio != nullptr)
        return &table.entries[0];
    return nullptr;
}

/** Every entry with audio and samples, the base among them. */
template <typename Visit>
void forEachEntry (const zarn::LayerTable& table, Visit&& visit)
{
    const auto last = std::min<std::int32_t> (table.count, zarn::LayerTable::maxLayers);
    for (std::int32_t i = 0; i < last; ++i)
        if (const auto& entry = table.entries[(std::size_t) i]; entry.audio != nullptr && entry.length > 0)
            visit (entry);
    if (const auto& combined = table.entries[zarn::LayerTable::combinedEntry]; combined.audio != nullptr && combined.length > 0)
        visit (combined);
}
} // namespace

//==============================================================================
void BlockSummary::update (const float* samples, std::int64_t count, std::int64_t fromBlock, std::int64_t toBlock)
{
    const auto blocks = (count + blockLength - 1) / blockLength;
    if ((std::int64_t) peak.size() != blocks)
    {
        try
        {
            peak.resize ((std::size_t) blocks);
            energy.resize ((std::size_t) blocks);
        }
        catch (const std::bad_alloc&)
        {
            release();
            throw;
        }
    }

    for (auto b = std::max<std::int64_t> (fromBlock, 0); b < std::min (toBlock, blocks); ++b)
    {
        const auto first = b * blockLength;
        const auto end = std::min (first + blockLength, count);
        float largest = 0.0f;
        float sum = 0.0f;
        for (auto i = first; i < end; ++i)
        {
            const auto s = samples[i];
            largest = std::max (largest, std::abs (s));
            sum += s * s;
        }
        peak[(std::size_t) b] = largest;
        energy[(std::size_t) b] = sum;
    }
}

void BlockSummary::release() noexcept
{
    std::vector<float>().swap (peak);
    std::vector<float>().swap (energy);
}

//==============================================================================
void WaveformSource::Changes::add (Range range) noexcept
{
    if (whole || range.to <= range.from)
        return;
    // Joined with every stretch it overlaps or touches, which then leave the list.
    for (int i = 0; i < count;)
    {
        auto& other = ranges[(std::size_t) i];
        if (other.from <= range.to && range.from <= other.to)
        {
            range = { std::min (range.from, other.from), std::max (range.to, other.to) };
            other = ranges[(std::size_t) --count];
        }
        else
        {
            ++i;
        }
    }
    if (count == capacity)
        addWhole();
    else
        ranges[(std::size_t) count++] = range;
}

void WaveformSource::Changes::addWhole() noexcept
{
    *this = {};
    whole = true;
}

WaveformSource::Changes WaveformSource::takeLoopChanges() noexcept
{
    return std::exchange (loopChanges, {});
}

WaveformSource::Changes WaveformSource::takeRingChanges() noexcept
{
    return std::exchange (ringChanges, {});
}

//==============================================================================
WaveformSource::WaveformSource (KorvalAudioProcessor& processorToRead, int tapeToShow)
    : processor (processorToRead), tapeIndex (tapeToShow)
{
    if (tapeToShow >= 0 && tapeToShow < numTapes)
    {
        tape = &processor.getTapes()[(std::size_t) tapeToShow];
        store = &processor.getWorker().getStore (tapeToShow);
    }
}

double WaveformSource::sampleRate() const noexcept
{
    const auto rate = processor.getTapeEngine().getSampleRate();
    return rate > 0.0 ? rate : fallbackSampleRate;
}

std::int64_t WaveformSource::writePosition() const noexcept
{
    auto& engine = processor.getTapeEngine();
    if (engine.getInputHistory().length() <= 0)
        return -1;
    return engine.getOutputStage().getLastWrittenSample();
}

bool WaveformSource::clockRuns() const noexcept
{
    const auto& transport = processor.getTransport().state;
    return transport.playing.load() && (transport.hostPlaying.load() || processor.getGlobalControls().freeRunWhenStopped.load());
}

bool WaveformSource::isReversed() const noexcept
{
    return tape != nullptr && holdsTapeLoop && tape->controls.reverse.load();
}

float WaveformSource::feedback() const noexcept
{
    return tape != nullptr ? tape->controls.feedback.load() : 0.0f;
}

int WaveformSource::colourIndex() const noexcept
{
    if (tape == nullptr)
        return 0;
    return processor.getModel().tapeSettings[(std::size_t) tapeIndex].colour;
}

std::int64_t WaveformSource::engineLoopLength() const noexcept
{
    return tape != nullptr ? tape->audio.loopSamples.load() : 0;
}

double WaveformSource::loopPositionInCopy() const noexcept
{
    return positionIn ((std::int64_t) loopSamples.size());
}

double WaveformSource::positionIn (std::int64_t lengthOfCopy) const noexcept
{
    if (tape == nullptr)
        return -1.0;
    const auto p = tape->audio.playSample.load();
    if (p < 0)
        return -1.0;
    const auto e = tape->audio.loopSamples.load();
    const auto n = std::max<std::int64_t> (lengthOfCopy, 1);
    if (e > 0 && e != n)
        return std::min ((double) n * (double) p / (double) e, (double) (n - 1));
    return p >= n ? -1.0 : (double) p;
}

WaveformSource::Geometry WaveformSource::geometryFor (int width) const noexcept
{
    const auto w = (double) std::max (width, 0);
    const auto shown = loopLength > 1.0 ? loopLength : (double) loopSamples.size();
    Geometry g;
    g.samplesPerPixel = std::max (shown / std::max (loopWidthShare * w, 1.0), std::max (sampleRate() / fastestPixelsPerSecond, 1.0));
    g.loopWidth = shown / g.samplesPerPixel;
    g.loopStart = (int) nearest (w / 2.0 - g.loopWidth / 2.0);
    g.head = (int) nearest (w / 2.0 + g.loopWidth / 2.0);
    return g;
}

void WaveformSource::sizeTo (std::vector<float>& samples, std::int64_t count) const
{
    if (count == refusedSize)
        throw std::bad_alloc();
    const auto wanted = (std::size_t) std::max<std::int64_t> (count, 0);
    // Storage follows the size, but is kept while it is at least half used.
    if (wanted > samples.capacity() || wanted < samples.capacity() / 2)
    {
        std::vector<float> fresh (wanted);
        samples.swap (fresh);
    }
    else
    {
        samples.resize (wanted);
    }
}

//==============================================================================
void WaveformSource::refresh (int widthPixels, double nowMs)
{
    if (tape == nullptr)
        return;

    const auto rate = sampleRate();
    auto tempo = processor.getBlockClock().tempo.load();
    tempo = tempo >= lowestTempo ? std::min (tempo, highestTempo) : lowestTempo; // NaN counts as too low
    loopLength = rate * 60.0 / tempo * tape->controls.lengthBeats.load();
    if (! std::isfinite (loopLength) || loopLength < 0.0)
        loopLength = 0.0;

    const auto state = tape->audio.state.load();
    holdsTapeLoop = state == TapeState::loop || state == TapeState::provisional;
    const auto wp = writePosition();
    budget = refreshSampleBudget;

    std::int64_t d = -1;
    if (holdsTapeLoop)
    {
        copyLoopAudio (nowMs);
        const auto u = loopPositionInCopy();
        d = u >= 0.0 ? (std::int64_t) std::floor (u) : -1;
    }
    const auto n = (std::int64_t) loopSamples.size();

    if (wp < 0 || nearest (loopLength) < 1)
    {
        emptyRing();
        lastWritePosition = wp;
    }
    else
    {
        fillHistory (widthPixels, wp, d);
    }

    // The head as heard: the render plays to the output with no queue of rendered blocks in between, so no shift back.
    loopPlayPosition = d >= 0 && d < n && loopLength > 1.0 ? d : -1;
}

void WaveformSource::followLoopLength (double nowMs)
{
    if (tape == nullptr || ! holdsTapeLoop)
        return;
    const auto e = engineLoopLength();
    if (e > 0 && e != (std::int64_t) loopSamples.size() && e != lastEngineLength)
    {
        lastEngineLength = e;
        copyLoopAudio (nowMs); // within what the last refresh left of its budget
    }
}

//==============================================================================
void WaveformSource::copyLoopAudio (double nowMs)
{
    // The take's length is read on both sides of its start: the render zeroes it while it
    // changes the start, so two equal readings enclose a start of that take.
    const auto lengthBefore = tape->audio.liveTakeLength.load();
    const auto start = tape->audio.liveTakeStart.load();
    const auto length = tape->audio.liveTakeLength.load();
    if (length != lengthBefore)
        return; // a new take is being published this instant: the next refresh takes it

    if (length > 0 && processor.getTapeEngine().getInputHistory().length() > 0)
    {
        mix.active = false;
        copied = {};
        copyLiveTake (start, length);
        return;
    }

    copyStart = -1;
    copyLength = 0;
    copiedUpTo = 0;
    copyTable (nowMs);
}

void WaveformSource::copyLiveTake (std::int64_t start, std::int64_t length)
{
    const auto wp = writePosition();
    const auto available = std::clamp<std::int64_t> (wp - start + 1, 0, length);
    const bool sameTake = start == copyStart && length == copyLength && (std::int64_t) loopScratch.size() == length;
    if (sameTake && copiedUpTo >= available)
        return; // no new samples

    if (! sameTake)
    {
        if (length == failedLoopSize)
            return;
        try
        {
            sizeTo (loopScratch, length);
            std::fill (loopScratch.begin(), loopScratch.end(), 0.0f);
            failedLoopSize = -1;
        }
        catch (const std::bad_alloc&)
        {
            loopAllocationFailed (length);
            return;
        }
        copyStart = start;
        copyLength = length;
        copiedUpTo = 0;
    }

    const auto from = copiedUpTo;
    const auto to = std::min (available, from + std::max<std::int64_t> (budget, 0));
    auto buffer = recording (wp);
    for (auto i = from; i < to; ++i)
        loopScratch[(std::size_t) i] = recorded (buffer, start + i);
    readCounts.loopSamples += to - from;
    budget -= to - from;
    copiedUpTo = to;

    publish (sameTake ? Range { from, to } : Range { 0, length });
}

void WaveformSource::copyTable (double nowMs)
{
    // A first look at the table under the lock: which it is, and what a mix of it reads.
    Mix found;
    {
        const zarn::TapeStore::ScopedLock lock (store->lock);
        found.table = store->currentTable.get();
        if (found.table != nullptr)
        {
            const auto& table = *found.table;
            found.version = table.version;
            found.generation = table.generation;
            if (const auto* base = baseEntryOf (table))
            {
                found.length = std::max<std::int64_t> (base->length, 0);
                found.entries = 0;
                forEachEntry (table, [&found] (const zarn::LayerTable::Entry&)
                              { ++found.entries; });
                found.entries = std::max<std::int64_t> (found.entries, 1);
            }
        }
    }
    // What the worker wrote into the layers before this count is ours to read.
    const auto overdubs = store->overdubFramesWritten.load (std::memory_order_acquire);

    if (mix.active && (mix.table != found.table || mix.version != found.version || mix.generation != found.generation || mix.length != found.length))
        mix.active = false;

    if (! mix.active)
    {
        if (found.table == nullptr || found.length <= 0)
        {
            dropLoop();
            copied = { found.table, found.version, found.generation, overdubs, -1.0, false, nowMs, overdubs };
            return;
        }

        const bool sameTable = copied.table == found.table && copied.version == found.version && copied.generation == found.generation
                               && (std::int64_t) loopScratch.size() == found.length && (std::int64_t) loopSamples.size() == found.length;
        if (sameTable && overdubs == copied.overdubs)
            return; // nothing changed: no sample is read
        if (! sameTable && found.length == failedLoopSize)
            return;

        startMix (found, overdubs, sameTable, nowMs);
        if (! mix.active)
            return;
    }

    continueMix();
    if (! mix.active || mix.rangeIndex < mix.rangeCount)
        return;

    mix.active = false;
    copied = { mix.table, mix.version, mix.generation, mix.overdubs, mix.position, mix.reversed, mix.startMs,
               mix.whole ? mix.overdubs : copied.wholeOverdubs };
    for (int r = 0; r < mix.rangeCount; ++r)
        publish (mix.ranges[(std::size_t) r]);
}

void WaveformSource::startMix (const Mix& found, std::uint64_t overdubs, bool sameTable, double nowMs)
{
    mix = found;
    mix.active = true;
    mix.overdubs = overdubs;
    mix.position = positionIn (found.length);
    mix.reversed = tape->controls.reverse.load();
    mix.startMs = nowMs;
    mix.rangeIndex = 0;
    mix.rangeCount = 1;
    mix.ranges[0] = { 0, found.length };
    mix.whole = true;

    if (sameTable)
    {
        // The same table with overdubs since: only where the worker's heads went is new. They
        // follow the render's head, up to the input ring's length behind it. Once a whole pass
        // of frames went by, or the worker caught up on a backlog, all of it is copied again.
        const auto n = (double) found.length;
        const auto rate = sampleRate();
        const auto copyPerSecond = rate * (loopLength > 1.0 ? n / loopLength : 1.0);
        const auto behind = workerLagSeconds * copyPerSecond;
        const auto slack = headSlackSeconds * copyPerSecond + 1.0;
        const auto elapsedSeconds = std::max (0.0, nowMs - copied.timeMs) / 1000.0;
        const auto frames = (double) (overdubs - copied.overdubs);
        const bool backlog = frames > backlogFactor * elapsedSeconds * rate + backlogSeconds * rate;
        const bool passedOnce = (double) (overdubs - copied.wholeOverdubs) > std::max (loopLength, n);

        if (! backlog && ! passedOnce && copied.position >= 0.0 && mix.position >= 0.0)
        {
            const auto path = shortestWrapped (mix.position - copied.position, n);
            const bool forward = ! mix.reversed && ! copied.reversed;
            const bool backward = mix.reversed && copied.reversed;
            const auto from = (std::int64_t) std::floor (std::min (copied.position, copied.position + path) - (backward ? slack : behind));
            const auto to = (std::int64_t) std::ceil (std::max (copied.position, copied.position + path) + (forward ? slack : behind)) + 1;
            if (to - from < found.length)
            {
                const auto first = wrapIndex (from, found.length);
                const auto end = first + (to - from);
                mix.whole = false;
                mix.ranges[0] = { first, std::min (end, found.length) };
                if (end > found.length)
                    mix.ranges[(std::size_t) mix.rangeCount++] = { 0, end - found.length };
            }
        }
    }
    else
    {
        try
        {
            sizeTo (loopScratch, found.length);
            failedLoopSize = -1;
        }
        catch (const std::bad_alloc&)
        {
            loopAllocationFailed (found.length); // the mix is off
            return;
        }
    }
    mix.next = mix.ranges[0].from;
}

void WaveformSource::continueMix()
{
    const auto perSliceSamples = std::max<std::int64_t> (sliceSamples / mix.entries, 1);
    double waitedSince = -1.0;
    while (mix.active && mix.rangeIndex < mix.rangeCount && budget > 0)
    {
        const auto& range = mix.ranges[(std::size_t) mix.rangeIndex];
        const auto count = std::min ({ range.to - mix.next, perSliceSamples, std::max<std::int64_t> (budget / mix.entries, 1) });
        const auto mixed = mixSlice ({ mix.next, mix.next + count });
        if (mixed == Slice::tapeBusy)
        {
            // Most services are over in a moment; a long one (a rendition) is not waited for:
            // the mix goes on at the next refresh.
            const auto now = zarn::platform::nowMs();
            waitedSince = waitedSince < 0.0 ? now : waitedSince;
            if (now - waitedSince > busyWaitMs)
                return;
            std::this_thread::yield();
            continue;
        }
        if (mixed == Slice::tableGone)
        {
            mix.active = false; // the next refresh starts on the new table
            return;
        }
        budget -= count * mix.entries;
        mix.next += count;
        if (mix.next >= range.to && ++mix.rangeIndex < mix.rangeCount)
            mix.next = mix.ranges[(std::size_t) mix.rangeIndex].from;
    }
}

WaveformSource::Slice WaveformSource::mixSlice (Range range)
{
    // The tape's busy flag is what keeps the worker's jobs to one at a time on a tape; while the
    // view holds it, no service runs: no table is published or retired, no audio freed, no
    // overdub or feedback written into the loop. A service that finds it taken comes on the
    // worker's next pass. The spin lock is not needed for any of this.
    auto& busy = store->busy;
    std::uint8_t idle = 0;
    if (! busy.compare_exchange_strong (idle, 1, std::memory_order_acquire))
        return Slice::tapeBusy;
    const struct Release
    {
        std::atomic<std::uint8_t>& flag;
        ~Release() { flag.store (0, std::memory_order_release); }
    } release { busy };

    // A table retired since the last slice may already be gone: it is compared by address
    // before it is read.
    if (store->currentTable.get() != mix.table || mix.table->version != mix.version || mix.table->generation != mix.generation)
        return Slice::tableGone;

    const auto& table = *mix.table;
    const auto* base = baseEntryOf (table);
    if (base == nullptr || base->length != mix.length)
        return Slice::tableGone;

    auto* out = loopScratch.data();
    const auto d = mix.length;
    {
        const auto* samples = base->audio->left.data();
        const auto held = std::min<std::int64_t> (base->length, (std::int64_t) base->audio->left.size());
        for (auto j = range.from; j < range.to; ++j)
            out[j] = j < held ? samples[j] : 0.0f;
    }

    // Every other layer, stretched linearly from its own length onto the base's.
    std::int64_t reads = range.to - range.from;
    forEachEntry (table, [&] (const zarn::LayerTable::Entry& entry)
                  {
                      if (&entry == base)
                          return;
                      const auto f = entry.length;
                      const auto* s = entry.audio->left.data();
                      const auto held = std::min<std::int64_t> (f, (std::int64_t) entry.audio->left.size());
                      const auto step = (double) f / (double) d;
                      for (auto j = range.from; j < range.to; ++j)
                      {
                          const auto h = (double) j * step;
                          const auto k = (std::int64_t) h;
                          const auto a = (float) (h - (double) k);
                          const auto next = k + 1 >= f ? 0 : k + 1;
                          const auto s0 = k < held ? s[k] : 0.0f;
                          const auto s1 = next < held ? s[next] : 0.0f;
                          out[j] += (1.0f - a) * s0 + a * s1;
                      }
                      reads += range.to - range.from; });

    readCounts.loopSamples += reads;
    readCounts.largestSlice = std::max (readCounts.largestSlice, reads);
    return Slice::mixed;
}

void WaveformSource::publish (Range range)
{
    const auto n = (std::int64_t) loopScratch.size();
    bool resized = false;
    if ((std::int64_t) loopSamples.size() != n)
    {
        try
        {
            sizeTo (loopSamples, n);
        }
        catch (const std::bad_alloc&)
        {
            loopAllocationFailed (n);
            return;
        }
        range = { 0, n };
        resized = true;
    }

    range.from = std::clamp<std::int64_t> (range.from, 0, n);
    range.to = std::clamp<std::int64_t> (range.to, range.from, n);
    Range changed { range.to, range.from };
    for (auto j = range.from; j < range.to; ++j)
    {
        const auto value = loopScratch[(std::size_t) j];
        auto& shown = loopSamples[(std::size_t) j];
        if (! juce::exactlyEqual (shown, value) || std::isnan (value)) // a NaN counts as a change
        {
            shown = value;
            changed = { std::min (changed.from, j), j + 1 };
        }
    }
    if (! resized && changed.to <= changed.from)
        return;

    try
    {
        if (resized)
            loopSummary.update (loopSamples.data(), n, 0, n);
        else
            loopSummary.update (loopSamples.data(), n, changed.from / BlockSummary::blockLength,
                                (changed.to + BlockSummary::blockLength - 1) / BlockSummary::blockLength);
    }
    catch (const std::bad_alloc&)
    {
        loopAllocationFailed (n);
        return;
    }
    if (resized)
        loopChanges.addWhole();
    else
        loopChanges.add (changed);
    ++loopSummary.revision;
}

void WaveformSource::dropLoop() noexcept
{
    const bool had = ! loopSamples.empty() || ! loopSummary.peak.empty();
    std::vector<float>().swap (loopSamples);
    std::vector<float>().swap (loopScratch);
    loopSummary.release();
    mix.active = false;
    copyStart = -1;
    copyLength = 0;
    copiedUpTo = 0;
    if (had)
    {
        loopChanges.addWhole();
        ++loopSummary.revision;
    }
}

void WaveformSource::loopAllocationFailed (std::int64_t size) noexcept
{
    zarn::DiagnosticTrace::instance().noteAllocationFailure (tapeIndex);
    failedLoopSize = size;
    dropLoop();
    copied = {};
}

//==============================================================================
void WaveformSource::fillHistory (int widthPixels, std::int64_t wp, std::int64_t d)
{
    const auto rate = sampleRate();
    const auto geometry = geometryFor (widthPixels);
    const auto span = nearest (loopLength) + (std::int64_t) std::ceil (geometry.samplesPerPixel * std::max (widthPixels, 0));
    const auto lead = (std::int64_t) std::floor (leadSeconds * rate);
    const auto ringSize = span + lead;
    const auto n = (std::int64_t) loopSamples.size();
    const bool hasPos = loopLength > 1.0 && d >= 0 && d < n;
    const bool rev = holdsTapeLoop && tape->controls.reverse.load();

    if (ringSize != (std::int64_t) historyRing.size() || wp < lastWritePosition || historyFilledTo < 0)
    {
        if (ringSize == failedRingSize)
        {
            emptyRing();
            lastWritePosition = wp;
            return;
        }
        try
        {
            sizeTo (historyRing, ringSize);
            std::fill (historyRing.begin(), historyRing.end(), 0.0f);
            historySummary.update (historyRing.data(), ringSize, 0, ringSize);
        }
        catch (const std::bad_alloc&)
        {
            zarn::DiagnosticTrace::instance().noteAllocationFailure (tapeIndex);
            failedRingSize = ringSize;
            emptyRing();
            lastWritePosition = wp;
            return;
        }
        failedRingSize = -1;
        ringChanges.addWhole();
        ++historySummary.revision;
        historyOffset = 0;
        offsetFraction = 0.0;
        historyFilledTo = -1;
    }
    else if (holdsTapeLoop && (rev || prevReverse))
    {
        // The ring follows the loop's head, which runs backwards while the tape is reversed.
        const auto dv = (double) (wp - lastWritePosition);
        double shift = 0.0;
        if (hasPos && lastPlayPosition >= 0 && n == lastCopyCount)
        {
            shift = shortestWrapped ((double) (d - lastPlayPosition), (double) n) * loopLength / (double) n - dv + offsetFraction;
        }
        else
        {
            const auto moved = clockRuns() ? (rev ? 2.0 * dv : 0.0) : dv;
            shift = offsetFraction - moved;
        }
        const auto whole = nearest (shift);
        historyOffset += whole;
        offsetFraction = shift - (double) whole;
    }
    else if (holdsTapeLoop && ! clockRuns())
    {
        historyOffset += lastWritePosition - wp; // the strip stands while the loop stands
    }

    lastWritePosition = wp;
    prevReverse = rev;
    lastPlayPosition = hasPos ? d : -1;
    lastCopyCount = n;
    historyBase = wp + historyOffset;

    const auto w = historyBase + 1;
    const bool justStarted = historyFilledTo < 0;
    if (w == historyFilledTo || ! (justStarted || ! holdsTapeLoop || hasPos))
        return;

    const auto fill = ! holdsTapeLoop ? RingFill::input : (hasPos ? RingFill::loop : RingFill::zeros);
    auto buffer = recording (wp);
    const auto oldest = w - span;
    if (! rev)
    {
        const auto refill = holdsTapeLoop ? (std::int64_t) std::floor (refillSeconds * rate) : 0;
        const auto start = justStarted ? oldest : std::max (std::min (w, historyFillMark) - refill, oldest);
        writeRing (start, w, fill, w, d, buffer);
        writeRing (w, w + lead, RingFill::zeros, w, d, buffer);
        historyFillMark = w;
        historySpanStart = oldest;
    }
    else
    {
        const auto end = justStarted ? w : std::clamp (historySpanStart, oldest, w);
        writeRing (oldest, end, fill, w, d, buffer);
        if (justStarted && lead >= 1)
            writeRing (w, w + lead, RingFill::zeros, w, d, buffer);
        historyFillMark = justStarted ? w : std::min (w, historyFillMark);
        historySpanStart = oldest;
    }
    historyFilledTo = w;
    ++historySummary.revision;
}

void WaveformSource::writeRing (std::int64_t from, std::int64_t to, RingFill fill, std::int64_t newest, std::int64_t d,
                                Recording& buffer)
{
    const auto size = (std::int64_t) historyRing.size();
    if (size <= 0 || to <= from)
        return;
    from = std::max (from, to - size);

    const auto n = (std::int64_t) loopSamples.size();
    const auto copyPerRingSample = loopLength > 0.0 ? (double) n / loopLength : 0.0;
    const auto valueAt = [&] (std::int64_t x)
    {
        switch (fill)
        {
            case RingFill::input:
                return recorded (buffer, x - historyOffset);
            case RingFill::loop:
                // The loop as it played up to its head, which sits at the newest position.
                return loopSamples[(std::size_t) wrapIndex ((std::int64_t) std::floor ((double) d - (double) (newest - 1 - x) * copyPerRingSample), n)];
            case RingFill::zeros:
                break;
        }
        return 0.0f;
    };

    for (auto x = from; x < to;)
    {
        const auto slot = wrapIndex (x, size);
        const auto run = std::min (to - x, size - slot);
        for (std::int64_t i = 0; i < run; ++i)
            historyRing[(std::size_t) (slot + i)] = valueAt (x + i);
        historySummary.update (historyRing.data(), size, slot / BlockSummary::blockLength,
                               (slot + run + BlockSummary::blockLength - 1) / BlockSummary::blockLength);
        ringChanges.add ({ slot, slot + run });
        x += run;
    }
}

void WaveformSource::emptyRing() noexcept
{
    if (! historyRing.empty())
    {
        ringChanges.addWhole();
        ++historySummary.revision;
    }
    std::vector<float>().swap (historyRing);
    historySummary.release();
    historyFilledTo = -1;
}

WaveformSource::Recording WaveformSource::recording (std::int64_t writePos) const noexcept
{
    auto& engine = processor.getTapeEngine();
    const auto& history = engine.getInputHistory();
    Recording buffer;
    buffer.history = &history;
    buffer.capacity = history.length();
    buffer.left = history.left();
    buffer.newest = writePos;
    // The audio thread's next block overwrites the oldest positions as it writes.
    buffer.firstValid = std::max<std::int64_t> (0, writePos + 1 - buffer.capacity + engine.getOutputStage().maxBlockLength());
    return buffer;
}

float WaveformSource::recorded (Recording& buffer, std::int64_t position) const noexcept
{
    if (buffer.capacity <= 0 || buffer.left == nullptr || position > buffer.newest || position < buffer.firstValid)
        return 0.0f;
    return buffer.left[buffer.history->indexOf (position)] * store->gainTimeline.gainAt (position, &buffer.gainCursor);
}
