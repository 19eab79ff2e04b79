// Loading PortAudio's functions.
#include "portaudio_library.h"

#include <dlfcn.h>

PortAudioApi portAudio;

bool loadPortAudio() noexcept {
    // The static is initialised once, so later calls reuse the first result, a failure included,
    // and the library is never reopened.
    static const bool loaded = [] {
        void* library = dlopen("libportaudio.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        // Filled in a local copy so that portAudio changes only once every function has been
        // found.
        PortAudioApi api;
// For each name, looks up the symbol of that name and gives up at the first one missing.
#define KEYSYNTH_PORTAUDIO_LOAD(name)                                       \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, #name)); \
    if (!api.name) return false;
        KEYSYNTH_PORTAUDIO_FUNCTIONS(KEYSYNTH_PORTAUDIO_LOAD)
#undef KEYSYNTH_PORTAUDIO_LOAD
        portAudio = api;
        return true;
    }();
    return loaded;
}
