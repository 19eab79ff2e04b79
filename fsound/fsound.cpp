// The audio system's operations: output and driver choice, initialisation,
// user streams and the error code of the last failure. Which output serves a
// code is settled here alone, from one table: on Linux output 5 plays
// through the sound server and output 7 into a JACK graph, falling back as
// the table says; output 0 is paced by a thread of its own, and the others
// play through PortAudio (on Windows: 2 DirectSound, 1 MME, 7 ASIO where
// PortAudio has it).
#include "fsound.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "output.h"
#include "outputs.h"
#include "stream_feed.h"
#include "stream_format.h"
#include "stream_stats.h"

namespace {

constexpr float kVersion = 3.74f;
constexpr int kRate = MIX_RATE;  // the one rate every output plays
constexpr unsigned kModeNeeded = STREAM_16BITS | STREAM_STEREO | STREAM_SIGNED;
constexpr int kPlatformDefault = -1;  // no output chosen yet

using Maker = std::unique_ptr<AudioOutput> (*)(int code, ServerFindings& found);

// By OutputKind. The sound server and JACK are Linux's alone.
#ifdef __linux__
constexpr Maker kMakers[] = {makeNoSoundOutput, makeSoundServerOutput, makeJackOutput, makePortAudioOutput};
#else
constexpr Maker kMakers[] = {makeNoSoundOutput, nullptr, nullptr, makePortAudioOutput};
#endif
static_assert(std::size(kMakers) == static_cast<std::size_t>(OutputKind::kCount));

// Each code, and the outputs that may serve it, tried in order: the first
// that answers serves. PortAudio always serves, with its default host API
// where it lacks the one the code names, or with no driver at all.
struct Route {
    int code;
    std::array<OutputKind, 3> kinds;
    int count;
};

using K = OutputKind;
constexpr Route kRoutes[] = {
    {OUTPUT_NOSOUND, {K::kNoSound}, 1},
#ifdef __linux__
    // Linux has no DirectSound: the sound server stands in for it, for the
    // outputs the platform lacks and for the platform's default. The
    // musicians' low-latency path that output 7 names elsewhere is a JACK
    // graph.
    {OUTPUT_ASIO, {K::kJack, K::kSoundServer, K::kPortAudio}, 3},
    {OUTPUT_DIRECTSOUND, {K::kSoundServer, K::kPortAudio}, 2},
    {OUTPUT_ESD, {K::kSoundServer, K::kPortAudio}, 2},
    {kPlatformDefault, {K::kSoundServer, K::kPortAudio}, 2},
#else
    {OUTPUT_ASIO, {K::kPortAudio}, 1},      {OUTPUT_DIRECTSOUND, {K::kPortAudio}, 1}, {OUTPUT_ESD, {K::kPortAudio}, 1},
    {kPlatformDefault, {K::kPortAudio}, 1},
#endif
    {OUTPUT_WAVEOUT, {K::kPortAudio}, 1},
    {OUTPUT_OSS, {K::kPortAudio}, 1},
    {OUTPUT_ALSA, {K::kPortAudio}, 1},
};

const Route* routeOf(int code) {
    for (const Route& r : kRoutes)
        if (r.code == code) return &r;
    return nullptr;
}

bool isOutputCode(int code) { return code != kPlatformDefault && routeOf(code) != nullptr; }

}  // namespace

bool ServerFindings::silent(OutputKind server) noexcept {
    std::optional<bool>& known = known_[static_cast<int>(server)];
    if (!known) {
#ifdef __linux__
        if (server == OutputKind::kSoundServer) known = soundServerSilent();
        if (server == OutputKind::kJack) known = jackServerSilent();
#endif
    }
    return known.value_or(false);
}

// A user stream: what its device is fed from, and the output's stream.
struct FSOUND_STREAM {
    FSOUND_STREAM(FSOUND_STREAMCALLBACK callback, int length, void* userdata)
    noexcept : feed(this, callback, length, userdata, kRate) {}

    // Returns when no callback runs any more and none follows; what the
    // device side still had to tell is told by then.
    void stop(bool drain) noexcept {
        if (output) output->stop(drain);
        feed.notices().stop();
    }

    StreamFeed feed;
    std::unique_ptr<OutputStream> output;
    int channel = -1;  // -1 until played
};

