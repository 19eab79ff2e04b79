// The program-wide patch objects.
#include "patch.h"

#include <memory>

Oscillator osc1{1.0f, 440.0f, WAVE_PULSE};
// Zero frequency makes routeOn false, so no LFO route touches osc1 until an edit gives it a
// frequency.
Oscillator lfo1{1.0f, 0.0f, WAVE_SINE};
Oscillator lfo2{1.0f, 0.0f, WAVE_SINE};
Oscillator lfo3{1.0f, 0.0f, WAVE_SINE};
Oscillator lfo4{1.0f, 0.0f, WAVE_SINE};
Envelope env;
SharedInt note{58};
SDL_Surface* screen = nullptr;
void (*surfaceClear)(SDL_Surface*) = nullptr;

// Rebuilding in place keeps each object's address, so pointers held elsewhere, such as the
// renderer's LFO table, stay valid.
void createPatch() {
    std::destroy_at(&osc1);
    std::construct_at(&osc1, 1.0f, 440.0f, WAVE_PULSE);
    for (Oscillator* lfo : {&lfo1, &lfo2, &lfo3, &lfo4}) {
        std::destroy_at(lfo);
        std::construct_at(lfo, 1.0f, 0.0f, WAVE_SINE);
    }
    std::destroy_at(&env);
    std::construct_at(&env);
}
