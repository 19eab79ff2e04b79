// renderStream: the patch to frames, a chunk at a time. A chunk is a run
// of frames over which nothing the main thread edits has changed: every
// frame reads the patch's edit count, and the settings again when it has
// moved, and a change ends the chunk at that frame. Within a chunk the
// serial parts (phase accumulators, envelope, spikes draws) run as tight
// loops and the sines go to the kernels a whole chunk at a time. The frames
// are, to the bit, those of one whole frame after another: the LFOs, the
// pitch, the routes, the envelope, the voice and the 16-bit frame.
#include "renderer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "accurate_math.h"
#include "frame.h"
#include "patch.h"
#include "settings.h"
#include "sines.h"

float notePitch(std::int32_t n) noexcept {
    return static_cast<float>(PITCH_REF * enginePow2(static_cast<double>(wrapAdd(n, 11)) / 12.0));
}

namespace {

constexpr int CHUNK = SINE_BATCH_MAX;
constexpr int LFOS = 4;
constexpr int VOICES = LFOS + 1;
constexpr int OSC1 = LFOS;  // osc1's slot, after the LFOs'
constexpr int LFO4 = 0, LFO3 = 1, LFO2 = 2;

Oscillator* const lfoInTickOrder[LFOS] = {&lfo4, &lfo3, &lfo2, &lfo1};

// Static scratch: one render runs at a time, and nothing is allocated.
struct Scratch {
    alignas(64) double angle[CHUNK];
    alignas(64) float ampl[CHUNK];
    alignas(64) float pos[VOICES][CHUNK];  // lfo4, lfo3, lfo2, lfo1, osc1
    alignas(64) float out[VOICES][CHUNK];
    alignas(64) float level[CHUNK];       // env.level as osc1's amplitude reads it
    alignas(64) float levelAgain[CHUNK];  // and as the frame's scaling reads it again
};
Scratch scratch;

// osc1's actual frequency and phase for frame i: the routes applied to the
// base values in the frame's order.
struct Routes {
    bool freq2, phase3, freq4;
    explicit Routes(const Settings& s) noexcept
        : freq2(routeOn(s.lfo[LFO2].ampl, s.lfo[LFO2].freq)),
          phase3(routeOn(s.lfo[LFO3].ampl, s.lfo[LFO3].freq)),
          freq4(routeOn(s.lfo[LFO4].ampl, s.lfo[LFO4].freq)) {}
    bool onFreq() const noexcept { return freq2 || freq4; }
    float freq(float f, int i) const noexcept {
        if (freq2) f = scaled(f, scratch.out[LFO2][i]);
        if (freq4) f = scaled(f, scratch.out[LFO4][i]);
        return f;
    }
    float phase(float ph, int i) const noexcept { return phase3 ? scaled(ph, scratch.out[LFO3][i]) : ph; }
};

// One oscillator through a chunk.
struct Voice {
    Oscillator* o;
    float freq, phase, ampl;  // osc1's ampl is the level, frame by frame
    std::int32_t type;
    float pos;                 // before the chunk, then after it
    double step;               // cycles per tick, when fixed
    bool tracked;              // moves by a fixed step: pos of every frame in scratch.pos
    bool draws;                // sounding spikes: draws in tick order
    bool inFrameLoop = false;  // its positions written by the frame loop
};

// A chunk's settings, voices and routes, decided at its first frame.
struct Plan {
    Settings s;
    Routes routes;
    Voice v[VOICES];
    int trackedSlots[VOICES];
    int tracked = 0;

    explicit Plan(const Settings& settings) noexcept : s(settings), routes(settings) {
        for (int k = 0; k < LFOS; ++k) {
            const OscSettings& l = s.lfo[k];
            Voice& x = v[k];
            x = {lfoInTickOrder[k], l.freq, l.phase, l.ampl, l.type, lfoInTickOrder[k]->pos, 0.0, false, false};
            x.step = static_cast<double>(l.freq) / 44100.0;
            // pos that one tick leaves where it is stays there.
            x.tracked = !sameBits(nextPos(x.pos, x.step), x.pos);
            x.draws = l.type == WAVE_SPIKES && spikesSound(l.ampl);
        }
        Voice& x = v[OSC1];
        x = {&osc1, s.freq, s.phase, 0.0f, s.type, osc1.pos, 0.0, false, s.type == WAVE_SPIKES};
        // With a frequency route the step changes every frame, with LFO
        // outputs that are not known yet.
        x.tracked = !routes.onFreq();
        x.step = static_cast<double>(s.freq) / 44100.0;
        for (int k = 0; k < VOICES; ++k)
            if (v[k].tracked) trackedSlots[tracked++] = k;
    }

