// Renders a key script offline with the program's own engine and key
// handling: the blocks a playing keysynth produces when each key lands just
// before the block given for it. The sound tests compare what a sound
// server played against it.
//   render_keys OUT.raw BLOCKS [KEY@BLOCK]...   (status displays on stdout)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "keys.h"
#include "patch.h"
#include "renderer.h"

namespace {

struct ScriptedKey {
    long block;
    char key;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: render_keys OUT.raw BLOCKS [KEY@BLOCK]...\n");
    std::exit(2);
}

long number(const char* text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < 0) usage();
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) usage();
    const long blocks = number(argv[2]);
    std::vector<ScriptedKey> keys;
    for (int i = 3; i < argc; ++i) {
        if (std::strlen(argv[i]) < 3 || argv[i][1] != '@') usage();
        keys.push_back({number(argv[i] + 2), argv[i][0]});
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }

    // The program's start state, as main sets it up.
    osc1Select = 0;
    note = 58;
    createPatch();
    static unsigned char block[STREAM_BYTES];
    for (long b = 0; b < blocks; ++b) {
        for (const ScriptedKey& k : keys)
            if (k.block == b) handleKey(static_cast<signed char>(k.key));
        renderStream(nullptr, block, STREAM_BYTES, nullptr);
        if (std::fwrite(block, 1, sizeof block, out) != sizeof block) {
            std::perror(argv[1]);
            return 1;
        }
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
