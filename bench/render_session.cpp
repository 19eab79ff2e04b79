// A whole process that renders a played note offline, for timing from
// outside: the start patch, the given keys typed before the first block,
// then SECONDS of blocks thrown away.
//   keysynth_render_session SECONDS frames|batches [KEYS]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keys.h"
#include "patch.h"
#include "renderer.h"

// No window here: with this in place of the library's surface clear, the
// process never loads the window system and starts in a few milliseconds.
void clearScreen(SDL_Surface*) {}

int main(int argc, char** argv) {
    const double seconds = argc > 2 ? std::atof(argv[1]) : -1.0;
    const bool frames = argc > 2 && std::strcmp(argv[2], "frames") == 0;
    if (seconds <= 0.0 || (!frames && std::strcmp(argv[2], "batches") != 0)) {
        std::fprintf(stderr, "usage: keysynth_render_session SECONDS frames|batches [KEYS]\n");
        return 2;
    }
    useRenderPath(frames ? RenderPath::Frames : RenderPath::Batches);
    std::FILE* const status = std::freopen("/dev/null", "w", stdout);
    if (!status) return 1;
    osc1Select = 0;
    note = 58;
    createPatch();
    for (const char* k = argc > 3 ? argv[3] : "w"; *k; ++k) handleKey(static_cast<signed char>(*k));

    static unsigned char block[STREAM_BYTES];
    const long blocks = static_cast<long>(seconds * MIX_RATE / (STREAM_BYTES / 4)) + 1;
    unsigned sum = 0;  // so that no block can be skipped
    for (long b = 0; b < blocks; ++b) {
        renderStream(nullptr, block, STREAM_BYTES, nullptr);
        sum += block[b % STREAM_BYTES];
    }
    std::fprintf(stderr, "%ld blocks, %u\n", blocks, sum);
    return 0;
}
