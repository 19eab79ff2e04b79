/*
 * Holds renderStream to its contract: how many bytes each block length writes, which waves sound
 * before a trigger, when a note change is heard, which LFO routes bend osc1, and one surface clear
 * per call. The main check replays sessions of timed edits through RefPatch, an unoptimised patch
 * written straight from the formulas. It does the same through each engine: one frame at a time,
 * the renderer with every usable sine kernel, and the two alternating. Each replay runs on a fresh
 * thread, so the spike generator starts in step with ReferenceRandom. A last test makes an edit
 * from another thread mid-block and accepts only a clean switch at a single frame.
 */
#include "renderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "accurate_math.h"
#include "console_lines.h"
#include "frame_renderer.h"
#include "fresh_thread.h"
#include "numeric.h"
#include "patch.h"
#include "sines.h"
#include "spikes.h"

namespace {

using Block = std::vector<unsigned char>;

// A frame is 4 bytes: left then right, each a little-endian 16-bit sample, and the two must be
// equal.
std::int16_t frameAt(const Block& b, int frame) {
    const int at = frame * 4;
    const auto left = static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
    const auto right = static_cast<std::int16_t>(b[at + 2] | (b[at + 3] << 8));
    EXPECT_EQ(left, right) << "frame " << frame;
    return left;
}

class RendererTest : public testing::Test {
protected:
    // Each test starts from the start patch at note 58 with no surface, and its console output is
    // captured.
    void SetUp() override {
        createPatch();
        note = 58;
        screen = nullptr;
        testing::internal::CaptureStdout();
    }
    void TearDown() override {
        // The envelope's lines the renders handed over go into this test's
        // capture, not the next test's. The failures were printed into it too.
        sayAudioLines();
        const std::string out = testing::internal::GetCapturedStdout();
        // The captured output reaches stderr only when the test has failed.
        if (HasFailure()) std::fputs(out.c_str(), stderr);
    }

    Block render(int length, unsigned char fill = 0xAB) {
        // A length of zero or less still gets a 16-byte buffer, so the check that nothing is
        // written has bytes to look at. The 0xAB fill marks bytes left untouched.
        Block b(length > 0 ? length : 16, fill);
        // Every length these tests use must make renderStream return 1.
        EXPECT_EQ(renderStream(nullptr, b.data(), length, nullptr), 1);
        return b;
    }
};

// RefPatch computes pitch as 8.1757989 * 2^((note + 11) / 12) in float, so note 58 gives 440 Hz
// and every 12 notes double it. Note 1489 gives 2^125 times about 8.18, which is past the float
// range and so infinite. Note 1488 stays just below that range.
TEST(Pitch, NoteTable) {
    const struct {
        int note;
        const char* printed;
    } table[] = {
        {-11, "8.175799"},  {0, "15.433853"},   {46, "220.000000"}, {58, "440.000000"}, {59, "466.163757"},
        {60, "493.883301"}, {61, "523.251160"}, {70, "880.000000"}, {72, "987.766602"}, {82, "1760.000000"},
    };
    for (const auto& row : table) {
        char text[32];
        std::snprintf(text, sizeof text, "%f", static_cast<double>(notePitch(row.note)));
        EXPECT_STREQ(text, row.printed) << "note " << row.note;
    }
    EXPECT_TRUE(std::isinf(notePitch(1489)));
    EXPECT_FALSE(std::isinf(notePitch(1488)));
}

// Conversion truncates toward zero and keeps the low 16 bits. So 40000 becomes 40000 - 65536 =
// -25536, and 3.0e9 leaves 24064 after 45,776 wraps of 65536. 1e30, the infinities and NaN all
// give 0.
TEST(Sample, ConversionWrapsWithoutClipping) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float s;
        std::int16_t sample;
    } cases[] = {
        {40000.0f, -25536}, {-40000.0f, 25536}, {32768.5f, -32768},    {-2.9f, -2},  {65536.7f, 0},
        {32767.9f, 32767},  {3.0e9f, 24064},    {-3.0e9f, -24064},     {1.0e30f, 0}, {inf, 0},
        {-inf, 0},          {std::nanf(""), 0}, {2147483520.0f, -128},  // largest float below 2^31
    };
    for (const auto& c : cases) EXPECT_EQ(sampleFromFloat(c.s), c.sample) << c.s;
}

