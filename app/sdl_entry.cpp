// The process entry: prepares SDL, then runs the program. SDL 1.2 offers
// no main entry of its own on Linux; on Windows its own would send standard
// output to a file, so this one stands in for it there too.
#include <SDL.h>
#ifdef _WIN32
#include <windows.h>
#undef main
#endif

#include <cstdio>
#include <cstdlib>

#include "main.h"
#include "process.h"
#include "window_watch.h"

namespace {

// Sets an environment variable unless the user has set it.
void preferEnv(const char* name, const char* value) { setEnvironment(name, value, false); }

// SDL_Quit at exit, unless the display is gone: it would wait for ever.
void quitSdl() {
    if (!displayLost()) SDL_Quit();
}

}  // namespace

int main(int argc, char** argv) {
    fillClosedStandardStreams();
    // Each menu line and status display reaches a pipe or a file at once.
    writeStdoutByLine();

    // Ctrl-C and SIGTERM are ours to handle: SDL would turn them into a quit
    // event, which the window ignores.
    setEnvironment("SDL_NO_SIGNAL_HANDLERS", "1", true);
    // The surface is only cleared: a software framebuffer, no GPU driver.
    preferEnv("SDL_RENDER_DRIVER", "software");
    preferEnv("SDL_FRAMEBUFFER_ACCELERATION", "0");
    // The window's keys are only ever read as keys, never composed into
    // text: Xlib need not parse the locale's compose table (0.45 MB).
    preferEnv("XCOMPOSEFILE", "/dev/null");

#ifdef _WIN32
    SDL_SetModuleHandle(GetModuleHandleW(nullptr));
#endif
    SDL_Init(SDL_INIT_NOPARACHUTE);
    std::atexit(quitSdl);
    keysynthMain(argc, argv);
    return 0;
}
