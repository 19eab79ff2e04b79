// renderStream: per frame, the LFOs, the pitch, the routes, the envelope,
// the voice and the 16-bit frame. renderFrame below is the definition; the
// batched renderer computes the same bits faster.
#include "renderer.h"

#include <atomic>
#include <cmath>

#include "batch_renderer.h"
#include "frame.h"
#include "patch.h"
#include "sines.h"

float notePitch(std::int32_t n) noexcept {
    return static_cast<float>(PITCH_REF * std::pow(2.0, static_cast<double>(wrapAdd(n, 11)) / 12.0));
}

namespace {

inline float advance(Oscillator& o) noexcept {
    o.aFreq = static_cast<float>(o.freq);
    o.aPhase = static_cast<float>(o.phase);
    o.aAmpl = static_cast<float>(o.ampl);
    o.tick();
    return o.output();
}

inline bool routeOn(const Oscillator& lfo) noexcept { return routeOn(lfo.aAmpl, lfo.aFreq); }

void renderFrame(unsigned char* out) noexcept {
    const float o4 = advance(lfo4);
    const float o3 = advance(lfo3);
    const float o2 = advance(lfo2);
    advance(lfo1);

    osc1.aFreq = static_cast<float>(osc1.freq);
    osc1.aPhase = static_cast<float>(osc1.phase);
    osc1.aAmpl = static_cast<float>(osc1.ampl);
    osc1.freq = cachedPitch(note);  // heard from the next frame on

    if (routeOn(lfo2)) osc1.aFreq = scaled(osc1.aFreq, o2);
    if (routeOn(lfo3)) osc1.aPhase = scaled(osc1.aPhase, o3);
    if (routeOn(lfo4)) osc1.aFreq = scaled(osc1.aFreq, o4);

    env.tick();
    osc1.aAmpl = static_cast<float>(env.level);
    osc1.tick();

    writeFrame(out, osc1.output(), env.level);
}

// Unset until a test or a benchmark chooses: then batches wherever a vector
// kernel runs, since elsewhere batching gains nothing.
constexpr int DEFAULT_PATH = -1;
std::atomic<int> chosenPath{DEFAULT_PATH};

}  // namespace

void useRenderPath(RenderPath p) noexcept { chosenPath.store(static_cast<int>(p), std::memory_order_relaxed); }

RenderPath renderPath() noexcept {
    const int p = chosenPath.load(std::memory_order_relaxed);
    if (p != DEFAULT_PATH) return static_cast<RenderPath>(p);
    return sineKernel() == SineKernel::Scalar ? RenderPath::Frames : RenderPath::Batches;
}

signed char renderStream(FSOUND_STREAM*, void* block, int length, void*) {
    clearScreen(screen);
    const int frames = length >> 2;
    auto* out = static_cast<unsigned char*>(block);
    if (renderPath() == RenderPath::Batches) {
        renderBatches(out, frames);
    } else {
        for (int i = 0; i < frames; ++i, out += 4) renderFrame(out);
    }
    return 1;
}