TEST(SpikeHit, AgreesWithTheRemainderForEveryDraw) {
    // Each divisor, including 0, ±1 and the int32 extremes, must agree with d != 0 && r % d == 1
    // on every draw from 0 to 32767.
    const std::int32_t divisors[] = {1,     -1,     2,     -2,     3,       -438,      438,       562,          0,
                                     32767, -32767, 32768, -32769, 1000003, INT32_MAX, INT32_MIN, INT32_MIN + 1};
    for (std::int32_t d : divisors) {
        SpikeHit hit;
        hit.use(d);
        for (std::int32_t r = 0; r <= 32767; ++r)
            if (hit(r) != (d != 0 && r % d == 1)) FAIL() << r << " % " << d;
    }
}

TEST_F(RendererTest, BlockLengths) {
    const struct {
        int length;
        int framesWritten;
    } cases[] = {{STREAM_BYTES, 8192}, {0, 0}, {10, 2}, {3, 0}, {-4, 0}, {-32768, 0}};
    for (const auto& c : cases) {
        const Block b = render(c.length);
        const std::size_t written = static_cast<std::size_t>(c.framesWritten) * 4;
        for (std::size_t i = 0; i < b.size(); ++i)
            ASSERT_EQ(b[i], i < written ? 0 : 0xAB) << "length " << c.length << " byte " << i;
    }
}

TEST_F(RendererTest, SilentBeforeTheTriggerButForTheCentredRamp) {
    // Before a trigger the envelope level is 0, and it becomes osc1's amplitude. Every wave is
    // therefore 0 except the centred ramp, whose unscaled -0.5 times 10000 gives -5000.
    for (int wave : {WAVE_SINE, WAVE_RAMP, WAVE_RAMP_CENTRED, WAVE_PULSE, WAVE_SPIKES}) {
        createPatch();
        osc1.type = wave;
        const Block b = render(4096);
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(frameAt(b, i), wave == WAVE_RAMP_CENTRED ? -5000 : 0) << "wave " << wave << " frame " << i;
        EXPECT_EQ(osc1.aAmpl, 0.0f);
    }
}

TEST_F(RendererTest, NoteChangeIsHeardFromTheSecondFrame) {
    // Each render(4) is one frame. The frame copies freq into aFreq before it writes the new
    // note's pitch into freq, so note 61 reaches aFreq only in the frame after.
    render(4);
    EXPECT_EQ(osc1.aFreq, 440.0f);
    note = 61;
    render(4);
    EXPECT_EQ(osc1.aFreq, 440.0f);
    EXPECT_EQ(osc1.freq, notePitch(61));
    render(4);
    EXPECT_EQ(osc1.aFreq, notePitch(61));
}

TEST_F(RendererTest, RoutesNeedBothAmplitudeAndFrequency) {
    // A route bends osc1 only when its LFO's amplitude and frequency are both non-zero and not
    // NaN. lfo1 has no route into osc1 at all.
    env.trigger();
    const Block plain = render(STREAM_BYTES);
    struct Route {
        Oscillator* lfo;
        float ampl, freq;
        bool changes;
    } routes[] = {
        {&lfo2, 1.0f, 0.0f, false},          {&lfo2, 0.0f, 5.0f, false}, {&lfo2, 1.0f, 5.0f, true},
        {&lfo3, 1.0f, 5.0f, true},           {&lfo4, 1.0f, 5.0f, true},  {&lfo1, 1.0f, 5.0f, false},
        {&lfo2, std::nanf(""), 5.0f, false},
    };
    for (const auto& r : routes) {
        createPatch();
        env.trigger();
        r.lfo->ampl = r.ampl;
        r.lfo->freq = r.freq;
        EXPECT_EQ(render(STREAM_BYTES) != plain, r.changes) << (r.lfo == &lfo1   ? 1
                                                                : r.lfo == &lfo2 ? 2
                                                                : r.lfo == &lfo3 ? 3
                                                                                 : 4)
                                                            << " " << r.ampl << " " << r.freq;
    }
}

