/*
 * Changes the tempo of 16-bit PCM by overlapping windows cut from a buffered input. Each push
 * appends to the buffer, then emits hops while enough lookahead remains: the search picks a start,
 * the window's first half is mixed with the saved tail, and its second half becomes the next tail.
 * Positions are relative to the buffer's front, so they all shift together when used input is
 * erased.
 */
#include "mfplay/tempo_stretch.h"

#include <algorithm>
#include <cmath>

namespace mfcompat::mfplay {

TempoStretch::TempoStretch(int channelCount, int rateOfSamples)
    : channels(channelCount), sampleRate(rateOfSamples) {
    // At 48000 Hz this gives a hop of 600 frames, a window of 1200 and a search of 480 either way.
    hop = std::max(64, sampleRate / 80);        // 12.5 ms
    window = 2 * hop;
    search = std::max(16, sampleRate / 100);    // 10 ms
}

void TempoStretch::reset() {
    input.clear();
    anchored = false;
    droppedFrames = 0;
    nominal = 0;
    continuation = -1;
    tail.clear();
}

// The start near `nominal` whose first hop is most like the natural
// continuation of the previous window (normalised cross-correlation of the
// first channel, coarse steps: it only has to find the right period).
int TempoStretch::bestStart(long at) const {
    if (continuation < 0) return static_cast<int>(at);
    long from = std::max(0L, at - search), to = at + search;
    const int16_t* ref = input.data() + static_cast<size_t>(continuation) * channels;
    double bestScore = -1e300;
    long best = at;
    for (long start = from; start <= to; start += 2) {
        const int16_t* candidate = input.data() + static_cast<size_t>(start) * channels;
        double product = 0, energy = 1;
        for (int i = 0; i < hop; i += 4) {
            double c = candidate[static_cast<size_t>(i) * channels];
            product += c * ref[static_cast<size_t>(i) * channels];
            // Starting at 1 keeps the division defined for silence; the reference's own energy is
            // the same for every candidate, so it is left out.
            energy += c * c;
        }
        double score = product / std::sqrt(energy);
        if (score > bestScore) {
            bestScore = score;
            best = start;
        }
    }
    return static_cast<int>(best);
}

void TempoStretch::push(const PcmBlock& in, std::vector<PcmBlock>& out) {
    if (!anchored) {
        anchorTime = in.time;
        anchored = true;
    }
    input.insert(input.end(), in.samples.begin(), in.samples.end());
    double frameHns = 1e7 / sampleRate;
    for (;;) {
        long frames = static_cast<long>(input.size() / static_cast<size_t>(channels));
        long at = std::lround(nominal);
        // The furthest candidate must have a whole window, and the continuation a whole hop, or
        // the reads below would pass the buffer's end.
        if (at + search + window > frames || continuation + hop > frames) break;
        int start = bestStart(at);
        PcmBlock block;
        block.time = anchorTime + static_cast<LONGLONG>((droppedFrames + at) * frameHns);
        block.frameDuration = frameHns * rate;
        block.samples.resize(static_cast<size_t>(hop) * channels);
        const int16_t* fresh = input.data() + static_cast<size_t>(start) * channels;
        for (int i = 0; i < hop; ++i) {
            double fadeIn = tail.empty() ? 1.0 : static_cast<double>(i) / hop;
            for (int c = 0; c < channels; ++c) {
                size_t k = static_cast<size_t>(i) * channels + c;
                double mixed = fresh[k] * fadeIn + (tail.empty() ? 0.0 : tail[k] * (1.0 - fadeIn));
                block.samples[k] = static_cast<int16_t>(std::clamp(std::lround(mixed), -32768L, 32767L));
            }
        }
        tail.assign(fresh + static_cast<size_t>(hop) * channels, fresh + static_cast<size_t>(window) * channels);
        continuation = start + hop;
        // Advances from the nominal place, not the chosen start, so search offsets never add up.
        nominal += hop * rate;
        out.push_back(std::move(block));
        dropConsumed();
    }
}

// Input before both the next search range and the continuation is done with.
void TempoStretch::dropConsumed() {
    // At 48000 Hz and rate 2, the first hop leaves nominal 1200 and continuation 600: min(720,
    // 600) drops 600 frames, leaving 600 and 0.
    long keepFrom = std::min(std::lround(nominal) - search, continuation);
    if (keepFrom <= 0) return;
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(keepFrom) * channels);
    droppedFrames += keepFrom;
    nominal -= keepFrom;
    continuation -= keepFrom;
}

}  // namespace mfcompat::mfplay
