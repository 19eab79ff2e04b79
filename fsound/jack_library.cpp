// Loading libjack's functions.
#include "jack_library.h"

#include <dlfcn.h>

JackApi jackApi;

namespace {

void ignoreMessage(const char*) {}

}  // namespace

bool loadJack() noexcept {
    // Runs once, on the first call, even across threads; every later call returns that result, so
    // a failed load is never tried again.
    static const bool loaded = [] {
        void* library = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        JackApi api;
#define KEYSYNTH_JACK_LOAD(name)                                            \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, #name)); \
    if (!api.name) return false;
        KEYSYNTH_JACK_FUNCTIONS(KEYSYNTH_JACK_LOAD)
#undef KEYSYNTH_JACK_LOAD
        api.jack_set_error_function(ignoreMessage);
        api.jack_set_info_function(ignoreMessage);
        // Written only after every lookup has succeeded, so jackApi is either complete or left all
        // null.
        jackApi = api;
        return true;
    }();
    return loaded;
}
