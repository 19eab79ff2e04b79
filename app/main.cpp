// keysynth's main: device selection, window, key guide, patch and stream;
// then window events and console keys until '.'; then the stream and the
// audio system are closed in order.
#include "main.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "console_lines.h"
#include "fsound.h"
#include "input_wait.h"
#include "keys.h"
#include "menus.h"
#include "patch.h"
#include "printable.h"
#include "process.h"
#include "renderer.h"
#include "screen.h"
#include "signals.h"
#include "window.h"
#include "window_watch.h"

namespace {

constexpr int WINDOW_WIDTH = 640;
constexpr int WINDOW_HEIGHT = 800;
// 16-bit, stereo and signed samples, plus the one other bit always passed.
constexpr unsigned int STREAM_MODE = 0x1000150;

[[noreturn]] void failStream() {
    std::printf("Error!\n");
    std::printf("%s\n", audioErrorString(FSOUND_GetError()));
    std::exit(1);
}

bool hasValue(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// Where the user named no video driver and there is neither an X display
// nor a Wayland one to reach, as on a text console, the drivers SDL would
// try next either take the whole screen from the console (kmsdrm, wherever
// the graphics card can be opened, as on a Raspberry Pi without a desktop:
// a black screen over the key guide and the status) or have libwayland
// print an error about XDG_RUNTIME_DIR that reads like a failure. SDL is
// sent to the drivers that show nothing, and keysynth says "no display"
// itself. Returns whether the user named one.
bool userVideoDriver() {
    if (hasValue("SDL_VIDEODRIVER")) return true;
#ifndef _WIN32
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool waylandReachable = hasValue("WAYLAND_DISPLAY") && (wayland[0] == '/' || hasValue("XDG_RUNTIME_DIR"));
    if (!hasValue("DISPLAY") && !waylandReachable) setenv("SDL_VIDEODRIVER", "offscreen,dummy", 1);
#endif
    return false;
}

// True when SDL fell back to a video driver that shows nothing, which it
// does without a word when there is no display.
bool invisibleDriver(bool userDriver) {
    char name[32];
    if (SDL_VideoDriverName(name, sizeof name) == nullptr) return true;
    return !userDriver && (std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0);
}

// Opens the window. Returns why there is none to see, or "" when there is.
std::string openWindow() {
    watchDisplay();  // from the first contact with the display
    const bool userDriver = userVideoDriver();
    SDL_Init(SDL_INIT_VIDEO);
    screen = SDL_SetVideoMode(WINDOW_WIDTH, WINDOW_HEIGHT, 0, SDL_ANYFORMAT);
    surfaceClear = clearScreen;
    // Without a window the program still plays; the renderer skips the clear.
    if (screen == nullptr) return "no window (" + printable(SDL_GetError()) + ")";
    if (invisibleDriver(userDriver)) return "no display";
    return "";
}

}  // namespace

int keysynthMain(int, char**) {
    osc1Select = 0;
    note = 58;
    catchBrokenPipe();
    // Registered before the audio system's own exit handler, so that it runs
    // after that one has stopped the stream: the audio thread's last lines
    // come out, even when Escape ends the program.
    std::atexit(stopAudioLineTeller);

    if (!selectOutput()) std::exit(1);
    // From here on Ctrl-C and SIGTERM must close the stream before leaving.
    catchStopSignals();

    const std::string noWindow = openWindow();
    clearConsole();
    // After the clear, so that it stays on the screen.
    if (!noWindow.empty()) tellOnStderr("keysynth: %s, playing from the console only\n", noWindow.c_str());
    std::printf("[aqzs edrftg yhujik olpm our] modifier les trucs \n");
    std::printf("[+-] change type OSC1 [7894] le type des LFO1234\n");
    std::printf("[wxcvbn,;] pour les notes (foireuxmaismarche)\n");

    createPatch();
    // The surface's pages are first written here rather than by the first
    // block's clear on the audio thread, where taking them in cost 8 ms:
    // more than a JACK period.
    clearScreen(screen);
    FSOUND_STREAM* stream = nullptr;
    {
        const StopSignalsHeld held;  // and by the audio threads started here
        stream = FSOUND_Stream_Create(renderStream, STREAM_BYTES, STREAM_MODE, MIX_RATE, &osc1);
        if (stream == nullptr) failStream();
        if (FSOUND_Stream_Play(0, stream) == -1) failStream();
        startAudioLineTeller();
    }

    InputWait input(windowWaitHandle(), windowNeedsPumping());
    int running = 1;
    while (running != 0) {
        pollWindow();
        if (stopRequested()) break;
        if (!consoleKeyWaiting()) {
            input.wait();
            continue;
        }
        const int key = consoleReadKey();
        if (key < 0) break;  // end of input: shut down as after '.'
        if (handleKey(static_cast<signed char>(key))) running = 0;
    }

    FSOUND_Stream_Close(stream);
    FSOUND_Close();
    stopAudioLineTeller();

    // After a hang-up the console is gone: an ordinary end, like end of input.
    const int status = stopExitStatus();
    if (status != 0) {
        consoleRestore();
        std::exit(status);
    }
    return 0;
}