TEST_F(RendererTest, ClearsTheSurfaceOnceABlockEvenAnEmptyOne) {
    // The counters are static so the hook's lambda can reach them without capturing anything.
    static char window;  // stands for a surface; never dereferenced
    static SDL_Surface* clearedLast;
    static int clears;
    clearedLast = nullptr;
    clears = 0;
    screen = reinterpret_cast<SDL_Surface*>(&window);
    surfaceClear = [](SDL_Surface* s) {
        clearedLast = s;
        ++clears;
    };
    // Even a zero-length call clears the surface, so two calls give two clears.
    render(0);
    render(STREAM_BYTES);
    surfaceClear = nullptr;
    screen = nullptr;
    EXPECT_EQ(clears, 2);
    EXPECT_EQ(clearedLast, reinterpret_cast<SDL_Surface*>(&window));
}

// The frames follow the formulas to the bit: an unoptimised renderer,
// written from them directly, must give the same bytes for whole sessions.
struct RefOsc {
    // Every step rounds its result to float, as the formulas require of the engine.
    float value = 0, pos = 0, phase = 1, ampl, freq, aPhase = 1, aAmpl, aFreq;
    int type;
    RefOsc(float a, float fr, int t) : ampl(a), freq(fr), aAmpl(a), aFreq(fr), type(t) {}

    void tick(ReferenceRandom& rng) {
        // pos advances in double and is rounded to float. It is then wrapped, and only after that
        // checked for being finite.
        pos = static_cast<float>(pos + aFreq / 44100.0);
        if (pos > 10.0f) pos = static_cast<float>(pos - 10.0);
        if (!std::isfinite(pos)) pos = 0.0f;
        const double arg = (static_cast<double>(pos) + aPhase) * 6.2831853;
        // Each code from 1 to 5 sets value, and any other code leaves it as it was.
        if (type == 1) value = static_cast<float>(engineSin(arg) * aAmpl);
        if (type == 2) value = static_cast<float>(static_cast<double>(pos) * aAmpl);
        if (type == 3) value = static_cast<float>(static_cast<double>(pos) * aAmpl - 0.5);
        if (type == 4) {
            const float s = static_cast<float>(engineSin(arg));
            // The sine is rounded to float before it is compared with ±0.5, and exactly ±0.5 gives
            // the middle level, 0.
            value = s > 0.5f ? aAmpl : s >= -0.5f ? 0.0f : -aAmpl;
        }
        if (type == 5) {
            // Zero or NaN amplitude gives 0 without drawing.
            if (aAmpl == 0.0f || aAmpl != aAmpl) {
                value = 0.0f;
                return;
            }
            float v = 0.0f;
            const int r = rng.next();
            // For example, aFreq 440 gives d = 2, and 0 Hz gives d = -438.
            const int d = truncToInt32(aFreq - 439.0) + 1;
            if (d != 0 && r % d == 1) {
                const int r2 = rng.next();
                // At amplitude 1, m is 211.
                const int m = truncToInt32(aAmpl * 100.0) + 111;
                v = static_cast<float>(r2 % m);
            }
            // At amplitude 0.5 a miss gives (0 - 25) / 100 = -0.25.
            value = static_cast<float>((v - 50.0 * aAmpl) / 100.0);
        }
    }
};

