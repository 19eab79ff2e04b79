// One frame: the LFOs, osc1's parameters, the pitch, the routes, the
// envelope, the voice and the 16-bit frame, in that order.
#include "frame_renderer.h"

#include "frame.h"
#include "patch.h"

namespace {

float advance(Oscillator& o) noexcept {
    o.aFreq = static_cast<float>(o.freq);
    o.aPhase = static_cast<float>(o.phase);
    o.aAmpl = static_cast<float>(o.ampl);
    o.tick();
    return o.output();
}

bool routeOn(const Oscillator& lfo) noexcept { return routeOn(lfo.aAmpl, lfo.aFreq); }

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

}  // namespace

void renderFramesOneByOne(unsigned char* out, int frames) noexcept {
    for (int i = 0; i < frames; ++i, out += 4) renderFrame(out);
}