    // osc1's step at frame i under the routes, once their LFOs are known.
    auto routedStep() const noexcept {
        return [this](int i) { return static_cast<double>(routes.freq(v[OSC1].freq, i)) / 44100.0; };
    }
};

// Whether n ticks from pos p by step stay finite, so that nextPos's
// restart never applies.
inline bool staysFinite(float p, double step, int n) noexcept {
    return std::isfinite(p) && std::fabs(static_cast<double>(p)) + n * std::fabs(step) + 20.0 < 1e38;
}

// The frames of a chunk up to the first change: what each does to shared
// state, in its order. The N phase accumulators that move by a fixed step
// run here too: each is a chain of dependent roundings, which overlap each
// other and the loads and stores.
template <int N>
int frameLoop(Plan& plan, const int* slots, int limit, std::uint32_t& edits, Settings& next, bool& changed) noexcept {
    const float pitch = cachedPitch(plan.s.note);
    // The pitch stored by this chunk's first frame is what the next one
    // reads as osc1's frequency: a new one ends the chunk there.
    if (!sameBits(pitch, plan.s.freq)) limit = 1;
    Envelope::Run envelope(env);
    float p[N + 1];
    double step[N + 1];
    float* pos[N + 1];
    for (int j = 0; j < N; ++j) {
        p[j] = plan.v[slots[j]].pos;
        step[j] = plan.v[slots[j]].step;
        pos[j] = scratch.pos[slots[j]];
    }
    int n = 0;
    for (;;) {
        osc1.freq = pitch;  // heard from the next frame on
        envelope.tick();
        scratch.level[n] = env.level;
        scratch.levelAgain[n] = env.level;
        for (int j = 0; j < N; ++j) {
            pos[j][n] = p[j] = stepPos(p[j], step[j]);  // these runs never need the restart
        }
        if (++n == limit) return n;
        const std::uint32_t seen = patchEdits.load(std::memory_order_acquire);
        if (seen != edits) [[unlikely]] {
            edits = seen;
            const Settings read = Settings::read();
            if (!(read == plan.s)) {
                next = read;
                changed = true;
                return n;
            }
        }
    }
}

// frameLoop for each number of accumulators that run in it.
constexpr int (*frameLoops[])(Plan&, const int*, int, std::uint32_t&, Settings&, bool&) noexcept = {
    frameLoop<0>, frameLoop<1>, frameLoop<2>, frameLoop<3>, frameLoop<4>, frameLoop<5>};

// The positions of the voices that move by a fixed step but that the frame
// loop left out, as they might leave the float range.
void trackPositions(Plan& plan, int n) noexcept {
    for (int j = 0; j < plan.tracked; ++j) {
        const int k = plan.trackedSlots[j];
        const Voice& x = plan.v[k];
        const auto fixedStep = [&x](int) { return x.step; };
        if (!x.inFrameLoop) Oscillator::advance(x.pos, fixedStep, scratch.pos[k], n);
    }
}

// The outputs of an LFO that does not draw.
void lfoOutputs(const Voice& x, float* out, const float* pos, int n) noexcept {
    if (x.type == WAVE_SPIKES) {  // silent
        std::fill_n(out, n, 0.0f);
        return;
    }
    const float previous = x.o->value;
    if (!x.tracked) {  // still: every tick computes the same value
        std::fill_n(out, n, waveValue(x.type, x.pos, x.phase, x.ampl, previous));
        return;
    }
    std::fill_n(scratch.ampl, n, x.ampl);
    const auto fixedPhase = [&x](int) { return x.phase; };
    Oscillator::render(x.type, pos, fixedPhase, scratch.ampl, previous, out, scratch.angle, n);
}

// The oscillators that draw, frame by frame in tick order so that the
// generator serves them as it would one frame at a time: the drawing LFOs,
// then osc1 if it plays spikes. Every other LFO is already computed.
template <int Count>
void drawFrames(const Plan& plan, const int* drawing, int n) noexcept {
    SpikeDraws draws;
    SpikeVoice voice[Count + 1];  // the drawing LFOs', then osc1's
    float* out[Count + 1];
    for (int j = 0; j < Count; ++j) {
        const Voice& x = plan.v[drawing[j]];
        voice[j].frequency(x.freq);
        voice[j].amplitude(x.ampl);
        out[j] = scratch.out[drawing[j]];
    }
    const Voice& x = plan.v[OSC1];
    // osc1's positions under a frequency route come along here, from the
    // frequency its draws need anyway; advance works them out again in the
    // rare run that leaves the float range.
    const bool routedPos = x.draws && !x.tracked;
    float* const pos = scratch.pos[OSC1];
    float p = x.pos;
    bool finite = true;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < Count; ++j) out[j][i] = voice[j].draw(draws);
        if (!x.draws) continue;
        const float f = plan.routes.freq(x.freq, i);
        if (routedPos) {
            pos[i] = p = stepPos(p, static_cast<double>(f) / 44100.0);
            finite = finite & std::isfinite(p);
        }
        const float a = scratch.level[i];
        if (spikesSound(a)) {
            voice[Count].frequency(f);
            voice[Count].amplitude(a);
            scratch.out[OSC1][i] = voice[Count].draw(draws);
        } else {
            scratch.out[OSC1][i] = 0.0f;
        }
    }
    if (routedPos && !finite) [[unlikely]]
        Oscillator::advance(x.pos, plan.routedStep(), pos, n);
}

