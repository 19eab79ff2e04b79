// The batched renderer. A chunk is a run of frames over which nothing the
// main thread edits has changed: every frame reads the patch's edit count,
// and the edited fields again when it has moved, and a change ends the chunk
// at that frame. Within a chunk the serial parts (phase accumulators,
// envelope, spikes draws) run as tight loops and the sines go to the
// kernels, a whole chunk at a time.
#include "batch_renderer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "frame.h"
#include "patch.h"
#include "sines.h"

namespace {

constexpr int CHUNK = SINE_BATCH_MAX;
constexpr int LFOS = 4;
constexpr int VOICES = LFOS + 1;
constexpr int OSC1 = LFOS;  // osc1's slot, after the LFOs'
constexpr int LFO4 = 0, LFO3 = 1, LFO2 = 2;

// What the main thread may change, as one frame reads it and in that order:
// the LFOs in tick order (lfo4 first), then osc1 and the note. osc1's ampl
// is left out: the envelope's level replaces it in every frame.
struct OscSettings {
    float freq, phase, ampl;
    std::int32_t type;
};
struct Settings {
    OscSettings lfo[LFOS];
    float freq, phase;
    std::int32_t note, type;
};

Oscillator* const lfoInTickOrder[LFOS] = {&lfo4, &lfo3, &lfo2, &lfo1};

inline OscSettings readOsc(const Oscillator& o) noexcept { return {o.freq, o.phase, o.ampl, o.type}; }

// Written out, so that each field is one load from a known address. A
// braced list is evaluated in order.
inline Settings readSettings() noexcept {
    return {{readOsc(lfo4), readOsc(lfo3), readOsc(lfo2), readOsc(lfo1)}, osc1.freq, osc1.phase, note, osc1.type};
}

// Bits, not values: a NaN or a signed zero that changes is a change.
inline bool sameBits(float a, float b) noexcept {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
inline std::uint32_t differ(float a, float b) noexcept {
    return std::bit_cast<std::uint32_t>(a) ^ std::bit_cast<std::uint32_t>(b);
}
inline std::uint32_t differ(std::int32_t a, std::int32_t b) noexcept { return static_cast<std::uint32_t>(a ^ b); }
inline std::uint32_t differ(const OscSettings& a, const OscSettings& b) noexcept {
    return differ(a.freq, b.freq) | differ(a.phase, b.phase) | differ(a.ampl, b.ampl) | differ(a.type, b.type);
}
inline bool same(const Settings& a, const Settings& b) noexcept {
    std::uint32_t d =
        differ(a.freq, b.freq) | differ(a.phase, b.phase) | differ(a.note, b.note) | differ(a.type, b.type);
    for (int k = 0; k < LFOS; ++k) d |= differ(a.lfo[k], b.lfo[k]);
    return d == 0;
}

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

// The generator's state held in a register through a chunk.
class Draws {
public:
    Draws() noexcept : state_(randomState) {}
    ~Draws() { randomState = state_; }
    Draws(const Draws&) = delete;
    Draws& operator=(const Draws&) = delete;
    std::int32_t next() noexcept { return randomFrom(state_); }

private:
    std::uint32_t state_;
};

// spikesValue with the divisor's test prepared and the miss worked out.
inline float spikes(Draws& draws, const SpikeHit& hit, float a, float miss) noexcept {
    if (!hit(draws.next())) return miss;
    return spikesLevel(spikesHeight(draws.next(), a), a);
}

// env.tick() for the frame loop, with what it carries from frame to frame
// held in registers. Each frame still reads active, segment and elapsed and
// stores elapsed and level as tick does; where the main thread wrote them (a
// trigger, a release), the values read take over from the registers.
class EnvelopeTicks {
public:
    EnvelopeTicks() noexcept : elapsed_(env.elapsed), level_(env.level) {}

    void tick() noexcept {
        if (env.active != 1) return;
        const std::int32_t k = env.segment;
        if (k < SEGMENT_RELEASED) {
            const float seen = env.elapsed;
            if (!sameBits(seen, elapsed_)) [[unlikely]]
                elapsed_ = seen;
            const float e = static_cast<float>(static_cast<double>(elapsed_) + 1.0);
            env.elapsed = elapsed_ = e;
            if (env.segmentLength(k) > static_cast<double>(e)) [[likely]] {
                level_ = env.rampLevel(k, e);
            } else {
                endSegment(k);
            }
        } else {
            level_ = env.level;
        }
        env.level = level_ = static_cast<float>(static_cast<double>(level_) / 2.0);
    }

private:
    // Rare: kept out of the loop.
    [[gnu::noinline]] void endSegment(std::int32_t k) noexcept {
        env.endSegment(k);
        elapsed_ = 0.0f;
        level_ = env.level;
    }

    float elapsed_, level_;
};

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
};

// Whether n ticks from pos p by step stay finite, so that nextPos's
// restart never applies.
inline bool staysFinite(float p, double step, int n) noexcept {
    return std::isfinite(p) && std::fabs(static_cast<double>(p)) + n * std::fabs(step) + 20.0 < 1e38;
}

// The positions of the voices that move by a fixed step but that the frame
// loop left out, as they might leave the float range.
void trackPositions(Plan& plan, int n) noexcept {
    for (int j = 0; j < plan.tracked; ++j) {
        const int k = plan.trackedSlots[j];
        const Voice& x = plan.v[k];
        if (x.inFrameLoop) continue;
        float p = x.pos;
        for (int i = 0; i < n; ++i) scratch.pos[k][i] = p = nextPos(p, x.step);
    }
}

// Sines (or pulses) of the angles in scratch, amplitudes in scratch.ampl.
inline void waveOfAngles(std::int32_t type, float* out, int n) noexcept {
    if (type == WAVE_SINE)
        sineTimes(scratch.angle, scratch.ampl, out, n);
    else
        pulseTimes(scratch.angle, scratch.ampl, out, n);
}

// The outputs of an LFO that does not draw.
void lfoOutputs(Voice& x, float* out, const float* pos, int n) noexcept {
    const float p = x.pos;
    switch (x.type) {
        case WAVE_SINE:
        case WAVE_PULSE:
            if (!x.tracked) {  // still: every tick computes the same value
                const double angle = phaseAngle(p, x.phase);
                std::fill_n(out, n, x.type == WAVE_SINE ? sineValue(angle, x.ampl) : pulseValue(angle, x.ampl));
                break;
            }
            for (int i = 0; i < n; ++i) scratch.angle[i] = phaseAngle(pos[i], x.phase);
            std::fill_n(scratch.ampl, n, x.ampl);
            waveOfAngles(x.type, out, n);
            break;
        case WAVE_RAMP:
            for (int i = 0; i < n; ++i) out[i] = rampValue(x.tracked ? pos[i] : p, x.ampl);
            break;
        case WAVE_RAMP_CENTRED:
            for (int i = 0; i < n; ++i) out[i] = centredRampValue(x.tracked ? pos[i] : p, x.ampl);
            break;
        case WAVE_SPIKES:  // silent
            std::fill_n(out, n, 0.0f);
            break;
        default:  // unknown codes keep the previous value
            std::fill_n(out, n, static_cast<float>(x.o->value));
            break;
    }
}

// osc1's pos over the chunk when a frequency route moves its step. A run
// that leaves the float range, which only absurd settings reach, is done
// again with nextPos.
void routedOsc1Pos(Plan& plan, int n) noexcept {
    const Voice& x = plan.v[OSC1];
    float* const pos = scratch.pos[OSC1];
    float p = x.pos;
    bool finite = true;
    for (int i = 0; i < n; ++i) {
        pos[i] = p = stepPos(p, static_cast<double>(plan.routes.freq(x.freq, i)) / 44100.0);
        finite = finite & std::isfinite(p);
    }
    if (finite) [[likely]]
        return;
    p = x.pos;
    for (int i = 0; i < n; ++i) pos[i] = p = nextPos(p, static_cast<double>(plan.routes.freq(x.freq, i)) / 44100.0);
}

// The oscillators that draw, frame by frame in tick order so that the
// generator serves them as it would one frame at a time: the drawing LFOs,
// then osc1 if it plays spikes. Every other LFO is already computed.
template <int Count>
void drawFrames(Plan& plan, const int* drawing, int n) noexcept {
    Draws draws;
    SpikeHit hit[Count + 1];  // the drawing LFOs', then osc1's
    float miss[Count + 1], ampl[Count + 1];
    float* out[Count + 1];
    for (int j = 0; j < Count; ++j) {
        const Voice& x = plan.v[drawing[j]];
        hit[j].use(spikesDivisor(x.freq));
        miss[j] = spikesLevel(0.0f, x.ampl);
        ampl[j] = x.ampl;
        out[j] = scratch.out[drawing[j]];
    }
    const bool osc1Draws = plan.v[OSC1].draws;
    // osc1's positions under a frequency route come along here, from the
    // frequency its draws need anyway.
    const bool routedPos = osc1Draws && !plan.v[OSC1].tracked;
    float p = plan.v[OSC1].pos;
    bool finite = true;
    float hitFreq = 0.0f;  // the frequency whose divisor hit[Count] holds, once set
    bool hitSet = false;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < Count; ++j) out[j][i] = spikes(draws, hit[j], ampl[j], miss[j]);
        if (!osc1Draws) continue;
        const float f = plan.routes.freq(plan.v[OSC1].freq, i);
        if (routedPos) {
            scratch.pos[OSC1][i] = p = stepPos(p, static_cast<double>(f) / 44100.0);
            finite = finite & std::isfinite(p);
        }
        const float a = scratch.level[i];
        if (spikesSound(a)) {
            if (!hitSet || !sameBits(f, hitFreq)) {  // the divisor moves only with an LFO's hit
                hit[Count].use(spikesDivisor(f));
                hitFreq = f;
                hitSet = true;
            }
            scratch.out[OSC1][i] = spikes(draws, hit[Count], a, spikesLevel(0.0f, a));
        } else {
            scratch.out[OSC1][i] = 0.0f;
        }
    }
    if (routedPos && !finite) [[unlikely]] {
        p = plan.v[OSC1].pos;
        for (int i = 0; i < n; ++i)
            scratch.pos[OSC1][i] = p =
                nextPos(p, static_cast<double>(plan.routes.freq(plan.v[OSC1].freq, i)) / 44100.0);
    }
}

