// A whole process that renders a played note offline, for timing from
// outside: the start patch, the given keys typed before the first block,
// then SECONDS of blocks thrown away, rendered one frame after another by
// the definition the tests hold the renderer to, or by the renderer.
//   keysynth_render_session SECONDS frames|batches [KEYS]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame_renderer.h"
#include "keys.h"
#include "patch.h"
#include "renderer.h"

int main(int argc, char** argv) {
    const double seconds = argc > 2 ? std::atof(argv[1]) : -1.0;
    const bool frames = argc > 2 && std::strcmp(argv[2], "frames") == 0;
    if (seconds <= 0.0 || (!frames && std::strcmp(argv[2], "batches") != 0)) {
        std::fprintf(stderr, "usage: keysynth_render_session SECONDS frames|batches [KEYS]\n");
        return 2;
    }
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
        if (frames)
            renderFramesOneByOne(block, STREAM_BYTES / 4);
        else
            renderStream(nullptr, block, STREAM_BYTES, nullptr);
        sum += block[b % STREAM_BYTES];
    }
    std::fprintf(stderr, "%ld blocks, %u\n", blocks, sum);
    return 0;
}