struct RefEnv {
    float elapsed = 0, level = 0;
    int segment = 0, active = 0;
    // Trigger keeps the level, so a retrigger is heard from its first tick.
    void trigger() { segment = 0, active = 1, elapsed = 0; }
    // Release zeroes the level but leaves active set, so the released segment still ticks.
    void release() { segment = 3, elapsed = 0, level = 0; }
    void tick() {
        if (active != 1) return;
        // The attack lasts 100 * 1000 ticks and the decay 1000 * 1000.
        const double dur[2] = {100, 1000}, target[2] = {1, 0};
        if (segment < 3) {
            elapsed = static_cast<float>(elapsed + 1.0);
            // The comparison is strict, so the 100,000th attack tick takes the target instead of
            // the ramp.
            if (dur[segment] * 1000.0 > elapsed) {
                const float p = static_cast<float>(target[0] * elapsed);
                level = static_cast<float>(segment == 0 ? p / (dur[0] * 1000.0) : target[0] - p / (dur[1] * 1000.0));
            } else {
                level = static_cast<float>(target[segment]);
                elapsed = 0;
                // The segment flips from attack to decay, or from decay back to attack, and only
                // the end of a decay goes inactive at level 0. The released segment, 3, skips all
                // of this.
                segment = segment == 0 ? 1 : 0;
                if (segment == 0) level = 0, active = 0;
            }
        }
        // Every active tick halves the level, released or not.
        level = static_cast<float>(level / 2.0);
    }
};

struct RefPatch {
    // osc1 starts with code 4 at 440 Hz and amplitude 1, and each LFO starts at amplitude 1, 0 Hz
    // and code 1. lfo[0] is unused, so the indexes match lfo1 to lfo4.
    RefOsc osc1{1, 440, 4}, lfo[5]{{1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}};  // lfo[1..4]
    RefEnv env;
    int note = 58;
    ReferenceRandom rng;

    std::int16_t frame() {
        float o[5];
        // The LFOs tick in the order 4, 3, 2, 1, as the renderer's frame does. The order matters
        // because spike LFOs and osc1 share one generator.
        for (int k : {4, 3, 2, 1}) {
            RefOsc& l = lfo[k];
            l.aFreq = l.freq, l.aPhase = l.phase, l.aAmpl = l.ampl;
            l.tick(rng);
            o[k] = l.value;
        }
        osc1.aFreq = osc1.freq, osc1.aPhase = osc1.phase;
        // The old freq has already been applied, so a note change is heard one frame later.
        osc1.freq = static_cast<float>(8.1757989 * enginePow2((note + 11) / 12.0));
        auto on = [](const RefOsc& l) {
            return l.aAmpl == l.aAmpl && l.aAmpl != 0 && l.aFreq == l.aFreq && l.aFreq != 0;
        };
        // Each route multiplies the applied value by (1 + the LFO's output) in double and rounds
        // the result. lfo2 and lfo4 both bend aFreq, in that order.
        if (on(lfo[2])) osc1.aFreq = static_cast<float>(osc1.aFreq + static_cast<double>(o[2]) * osc1.aFreq);
        if (on(lfo[3])) osc1.aPhase = static_cast<float>(osc1.aPhase + static_cast<double>(o[3]) * osc1.aPhase);
        if (on(lfo[4])) osc1.aFreq = static_cast<float>(osc1.aFreq + static_cast<double>(o[4]) * osc1.aFreq);
        env.tick();
        // osc1's amplitude is the envelope level after its tick.
        osc1.aAmpl = env.level;
        osc1.tick(rng);
        const float t = static_cast<float>(osc1.value * 10000.0);
        // The sample is t * (1 + level) with t = value * 10000, so at level 0.5 a value of 1 gives
        // 15000.
        const float s = static_cast<float>(static_cast<double>(t) * env.level + t);
        return sampleFromFloat(s);
    }
};

// One edit applied to both patches before a given frame.
struct Edit {
    // The edit applies before the first block that starts at or after this frame.
    int frame;
    std::function<void(RefPatch&)> ref;
    std::function<void()> engine;
};

Edit setNote(int frame, int n) {
    return {frame, [n](RefPatch& p) { p.note = n; }, [n] { note = n; }};
}
Edit trigger(int frame) {
    return {frame, [](RefPatch& p) { p.env.trigger(); }, [] { env.trigger(); }};
}
Edit release(int frame) {
    return {frame, [](RefPatch& p) { p.env.release(); }, [] { env.release(); }};
}
Edit setPhase(int frame, int which, float phase) {
    // Index 0 is osc1 and 1 to 4 are the LFOs in both patches. [=] copies the array into the
    // lambda, so its pointers outlive this call.
    Oscillator* eng[] = {&osc1, &lfo1, &lfo2, &lfo3, &lfo4};
    return {frame, [=](RefPatch& p) { (which == 0 ? p.osc1 : p.lfo[which]).phase = phase; },
            [=] { eng[which]->phase = phase; }};
}
Edit setOsc(int frame, int which, float ampl, float freq, int type) {
    Oscillator* eng[] = {&osc1, &lfo1, &lfo2, &lfo3, &lfo4};
    return {frame,
            [=](RefPatch& p) {
                RefOsc& o = which == 0 ? p.osc1 : p.lfo[which];
                o.ampl = ampl, o.freq = freq, o.type = type;
            },
            [=] {
                eng[which]->ampl = ampl;
                eng[which]->freq = freq;
                eng[which]->type = type;
            }};
}

