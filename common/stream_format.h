// The stream every layer agrees on: the engine renders it, the menus and
// the program ask the audio system for it, and the audio system plays it.
#pragma once

constexpr int MIX_RATE = 44100;      // frames per second
constexpr int STREAM_BYTES = 32768;  // block length: 8192 frames of 4 bytes, 16-bit stereo
