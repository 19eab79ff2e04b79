// PortAudio linked into the program on Windows: its functions are there
// from the start.
#include "portaudio_library.h"

PortAudioApi portAudio;

bool loadPortAudio() noexcept {
#define KEYSYNTH_PORTAUDIO_LINKED(name) portAudio.name = &::name;
    KEYSYNTH_PORTAUDIO_FUNCTIONS(KEYSYNTH_PORTAUDIO_LINKED)
#undef KEYSYNTH_PORTAUDIO_LINKED
    return true;
}