// What is held to the formulas: the definition, one frame after another;
// the renderer with each sine kernel this processor runs; and the two
// alternating from block to block, each taking over the other's state.
struct Engine {
    std::string name;
    bool oneByOne;
    SineKernel kernel;
    bool alternate = false;

    void render(unsigned char* out, int bytes, int block = 0) const {
        // Alternating renders odd blocks one frame at a time and even ones through renderStream.
        // Each must therefore carry on from the state the other left.
        if (oneByOne || (alternate && block % 2 != 0))
            renderFramesOneByOne(out, bytes >> 2);
        else
            renderStream(nullptr, out, bytes, nullptr);
    }
};

std::vector<Engine> engines() {
    // The one-by-one engine comes first. useSineKernel selects a kernel and returns whether it
    // could, so only usable kernels are added. The alternating engine takes whichever kernel is
    // current after the loop.
    std::vector<Engine> all{{"one by one", true, SineKernel::Scalar}};
    for (SineKernel k : SINE_KERNELS)
        if (useSineKernel(k)) all.push_back({std::string("renderer/") + sineKernelName(k), false, k});
    all.push_back({"alternating", false, sineKernel(), true});
    return all;
}

// Puts back the kernel that the program would choose.
struct EngineChoice {
    // The kernel current at construction is put back on destruction, so later tests run with it.
    SineKernel kernel = sineKernel();
    ~EngineChoice() { useSineKernel(kernel); }
};

// Renders `frames` frames in blocks of `blockFrames`, edits landing between
// blocks, with every engine.
void expectSameAsReference(const std::vector<Edit>& edits, int frames, int blockFrames) {
    const EngineChoice restore;
    for (const Engine& engine : engines()) {
        useSineKernel(engine.kernel);
        // A fresh thread per engine makes the renderer's generator and ref's ReferenceRandom start
        // together.
        const auto mismatch = onFreshThread([&]() -> std::string {
            createPatch();
            note = 58;
            RefPatch ref;
            std::size_t next = 0;
            Block b(static_cast<std::size_t>(blockFrames) * 4);
            for (int at = 0, block = 0; at < frames; at += blockFrames, ++block) {
                // Edits land at block starts. With blocks of 256, an edit at frame 3000 takes
                // effect in both patches from frame 3072, the first block start at or past it.
                for (; next < edits.size() && edits[next].frame <= at; ++next) {
                    edits[next].ref(ref);
                    edits[next].engine();
                }
                engine.render(b.data(), static_cast<int>(b.size()), block);
                for (int i = 0; i < blockFrames; ++i) {
                    // Only the left channel is compared, and the first mismatching frame is
                    // returned with both values.
                    const std::int16_t want = ref.frame();
                    const auto got = static_cast<std::int16_t>(b[i * 4] | (b[i * 4 + 1] << 8));
                    if (got != want)
                        return "frame " + std::to_string(at + i) + ": " + std::to_string(got) +
                               " != " + std::to_string(want);
                }
            }
            return "";
        });
        EXPECT_EQ(mismatch, "") << engine.name << ", blocks of " << blockFrames;
    }
}

TEST_F(RendererTest, StartPatchMatchesTheFormulas) {
    // Note -20 gives a low pitch and note 1489 an infinite one before note 58 returns. The
    // retrigger at 30,000 restarts the attack.
    expectSameAsReference({trigger(0), setNote(8192, 61), setNote(20000, 72), trigger(30000), setNote(40000, -20),
                           setNote(50000, 1489), setNote(52000, 58)},
                          140000, 1000);  // past the end of the second attack
}

