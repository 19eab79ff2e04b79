// Cost of the batched sine and pulse kernels per frame, in 256-frame
// batches of the oscillator's arguments, and how often a lane fell back.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "sines.h"
#include "sines_args.h"

namespace {

// Each timed iteration runs this many full batches, one after another, through the argument set.
constexpr int BATCHES = 64;

// Built once, on first use, from seed 1, so every kernel and every run times the same arguments.
const SineArgs& args() {
    static const SineArgs args = [] {
        SineArgs s;
        std::mt19937_64 rng(1);
        int frames = 0;
        // Four phase runs of an eighth each fill half the set, each starting pos at 0; the uniform
        // arguments fill the other half.
        for (const float f : {440.0f, 523.25f, 5000.0f, 3.0f}) {
            appendPhaseRun(s, f, 0.0f, BATCHES * SINE_BATCH_MAX / 8, rng);
            frames += BATCHES * SINE_BATCH_MAX / 8;
        }
        appendUniform(s, BATCHES * SINE_BATCH_MAX - frames, rng);
        return s;
    }();
    return args;
}

// The values Times returns are added up as the count of lanes that fell back, which gives
// fallback_rate per frame.
template <int (*Times)(const double*, const float*, float*, int) noexcept>
void run(benchmark::State& state, SineKernel kernel) {
    const SineArgs& in = args();
    alignas(64) static float out[SINE_BATCH_MAX];
    // Selects the kernel for the whole process and leaves it selected after the run.
    useSineKernel(kernel);
    long redone = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int b = 0; b < BATCHES; ++b) {
            const int at = b * SINE_BATCH_MAX;
            redone += Times(in.x.data() + at, in.a.data() + at, out, SINE_BATCH_MAX);
            benchmark::DoNotOptimize(out);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double frames = static_cast<double>(state.iterations()) * BATCHES * SINE_BATCH_MAX;
    state.counters["ns_per_frame"] = seconds / frames * 1e9;
    state.counters["fallback_rate"] = static_cast<double>(redone) / frames;
}

// Registered during static initialisation, only for the kernels this processor runs, each under
// both a sine and a pulse name.
[[maybe_unused]] const bool registered = [] {
    for (const SineKernel k : SINE_KERNELS) {
        if (!sineKernelRuns(k)) continue;
        const std::string name = sineKernelName(k);
        benchmark::RegisterBenchmark(("BM_Sine/" + name).c_str(), run<sineTimes>, k);
        benchmark::RegisterBenchmark(("BM_Pulse/" + name).c_str(), run<pulseTimes>, k);
    }
    return true;
}();

}  // namespace
