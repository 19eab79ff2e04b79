// The patch: the program-wide objects that the renderer plays and the
// key handling edits. They live for the whole process.
#pragma once

#include <atomic>
#include <cstdint>

#include "envelope.h"
#include "oscillator.h"
#include "relaxed.h"

struct SDL_Surface;

extern Oscillator osc1;  // the voice
extern Oscillator lfo1;  // advanced, modulates nothing
extern Oscillator lfo2;  // scales osc1's frequency
extern Oscillator lfo3;  // scales osc1's phase
extern Oscillator lfo4;  // scales osc1's frequency
extern Envelope env;     // gates the voice
extern SharedInt note;   // note number, main thread; 58 is 440 Hz
// Counts the main thread's edits of the patch: each key bumps it once, after
// its writes. The renderer reads it every frame and reads the patch's fields
// again when it has moved; the release and acquire make the fields written
// before a bump visible to a renderer that sees the bump.
inline std::atomic<std::uint32_t> patchEdits{0};
inline void patchEdited() noexcept { patchEdits.fetch_add(1, std::memory_order_release); }

// Window surface cleared by the renderer before each block, and the clear
// itself: both set by the app before the stream starts, so that the engine
// links no window system. Either null: no clear.
extern SDL_Surface* screen;
extern void (*surfaceClear)(SDL_Surface* surface);

// (Re)creates osc1, lfo1 to lfo4 and env, in that order, at their start
// values. Only while no stream plays.
void createPatch();
