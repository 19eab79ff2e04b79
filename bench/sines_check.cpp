// Long check of the sine kernels: every kernel this processor runs against
// std::sin on N arguments (default 10^9), bit for bit; prints mismatches and
// how often each kernel fell back. Usage: keysynth_sines_check [N] [seed]
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "sines.h"
#include "sines_args.h"

namespace {

constexpr double THETA = 0.5235988100110569;  // where the pulse switches
// The loop below advances in whole chunks, so the count is rounded up: an N of 100000 checks two
// chunks, 131072 arguments.
constexpr int CHUNK = 1 << 16;

// The sine and the product are taken in double and rounded to float once; every kernel must match
// this value.
float sineRef(double x, float a) { return static_cast<float>(std::sin(x) * static_cast<double>(a)); }

// The sine is rounded to float before the comparison, so a sine that rounds to exactly 0.5 gives
// 0, not a.
float pulseRef(double x, float a) {
    const float s = static_cast<float>(std::sin(x));
    return s > 0.5f ? a : (s >= -0.5f ? 0.0f : -a);
}

float amplitude(std::mt19937_64& rng) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Three of the eight cases give the envelope's [0, 0.5); the others give zero, negatives, tiny
    // and huge exponents, and values up to 4.
    switch (rng() % 8) {
        case 0:
            return 0.0f;
        case 1:
            return -unit(rng);
        case 2:
            // Bit patterns 1 to 0x800000: the positive subnormal floats and the smallest normal
            // one.
            return std::bit_cast<float>(static_cast<std::uint32_t>(rng() % 0x800000u) + 1u);
        case 3:
            return std::ldexp(unit(rng) + 0.5f, static_cast<int>(rng() % 250) - 125);
        case 4:
            return 4.0f * unit(rng);
        default:
            return 0.5f * unit(rng);
    }
}

// x a few ulps from k pi + off for a random k within the fast range and a bit
// beyond: tiny sines after a long reduction, and the pulse's switch points.
void appendHard(SineArgs& args, int frames, std::mt19937_64& rng) {
    const long double pi = 3.14159265358979323846264338327950288L;
    const double offs[] = {0.0, THETA, -THETA, M_PI / 6, -M_PI / 6};
    for (int i = 0; i < frames; ++i) {
        // k is at most 339999 in magnitude, of either sign; the sum is formed in long double and
        // rounded to double.
        const auto k = static_cast<long double>(rng() % 340000) * ((rng() & 1) ? 1 : -1);
        double x = static_cast<double>(k * pi + offs[rng() % 5] * ((rng() & 1) ? 1 : -1));
        // Moves x by s ulps, with s from -8 to 8, one step per turn; an s of 0 leaves x as it is.
        for (int s = static_cast<int>(rng() % 17) - 8; s != 0; s += s > 0 ? -1 : 1)
            x = std::nextafter(x, s > 0 ? INFINITY : -INFINITY);
        args.x.push_back(x);
        args.a.push_back(amplitude(rng));
    }
}

void fill(SineArgs& args, std::mt19937_64& rng) {
    args.x.clear(), args.a.clear();
    std::uniform_real_distribution<float> p0(0.0f, 10.0f), logF(-2.3f, 9.9f);
    // Phase runs of 256 to 4096 frames, cut to fit, fill the first half at pitches from exp(-2.3)
    // to exp(9.9), about 0.1 to 19930.
    while (args.x.size() < CHUNK / 2) {
        const int run = std::min(256 + static_cast<int>(rng() % 3841), CHUNK / 2 - static_cast<int>(args.x.size()));
        appendPhaseRun(args, std::exp(logF(rng)), p0(rng), run, rng);
    }
    appendUniform(args, CHUNK * 7 / 8 - static_cast<int>(args.x.size()), rng);
    // Every third amplitude of the uniform part is replaced by one of amplitude's kinds, negatives
    // and subnormals among them.
    for (std::size_t i = CHUNK / 2; i < args.a.size(); i += 3) args.a[i] = amplitude(rng);
    appendHard(args, CHUNK - static_cast<int>(args.x.size()), rng);
}

// The last eighth of a chunk is the hard part; fallbacks are counted apart.
constexpr int HARD = CHUNK * 7 / 8;

// Index 0 counts the sine and index 1 the pulse; the fallbacks are split by the part of the chunk
// their batch starts in.
struct Tally {
    SineKernel kernel;
    long long bad[2] = {}, redone[2] = {}, redoneHard[2] = {};
};

}  // namespace

int main(int argc, char** argv) {
    const long long total = argc > 1 ? std::atoll(argv[1]) : 1000000000LL;
    std::mt19937_64 rng(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
    std::vector<Tally> tallies;
    // When this processor runs none of the kernels, nothing is compared and the exit status is 0.
    for (const SineKernel k : {SineKernel::Sse2, SineKernel::Avx2, SineKernel::Avx512})
        if (sineKernelRuns(k)) tallies.push_back({k});

    SineArgs args;
    std::vector<float> sineWant(CHUNK), pulseWant(CHUNK), got(CHUNK);
    long long done = 0;
    for (; done < total; done += CHUNK) {
        fill(args, rng);
        for (int i = 0; i < CHUNK; ++i) {
            sineWant[i] = sineRef(args.x[i], args.a[i]);
            pulseWant[i] = pulseRef(args.x[i], args.a[i]);
        }
        for (Tally& t : tallies) {
            useSineKernel(t.kernel);
            for (int fn = 0; fn < 2; ++fn) {
                const auto& want = fn == 0 ? sineWant : pulseWant;
                // Batches that start before HARD add to the ordinary count, the rest to the hard
                // one.
                for (int b = 0; b < CHUNK; b += SINE_BATCH_MAX)
                    (b < HARD ? t.redone : t.redoneHard)[fn] += (fn == 0 ? sineTimes : pulseTimes)(
                        args.x.data() + b, args.a.data() + b, got.data() + b, SINE_BATCH_MAX);
                for (int i = 0; i < CHUNK; ++i) {
                    // Compared as bits, so a +0 against a -0 counts as a mismatch.
                    if (std::bit_cast<std::uint32_t>(got[i]) == std::bit_cast<std::uint32_t>(want[i])) continue;
                    // Every mismatch is counted; only the first ten per kernel and function are
                    // printed.
                    if (++t.bad[fn] <= 10)
                        std::printf("MISMATCH %s %s x=%a a=%a got %a want %a\n", sineKernelName(t.kernel),
                                    fn == 0 ? "sine" : "pulse", args.x[i], static_cast<double>(args.a[i]),
                                    static_cast<double>(got[i]), static_cast<double>(want[i]));
                }
            }
        }
    }
    // The shares come from the fixed 7/8 split of every chunk, the same split the fallbacks were
    // counted by.
    const double ordinary = static_cast<double>(done) * HARD / CHUNK, hard = static_cast<double>(done) - ordinary;
    std::printf(
        "%lld arguments per kernel: 7/8 ordinary (phase runs, uniform), 1/8 hard (near k pi, the pulse's "
        "switch points, past the fast range)\n",
        done);
    bool clean = true;
    for (const Tally& t : tallies) {
        for (int fn = 0; fn < 2; ++fn)
            std::printf("%-7s %-5s %lld mismatches, fallback %.3g ordinary, %.3g hard\n", sineKernelName(t.kernel),
                        fn == 0 ? "sine" : "pulse", t.bad[fn], static_cast<double>(t.redone[fn]) / ordinary,
                        static_cast<double>(t.redoneHard[fn]) / hard);
        clean = clean && t.bad[0] == 0 && t.bad[1] == 0;
    }
    return clean ? 0 : 1;
}
