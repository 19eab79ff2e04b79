// The frame renderer: the stream callback that turns the patch into 16-bit
// stereo frames, after the per-block clear of the window surface.
#pragma once

#include <cstdint>

#include "realtime.h"
#include "stream_format.h"

struct FSOUND_STREAM;

constexpr float SAMPLE_SCALE = 10000.0f;
constexpr double PITCH_REF = 8.1757989;  // Hz of note -11

// osc1's frequency for a note: PITCH_REF * 2^((note + 11) / 12), rounded once.
float notePitch(std::int32_t note) noexcept;

// Clears the window surface (patch.h), then fills length >> 2 frames of the
// block from the patch; always returns 1.
signed char renderStream(FSOUND_STREAM* stream, void* block, int length, void* userdata) KEYSYNTH_NONBLOCKING;