// Four sine LFOs are routed into osc1, and then osc1 itself is switched at 0 Hz to sine, ramp and
// centred ramp.
TEST_F(RendererTest, RoutedSineLfosMatchTheFormulas) {
    expectSameAsReference(
        {trigger(0), setOsc(0, 2, 0.3f, 5.0f, 1), setOsc(0, 3, 0.5f, 3.0f, 1), setOsc(0, 4, 0.2f, 7.0f, 1),
         setOsc(0, 1, 1.0f, 2.0f, 1), setNote(30000, 70), setOsc(40000, 0, 1.0f, 0.0f, WAVE_SINE),
         setOsc(50000, 0, 1.0f, 0.0f, WAVE_RAMP), setOsc(60000, 0, 1.0f, 0.0f, WAVE_RAMP_CENTRED)},
        70000, 8192);
}

// Every oscillator spikes, so each frame's draws from the shared generator must come in the
// reference's order.
TEST_F(RendererTest, SpikesMatchTheFormulas) {
    expectSameAsReference({trigger(0), setOsc(0, 0, 1.0f, 0.0f, WAVE_SPIKES), setOsc(0, 1, 1.0f, 2.0f, WAVE_SPIKES),
                           setOsc(0, 2, 0.5f, 3.0f, WAVE_SPIKES), setOsc(0, 3, 0.7f, 1.0f, WAVE_SPIKES),
                           setOsc(0, 4, 0.1f, 500.0f, WAVE_SPIKES), setNote(20000, 60), setNote(30000, 120)},
                          50000, 4096);
}

TEST_F(RendererTest, EveryWaveformAndEditMatchesTheFormulas) {
    // Chunks end at block ends, at edits and at the frame after a note
    // change; the block lengths put those around every chunk length.
    const std::vector<Edit> session{
        trigger(0),
        setOsc(0, 2, 0.3f, 5.0f, WAVE_PULSE),
        setOsc(0, 3, 0.5f, 3.0f, WAVE_SINE),
        setOsc(0, 4, 0.2f, 7.0f, WAVE_RAMP),
        setOsc(0, 0, 1.0f, 0.0f, WAVE_SINE),
        setOsc(3000, 1, 1.0f, 2.0f, WAVE_SPIKES),
        setOsc(5000, 0, 1.0f, 0.0f, WAVE_SPIKES),  // drawing after lfo1, its frequency routed
        setNote(6000, 1489),                       // an infinite pitch under the routes: pos restarts every frame
        setNote(6500, 58),
        setOsc(7000, 2, 0.3f, 5.0f, WAVE_SPIKES),  // a routed LFO that draws
        setOsc(8000, 4, 0.2f, 7.0f, WAVE_RAMP_CENTRED),
        release(9000),
        setOsc(10000, 0, 1.0f, 0.0f, 6),  // unknown codes keep the last value
        trigger(11000),
        setOsc(11500, 3, std::nanf(""), 3.0f, WAVE_SPIKES),  // NaN: silent, routes nothing
        setOsc(12000, 0, 1.0f, 0.0f, WAVE_PULSE),
        setOsc(12000, 1, 0.0f, 2.0f, 0),
        setPhase(13000, 0, 0.0f),
        setPhase(13500, 2, 2.5f),
        setNote(14000, -2147483647),  // pitch 0: osc1 stands still
        setNote(14500, 1489),
        setNote(15000, 60),
        setOsc(16000, 2, 1.0f, 0.0f, WAVE_SINE),
        setOsc(16000, 3, 1.0f, 0.0f, WAVE_SINE),
        setOsc(16000, 4, 1.0f, 0.0f, WAVE_SINE),
    };
    // Each block length replays the whole session from the start patch, with edits landing at that
    // length's block starts.
    for (int blockFrames : {1, 3, 255, 256, 257, 1000}) expectSameAsReference(session, 18000, blockFrames);
}