void runDraws(const Plan& plan, int n) noexcept {
    constexpr void (*drawFramesFor[])(const Plan&, const int*, int) noexcept = {
        drawFrames<0>, drawFrames<1>, drawFrames<2>, drawFrames<3>, drawFrames<4>};
    int drawing[LFOS], count = 0;
    for (int k = 0; k < LFOS; ++k)
        if (plan.v[k].draws) drawing[count++] = k;
    drawFramesFor[count](plan, drawing, n);
}

// writeFrame over the chunk, in a form the compiler can vectorise: the
// common samples in one pass, then any beyond the int32 range (or not a
// number) done again one by one.
void writeFrames(unsigned char* out, int n) noexcept {
    if constexpr (std::endian::native != std::endian::little) {
        for (int i = 0; i < n; ++i) writeFrame(out + 4 * i, scratch.out[OSC1][i], scratch.levelAgain[i]);
        return;
    }
    bool wide = false;
    for (int i = 0; i < n; ++i) {
        const float s = frameSample(scratch.out[OSC1][i], scratch.levelAgain[i]);
        const bool inRange = std::fabs(s) < 2147483648.0f;
        wide = wide || !inRange;
        const auto v = static_cast<std::uint16_t>(static_cast<std::int32_t>(inRange ? s : 0.0f));
        const std::uint32_t frame = v | static_cast<std::uint32_t>(v) << 16;  // left, right
        std::memcpy(out + 4 * i, &frame, 4);
    }
    if (wide) [[unlikely]]
        for (int i = 0; i < n; ++i) writeFrame(out + 4 * i, scratch.out[OSC1][i], scratch.levelAgain[i]);
}

// What the chunk's last frame leaves in an oscillator's shared fields.
void store(const Voice& x, float freq, float phase, float ampl, float pos, float value) noexcept {
    Oscillator& o = *x.o;
    o.aFreq = freq;
    o.aPhase = phase;
    o.aAmpl = ampl;
    o.pos = pos;
    o.value = value;
}

// The rest of a chunk of n frames, once the frame loop has stored the
// pitches and ticked the envelope: the LFOs, the draws, osc1, the frames.
// Once per chunk: kept out of the frame loop, whose registers it would take.
[[gnu::noinline]] void finishChunk(Plan& plan, unsigned char* out, int n) noexcept {
    trackPositions(plan, n);
    bool anyDraws = false;
    for (int k = 0; k < LFOS; ++k) {
        const Voice& l = plan.v[k];
        anyDraws = anyDraws || l.draws;
        if (!l.draws) lfoOutputs(l, scratch.out[k], scratch.pos[k], n);
    }
    const Voice& x = plan.v[OSC1];
    if (anyDraws || x.draws) runDraws(plan, n);
    const auto routedPhase = [&](int i) { return plan.routes.phase(x.phase, i); };
    // A frequency route moves osc1's step: the routes' LFOs are all known now.
    if (!x.tracked && !x.draws) Oscillator::advance(x.pos, plan.routedStep(), scratch.pos[OSC1], n);
    if (!x.draws)
        Oscillator::render(x.type, scratch.pos[OSC1], routedPhase, scratch.level, x.o->value, scratch.out[OSC1],
                           scratch.angle, n);

    writeFrames(out, n);

    const int last = n - 1;
    for (int k = 0; k < LFOS; ++k) {
        const Voice& l = plan.v[k];
        store(l, l.freq, l.phase, l.ampl, l.tracked ? scratch.pos[k][last] : l.pos, scratch.out[k][last]);
    }
    store(x, plan.routes.freq(x.freq, last), plan.routes.phase(x.phase, last), scratch.level[last],
          scratch.pos[OSC1][last], scratch.out[OSC1][last]);
}

}  // namespace

signed char renderStream(FSOUND_STREAM*, void* block, int length, void*) KEYSYNTH_NONBLOCKING {
    if (surfaceClear != nullptr) surfaceClear(screen);
    auto* const out = static_cast<unsigned char*>(block);
    const int frames = length >> 2;
    Settings next{};
    bool changed = false;
    std::uint32_t edits = 0;
    for (int done = 0; done < frames;) {
        // What the patch holds now; the edit count first, so that an edit
        // whose bump comes after it is read again.
        if (!changed) edits = patchEdits.load(std::memory_order_acquire);
        Plan plan(changed ? next : Settings::read());
        changed = false;
        const int limit = std::min(CHUNK, frames - done);
        // The accumulators that the frame loop can run without the restart.
        int slots[VOICES], count = 0;
        for (int j = 0; j < plan.tracked; ++j) {
            Voice& x = plan.v[plan.trackedSlots[j]];
            if ((x.inFrameLoop = staysFinite(x.pos, x.step, limit))) slots[count++] = plan.trackedSlots[j];
        }
        // The frames up to the next edit, then the rest of their steps.
        const int n = frameLoops[count](plan, slots, limit, edits, next, changed);
        finishChunk(plan, out + 4 * done, n);
        done += n;
    }
    return 1;
}
