// The window watch under X11: the display connection's descriptor, found
// through SDL, and Xlib's handler for a connection that breaks.
#include "window_watch.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>
#include <cstdlib>

#include "console_lines.h"

namespace {

std::atomic<bool> lost{false};

// Xlib calls this when the connection breaks, and ends the process itself
// if it returns; its own exit would run SDL_Quit, which then waits on the
// dead connection.
int onDisplayLost(Display*) {
    lost.store(true);
    tellOnStderr("keysynth: lost the connection to the display\n");
    std::exit(1);
}

}  // namespace

WaitHandle windowWaitHandle() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11 || info.info.x11.display == nullptr)
        return NO_WAIT_HANDLE;
    return ConnectionNumber(info.info.x11.display);
}

// Xlib's handler is one for the whole process; other window systems never
// call it.
void watchDisplay() { XSetIOErrorHandler(onDisplayLost); }

bool displayLost() { return lost.load(); }
