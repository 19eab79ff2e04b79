// The process entry: prepares SDL, then runs the program. SDL 1.2 offers
// no main entry of its own on this platform.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "main.h"
#include "window.h"

namespace {

// Sets an environment variable unless the user has set it.
void preferEnv(const char* name, const char* value) { setenv(name, value, 0); }

// A standard descriptor left closed would be the next one opened, the X
// display's socket or a sound device's: the menus and status lines would be
// written into it. /dev/null takes its place first.
void fillClosedStandardDescriptors() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor, so fd itself.
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

// SDL_Quit at exit, unless the display is gone: it would wait for ever.
void quitSdl() {
    if (!displayLost()) SDL_Quit();
}

}  // namespace

int main(int argc, char** argv) {
    fillClosedStandardDescriptors();
    // Each menu line and status display reaches a pipe or a file at once.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    // Ctrl-C and SIGTERM are ours to handle: SDL would turn them into a quit
    // event, which the window ignores.
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
    // The surface is only cleared: a software framebuffer, no GPU driver.
    preferEnv("SDL_RENDER_DRIVER", "software");
    preferEnv("SDL_FRAMEBUFFER_ACCELERATION", "0");
    // The window's keys are only ever read as keys, never composed into
    // text: Xlib need not parse the locale's compose table (0.45 MB).
    preferEnv("XCOMPOSEFILE", "/dev/null");

    SDL_Init(SDL_INIT_NOPARACHUTE);
    std::atexit(quitSdl);
    keysynthMain(argc, argv);
    return 0;
}