namespace {

struct AudioSystem {
    std::mutex mutex;  // control calls only; no callback ever takes it
    // The output in effect: from its choice until FSOUND_Close or another
    // choice. Its streams never outlive it.
    std::unique_ptr<AudioOutput> output;
    OutputKind kind = OutputKind::kCount;  // how `output` was made
    int requested = kPlatformDefault;
    bool resolved = false;  // output follows `requested`
    int driver = -1;        // -1: the output's default driver
    bool initialised = false;
    int error = AUDIO_OK;
    std::vector<FSOUND_STREAM*> streams;
    bool exitHandlerRegistered = false;
};

AudioSystem& audio() {
    static AudioSystem system;
    return system;
}

void closeEverything(AudioSystem& a, bool drain) {
    for (FSOUND_STREAM* s : a.streams) {
        s->stop(drain);
        delete s;
    }
    a.streams.clear();
    a.initialised = false;
    a.output.reset();
    a.kind = OutputKind::kCount;
    a.resolved = false;
}

// Exit may begin while a stream plays (Escape in the window). Registered
// after the program's own exit handlers, this runs before them, so no
// callback touches what they shut down.
void stopAtExit() {
    AudioSystem& a = audio();
    std::lock_guard<std::mutex> lock(a.mutex);
    closeEverything(a, false);
}

void registerExitHandler(AudioSystem& a) {
    if (a.exitHandlerRegistered) return;
    a.exitHandlerRegistered = std::atexit(stopAtExit) == 0;
}

// Settles the output in effect: the first of the code's route that serves
// it. One already in effect that can serve it as it is (a server that still
// answers, PortAudio with its device scan) is kept. The servers are asked
// before PortAudio's device scan, which must not wait on one that takes
// connections but never answers.
void resolveOutput(AudioSystem& a) {
    if (a.resolved) return;
    a.resolved = true;
    const Route& route = *routeOf(a.requested);
    ServerFindings found;
    for (int i = 0; i < route.count; ++i) {
        const OutputKind kind = route.kinds[i];
        if (a.output && a.kind == kind && a.output->serves(a.requested)) return;
        a.output.reset();
        a.output = kMakers[static_cast<int>(kind)](a.requested, found);
        if (a.output) {
            a.kind = kind;
            registerExitHandler(a);
            return;
        }
    }
}

// Where no output could be made at all (memory ran out): no driver.
class NoOutput : public AudioOutput {
public:
    int code() const noexcept override { return code_; }
    bool serves(int code) noexcept override {
        code_ = code;
        return true;
    }
    int driverCount() noexcept override { return 0; }
    const char* driverName(int) noexcept override { return nullptr; }
    int defaultDriver() noexcept override { return -1; }
    int init(int, int) noexcept override { return AUDIO_ERR_INIT; }
    int open(StreamFeed&, std::unique_ptr<OutputStream>&) noexcept override { return AUDIO_ERR_INIT; }

private:
    int code_ = kPlatformDefault;
};

AudioOutput& output(AudioSystem& a) {
    resolveOutput(a);
    if (a.output) return *a.output;
    static NoOutput none;
    none.serves(a.requested);
    return none;
}

template <typename T>
T fail(AudioSystem& a, int code, T result) {
    a.error = code;
    return result;
}

bool isOpen(const AudioSystem& a, const FSOUND_STREAM* s) {
    return s && std::find(a.streams.begin(), a.streams.end(), s) != a.streams.end();
}

}  // namespace

float FSOUND_GetVersion() { return kVersion; }

signed char FSOUND_SetOutput(int output) {
    AudioSystem& a = audio();
    std::lock_guard<std::mutex> lock(a.mutex);
    if (a.initialised) return fail(a, AUDIO_ERR_ALREADY_INITIALISED, static_cast<signed char>(0));
    if (!isOutputCode(output)) return fail(a, AUDIO_ERR_INVALID_PARAM, static_cast<signed char>(0));
    a.requested = output;
    a.resolved = false;
    a.driver = -1;  // driver indices belong to an output
    resolveOutput(a);
    a.error = AUDIO_OK;
    return 1;
}

int FSOUND_GetOutput() {
    AudioSystem& a = audio();
    std::lock_guard<std::mutex> lock(a.mutex);
    return output(a).code();
}

int FSOUND_GetNumDrivers() {
    AudioSystem& a = audio();
    std::lock_guard<std::mutex> lock(a.mutex);
    return output(a).driverCount();
}

const char* FSOUND_GetDriverName(int driver) {
    AudioSystem& a = audio();
    std::lock_guard<std::mutex> lock(a.mutex);
    AudioOutput& out = output(a);
    if (driver < 0 || driver >= out.driverCount())
        return fail(a, AUDIO_ERR_INVALID_PARAM, static_cast<const char*>(nullptr));
    a.error = AUDIO_OK;
    return out.driverName(driver);
}

signed char FSOUND_SetDriver(int driver) {
    AudioSystem& a = audio();
    std::lock_guard<std::mutex> lock(a.mutex);
    if (a.initialised) return fail(a, AUDIO_ERR_ALREADY_INITIALISED, static_cast<signed char>(0));
    if (driver < 0 || driver >= output(a).driverCount())
        return fail(a, AUDIO_ERR_INVALID_PARAM, static_cast<signed char>(0));
    a.driver = driver;
    a.error = AUDIO_OK;
    return 1;
}