void runDraws(Plan& plan, int n) noexcept {
    constexpr void (*drawFramesFor[])(Plan&, const int*, int) noexcept = {drawFrames<0>, drawFrames<1>, drawFrames<2>,
                                                                          drawFrames<3>, drawFrames<4>};
    int drawing[LFOS], count = 0;
    for (int k = 0; k < LFOS; ++k)
        if (plan.v[k].draws) drawing[count++] = k;
    drawFramesFor[count](plan, drawing, n);
}

// osc1's outputs, when it does not draw, from its positions.
void osc1Outputs(Plan& plan, int n) noexcept {
    const Voice& x = plan.v[OSC1];
    const float* pos = scratch.pos[OSC1];
    float* out = scratch.out[OSC1];
    switch (x.type) {
        case WAVE_SINE:
        case WAVE_PULSE:
            for (int i = 0; i < n; ++i) scratch.angle[i] = phaseAngle(pos[i], plan.routes.phase(x.phase, i));
            std::copy_n(scratch.level, n, scratch.ampl);
            waveOfAngles(x.type, out, n);
            break;
        case WAVE_RAMP:
            for (int i = 0; i < n; ++i) out[i] = rampValue(pos[i], scratch.level[i]);
            break;
        case WAVE_RAMP_CENTRED:
            for (int i = 0; i < n; ++i) out[i] = centredRampValue(pos[i], scratch.level[i]);
            break;
        default:  // unknown codes keep the previous value
            std::fill_n(out, n, static_cast<float>(osc1.value));
            break;
    }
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

void store(const Voice& x, float freq, float phase, float ampl, float pos, float value) noexcept {
    Oscillator& o = *x.o;
    o.aFreq = freq;
    o.aPhase = phase;
    o.aAmpl = ampl;
    o.pos = pos;
    o.value = value;
    o.forgetShape();
}

// The rest of a chunk of n frames, once the frame loop has stored the
// pitches and ticked the envelope.
// Once per chunk: kept out of the frame loop, whose registers it would take.
[[gnu::noinline]] void finishChunk(Plan& plan, unsigned char* out, int n) noexcept {
    trackPositions(plan, n);
    bool anyDraws = false;
    for (int k = 0; k < LFOS; ++k) {
        Voice& x = plan.v[k];
        anyDraws = anyDraws || x.draws;
        if (!x.draws) lfoOutputs(x, scratch.out[k], scratch.pos[k], n);
    }
    Voice& x = plan.v[OSC1];
    if (anyDraws || x.draws) runDraws(plan, n);
    if (!x.tracked && !x.draws) routedOsc1Pos(plan, n);  // the routes' LFOs are all known now
    if (!x.draws) osc1Outputs(plan, n);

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

namespace {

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
    EnvelopeTicks envelope;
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
            const Settings read = readSettings();
            if (!same(read, plan.s)) {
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

}  // namespace

void renderBatches(unsigned char* out, int frames) noexcept KEYSYNTH_NONBLOCKING {
    Settings next{};
    bool changed = false;
    std::uint32_t edits = 0;
    for (int done = 0; done < frames;) {
        // The count first: an edit whose bump comes after it is read again.
        if (!changed) edits = patchEdits.load(std::memory_order_acquire);
        Plan plan(changed ? next : readSettings());
        changed = false;
        const int limit = std::min(CHUNK, frames - done);
        int slots[VOICES], count = 0;
        for (int j = 0; j < plan.tracked; ++j) {
            Voice& x = plan.v[plan.trackedSlots[j]];
            if ((x.inFrameLoop = staysFinite(x.pos, x.step, limit))) slots[count++] = plan.trackedSlots[j];
        }
        const int n = frameLoops[count](plan, slots, limit, edits, next, changed);
        finishChunk(plan, out + 4 * done, n);
        done += n;
    }
}
