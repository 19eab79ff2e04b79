// The renderer's snapshot of what the main thread may change: read whole
// at a chunk's start, and again when the patch's edit count moves, to tell
// whether the chunk must end.
#pragma once

#include <bit>
#include <cstdint>

#include "patch.h"

// One oscillator's base fields.
struct OscSettings {
    float freq, phase, ampl;
    std::int32_t type;

    static OscSettings of(const Oscillator& o) noexcept { return {o.freq, o.phase, o.ampl, o.type}; }
};

// As one frame reads them and in that order: the LFOs in tick order (lfo4
// first), then osc1 and the note. osc1's ampl is left out: the envelope's
// level replaces it in every frame.
struct Settings {
    OscSettings lfo[4];
    float freq, phase;
    std::int32_t note, type;

    // Written out, so that each field is one load from a known address. A
    // braced list is evaluated in order.
    static Settings read() noexcept {
        return {{OscSettings::of(lfo4), OscSettings::of(lfo3), OscSettings::of(lfo2), OscSettings::of(lfo1)},
                osc1.freq,
                osc1.phase,
                ::note,
                osc1.type};
    }

    // Bits, not values: a NaN or a signed zero that changes is a change.
    bool operator==(const Settings& o) const noexcept {
        std::uint32_t d = differ(freq, o.freq) | differ(phase, o.phase) | differ(note, o.note) | differ(type, o.type);
        for (int k = 0; k < 4; ++k)
            d |= differ(lfo[k].freq, o.lfo[k].freq) | differ(lfo[k].phase, o.lfo[k].phase) |
                 differ(lfo[k].ampl, o.lfo[k].ampl) | differ(lfo[k].type, o.lfo[k].type);
        return d == 0;
    }

private:
    static std::uint32_t differ(float a, float b) noexcept {
        return std::bit_cast<std::uint32_t>(a) ^ std::bit_cast<std::uint32_t>(b);
    }
    static std::uint32_t differ(std::int32_t a, std::int32_t b) noexcept { return static_cast<std::uint32_t>(a ^ b); }
};
