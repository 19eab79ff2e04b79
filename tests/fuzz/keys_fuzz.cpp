// Fuzz target: console keys on the patch. Each input is a session from the
// start state: every byte goes to handleKey (which prints the status
// display, here into /dev/null), and a short block is rendered after each.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "keys.h"
#include "patch.h"
#include "renderer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    osc1Select = lfo1Select = lfo2Select = lfo3Select = lfo4Select = 0;
    note = 58;
    createPatch();
    static unsigned char block[256];  // 64 frames
    for (std::size_t i = 0; i < size; ++i) {
        handleKey(static_cast<signed char>(data[i]));
        renderStream(nullptr, block, sizeof block, nullptr);
    }
    return 0;
}