signed char FSOUND_Init(int mixRate, int softwareChannels, unsigned int) {
    AudioSystem& a = audio();
    std::lock_guard<std::mutex> lock(a.mutex);
    constexpr signed char failed = 0;
    if (a.initialised) return fail(a, AUDIO_ERR_ALREADY_INITIALISED, failed);
    if (mixRate != kRate || softwareChannels < 0) return fail(a, AUDIO_ERR_INVALID_PARAM, failed);
    AudioOutput& out = output(a);
    const int driver = a.driver < 0 ? out.defaultDriver() : a.driver;
    if (driver < 0) return fail(a, AUDIO_ERR_INIT, failed);
    if (const int code = out.init(driver, mixRate)) return fail(a, code, failed);
    a.initialised = true;
    registerExitHandler(a);
    a.error = AUDIO_OK;
    return 1;
}

int FSOUND_GetError() {
    AudioSystem& a = audio();
    std::lock_guard<std::mutex> lock(a.mutex);
    return a.error;
}

FSOUND_STREAM* FSOUND_Stream_Create(FSOUND_STREAMCALLBACK callback, int length, unsigned int mode, int sampleRate,
                                    void* userdata) {
    AudioSystem& a = audio();
    std::lock_guard<std::mutex> lock(a.mutex);
    FSOUND_STREAM* const none = nullptr;
    if (!a.initialised) return fail(a, AUDIO_ERR_NOT_INITIALISED, none);
    if (!callback || length <= 0 || length % 4 != 0 || (mode & kModeNeeded) != kModeNeeded || sampleRate != kRate)
        return fail(a, AUDIO_ERR_INVALID_PARAM, none);

    std::unique_ptr<FSOUND_STREAM> s(new (std::nothrow) FSOUND_STREAM(callback, length, userdata));
    if (!s || !s->feed.ok()) return fail(a, AUDIO_ERR_MEMORY, none);
    if (const int code = output(a).open(s->feed, s->output)) return fail(a, code, none);
    a.streams.push_back(s.get());
    a.error = AUDIO_OK;
    return s.release();
}

int FSOUND_Stream_Play(int channel, FSOUND_STREAM* stream) {
    AudioSystem& a = audio();
    std::lock_guard<std::mutex> lock(a.mutex);
    if (!a.initialised) return fail(a, AUDIO_ERR_NOT_INITIALISED, -1);
    if (!isOpen(a, stream) || channel < -1) return fail(a, AUDIO_ERR_INVALID_PARAM, -1);
    if (stream->channel >= 0) return stream->channel;  // already playing
    if (const int code = stream->output->start()) return fail(a, code, -1);
    stream->channel = channel < 0 ? 0 : channel;  // -1 asks for any channel
    a.error = AUDIO_OK;
    return stream->channel;
}

signed char FSOUND_Stream_Close(FSOUND_STREAM* stream) {
    AudioSystem& a = audio();
    std::lock_guard<std::mutex> lock(a.mutex);
    constexpr signed char failed = 0;
    if (!a.initialised) return fail(a, AUDIO_ERR_NOT_INITIALISED, failed);
    if (!isOpen(a, stream)) return fail(a, AUDIO_ERR_INVALID_PARAM, failed);
    a.streams.erase(std::find(a.streams.begin(), a.streams.end(), stream));
    stream->stop(true);
    delete stream;
    a.error = AUDIO_OK;
    return 1;
}

void FSOUND_Close() {
    AudioSystem& a = audio();
    std::lock_guard<std::mutex> lock(a.mutex);
    closeEverything(a, true);
}

bool fsoundStreamStats(FSOUND_STREAM* stream, FsoundStreamStats* stats) {
    AudioSystem& a = audio();
    std::lock_guard<std::mutex> lock(a.mutex);
    if (!isOpen(a, stream) || !stats) return false;
    constexpr auto relaxed = std::memory_order_relaxed;
    const StreamCounters& c = stream->feed.counters();
    const int micros = c.renderToPlayMicros.load(relaxed);
    stats->deviceCallbacks = c.callbacks.load(relaxed);
    stats->deviceFrames = c.frames.load(relaxed);
    stats->minDeviceFrames = c.minFrames.load(relaxed);
    stats->maxDeviceFrames = c.maxFrames.load(relaxed);
    stats->outputLatency = stream->output->latency();
    stats->underflows = c.underflows.load(relaxed);
    stats->renderToPlay = micros < 0 ? -1.0 : micros / 1e6;
    return true;
}
