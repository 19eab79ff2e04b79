// What output 7 adds where the JACK graph runs at another rate: one
// 8192-frame stereo block at 44100 Hz through the resampler it uses, to
// 48000 Hz, pulled in 256-frame periods as JACK's process callback pulls it.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <vector>

#include "jack_output.h"

namespace {

constexpr long kBlockFrames = 8192;
constexpr long kPeriod = 256;
constexpr long kInputFrames = 512;

struct Source {
    std::vector<float> frames = std::vector<float>(2 * kInputFrames);
    long at = 0;
};

long feed(void* data, float** out) {
    auto& source = *static_cast<Source*>(data);
    for (long i = 0; i < kInputFrames; ++i, ++source.at) {
        const float x = static_cast<float>(std::sin(source.at * 0.0745));
        source.frames[2 * i] = source.frames[2 * i + 1] = x;
    }
    *out = source.frames.data();
    return kInputFrames;
}

void BM_ResampleBlockTo48k(benchmark::State& state) {
    Source source;
    int error = 0;
    SRC_STATE* resampler = src_callback_new(feed, JACK_RESAMPLER, 2, &error, &source);
    std::vector<float> period(2 * kPeriod);
    const double ratio = 48000.0 / 44100.0;
    const long periods = static_cast<long>(kBlockFrames * ratio) / kPeriod;
    for (auto _ : state) {
        for (long p = 0; p < periods; ++p)
            benchmark::DoNotOptimize(src_callback_read(resampler, ratio, kPeriod, period.data()));
    }
    src_delete(resampler);
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * periods * kPeriod / ratio,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ResampleBlockTo48k)->Unit(benchmark::kMicrosecond);

}  // namespace
