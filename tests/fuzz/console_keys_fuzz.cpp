// Fuzz target: the console's escape-sequence decoder. Any bytes, cut at any
// point: every key value is a byte value, no decode reads past what it was
// given, and the same bytes give the same keys whole or cut in two.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "console_keys.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Decodes bytes[0..n) as the console does: complete keys while more may come,
// then, once no more come, the rest with `ended`.
void decode(const unsigned char* bytes, int n, bool ended, std::vector<int>& out, int& pos) {
    while (pos < n) {
        const KeyDecode k = decodeKey(bytes + pos, n - pos, ended);
        check(k.used >= 0 && k.used <= n - pos && k.count >= 0 && k.count <= 2);
        if (k.used == 0) {
            check(!ended);
            return;
        }
        for (int i = 0; i < k.count; ++i) {
            check(k.values[i] >= 0 && k.values[i] <= 255);
            out.push_back(k.values[i]);
        }
        pos += k.used;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 4096) return 0;
    // The first byte says where the bytes are cut; the rest are the input.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data + 1);
    const int n = static_cast<int>(size - 1);
    const int cut = n == 0 ? 0 : data[0] % (n + 1);

    std::vector<int> whole;
    int pos = 0;
    decode(bytes, n, false, whole, pos);
    decode(bytes, n, true, whole, pos);

    // Cut: the first part as far as it decodes, then the rest arrives in time.
    std::vector<int> cutKeys;
    pos = 0;
    decode(bytes, cut, false, cutKeys, pos);
    decode(bytes, n, false, cutKeys, pos);
    decode(bytes, n, true, cutKeys, pos);
    check(cutKeys == whole);
    return 0;
}
