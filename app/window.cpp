// Window events on the main thread.
#include "window.h"

#include <SDL.h>

#include <cstdlib>

#include "patch.h"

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