// Samples beyond the int32 range take the conversion's slow path in the
// renderer: a ramp far below zero under a rising envelope crosses into it
// mid-block.
TEST_F(RendererTest, SamplesBeyondTheInt32RangeMatchFrameByFrame) {
    const EngineChoice restore;
    // osc1 is a ramp starting at pos -4e6. pos rises by under 0.01 a frame, so the ramp stays far
    // below zero while the rising envelope scales it up. After 16,384 attack ticks the level is
    // about 0.082, giving a sample near -4e10 * 0.082 * 1.082, about -3.5e9.
    const auto renderFrom = [&](bool oneByOne) {
        createPatch();
        osc1.type = WAVE_RAMP;
        osc1.pos = -4.0e6f;
        env.trigger();
        // The renderer takes all 16,384 frames in one call.
        if (!oneByOne) return render(16384 * 4);
        Block b(16384 * 4);
        renderFramesOneByOne(b.data(), 16384);
        return b;
    };
    const Block frames = renderFrom(true);
    // Unless the last frame's magnitude passes 2^31, the comparison below never reaches the slow
    // path.
    ASSERT_GT(std::fabs(static_cast<double>(osc1.value) * SAMPLE_SCALE * (1.0 + env.level)), 2147483648.0)
        << "the last frame should be beyond the int32 range";
    for (SineKernel k : SINE_KERNELS) {
        if (!useSineKernel(k)) continue;
        // Each usable kernel must give the same bytes as rendering one frame at a time.
        EXPECT_EQ(renderFrom(false), frames) << sineKernelName(k);
    }
}

// A key pressed while a block renders: the renderer takes the edit at one
// frame, whichever that is, and every frame either side is exact.
TEST_F(RendererTest, AnEditDuringABlockTakesEffectAtOneFrame) {
    const EngineChoice restore;
    // All 2^19 frames go out in a single render call.
    constexpr int FRAMES = 1 << 19;
    Block b(FRAMES * 4);
    for (const Engine& engine : engines()) {
        useSineKernel(engine.kernel);
        const auto result = onFreshThread([&]() -> std::string {
            createPatch();
            note = 58;
            osc1.type = WAVE_RAMP;
            env.trigger();
            // ready tells the main thread the editor is running, and rendering tells the editor
            // the render is about to start. Its 500 µs wait is therefore counted from then.
            std::atomic<bool> ready{false}, rendering{false};
            std::thread editor([&] {
                ready = true;
                while (!rendering.load()) std::this_thread::yield();
                // Most likely mid-block; where it lands does not matter.
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
                while (std::chrono::steady_clock::now() < until) {
                }
                osc1.type = WAVE_RAMP_CENTRED;  // as a key would: the fields, then the count
                patchEdited();
            });
            while (!ready.load()) std::this_thread::yield();
            rendering = true;
            engine.render(b.data(), static_cast<int>(b.size()));
            editor.join();

            // The reference replays from the start without knowing where the edit landed.
            RefPatch ref;
            ref.osc1.type = WAVE_RAMP;
            ref.env.trigger();
            int editedAt = -1;
            for (int i = 0; i < FRAMES; ++i) {
                const auto got = static_cast<std::int16_t>(b[i * 4] | (b[i * 4 + 1] << 8));
                // Copying RefPatch copies its generator too, so the frame can be recomputed from
                // the same state.
                const RefPatch before = ref;
                std::int16_t want = ref.frame();
                // The first frame that differs is taken as the edit's frame and recomputed with
                // the centred ramp. Every later frame must then match the edited reference.
                if (got != want && editedAt < 0) {  // the ramp is lowered from here on
                    ref = before;
                    ref.osc1.type = WAVE_RAMP_CENTRED;
                    editedAt = i;
                    want = ref.frame();
                }
                if (got != want)
                    return "frame " + std::to_string(i) + ": " + std::to_string(got) + " != " + std::to_string(want);
            }
            // Prints the frame where the edit was taken, and -1 means every frame matched the
            // unedited ramp.
            std::fprintf(stderr, "%s: edit taken at frame %d of %d\n", engine.name.c_str(), editedAt, FRAMES);
            return "";
        });
        EXPECT_EQ(result, "") << engine.name;
    }
}

}  // namespace
