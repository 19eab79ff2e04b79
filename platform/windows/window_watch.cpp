// The window watch on Windows: the window's messages come to the main
// thread's queue, which the input wait watches itself; there is no display
// connection to lose.
#include "window_watch.h"

#include <SDL.h>
#include <SDL_syswm.h>

WaitHandle windowWaitHandle() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetVideoSurface() == nullptr || SDL_GetWMInfo(&info) != 1 || info.window == nullptr) return NO_WAIT_HANDLE;
    return reinterpret_cast<WaitHandle>(info.window);
}

void watchDisplay() {}

bool displayLost() { return false; }
