// Window events on the main thread.
#include "window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "patch.h"

namespace {

std::atomic<bool> lost{false};

// Xlib calls this when the connection breaks, and ends the process itself
// if it returns; its own exit would run SDL_Quit, which then waits on the
// dead connection.
int onDisplayLost(Display*) {
    lost.store(true);
    std::fprintf(stderr, "keysynth: lost the connection to the display\n");
    std::exit(1);
}

}  // namespace

void pollWindow() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) continue;
        const SDLKey sym = event.key.keysym.sym;
        // The audio system's exit handler stops the stream before SDL_Quit
        // releases the surface that the renderer clears.
        if (sym == SDLK_ESCAPE) std::exit(0);
        if (sym == SDLK_z) {
            if (event.type == SDL_KEYDOWN)
                env.trigger();
            else
                env.release();
        }
    }
}

int windowFd() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11 || info.info.x11.display == nullptr) return -1;
    return ConnectionNumber(info.info.x11.display);
}

bool windowNeedsPumping() {
    char name[32];
    if (SDL_GetVideoSurface() == nullptr || windowFd() >= 0 || SDL_VideoDriverName(name, sizeof name) == nullptr)
        return false;
    // These two show nothing and have no events of their own.
    return std::strcmp(name, "dummy") != 0 && std::strcmp(name, "offscreen") != 0;
}

// Xlib's handler is one for the whole process; other window systems never
// call it.
void watchDisplay() { XSetIOErrorHandler(onDisplayLost); }

bool displayLost() { return lost.load(); }
