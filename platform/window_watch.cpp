// The window watch's part that is the same on every system.
#include "window_watch.h"

#include <SDL.h>

#include <cstring>

bool windowNeedsPumping() {
    char name[32];
    if (SDL_GetVideoSurface() == nullptr || windowWaitHandle() != NO_WAIT_HANDLE ||
        SDL_VideoDriverName(name, sizeof name) == nullptr)
        return false;
    // These two show nothing and have no events of their own.
    return std::strcmp(name, "dummy") != 0 && std::strcmp(name, "offscreen") != 0;
}
