// The audio system's operations: output and driver choice, initialisation,
// user streams and the error code of the last failure. On Linux output 5
// plays through the sound server and output 7 into a JACK graph; output 0 is
// paced by a thread of its own, and the others play through PortAudio (on
// Windows: 2 DirectSound, 1 MME, 7 ASIO where PortAudio has it); which
// output serves a code is settled here alone.
#include "fsound.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "nosound_output.h"
#include "output.h"
#include "portaudio_output.h"
#ifdef __linux__
#include "jack_output.h"
#include "pulse_output.h"
#define KEYSYNTH_SERVERS 1  // the sound server's and JACK's own clients
#endif
#include "stream_feed.h"
#include "stream_format.h"
#include "stream_stats.h"

namespace {

constexpr float kVersion = 3.74f;
constexpr int kRate = MIX_RATE;  // the one rate every output plays
constexpr unsigned kModeNeeded = STREAM_16BITS | STREAM_STEREO | STREAM_SIGNED;
constexpr int kPlatformDefault = -1;  // no output chosen yet

struct OutputApi {
    int code;
    PaHostApiTypeId type;
};

// Output codes that name a PortAudio host API. The sound server (OUTPUT_ESD)
// is not one of them.
constexpr OutputApi kOutputApis[] = {
    {OUTPUT_WAVEOUT, paMME}, {OUTPUT_DIRECTSOUND, paDirectSound}, {OUTPUT_OSS, paOSS}, {OUTPUT_ALSA, paALSA},
    {OUTPUT_ASIO, paASIO},
};

bool isOutputCode(int code) {
    return code == OUTPUT_NOSOUND || code == OUTPUT_ESD ||
           std::any_of(std::begin(kOutputApis), std::end(kOutputApis),
                       [code](const OutputApi& m) { return m.code == code; });
}

#ifdef KEYSYNTH_SERVERS
// Linux has no DirectSound: the sound server stands in for it, for the
// outputs the platform lacks and for the platform's default; any of these
// falls back to PortAudio's default host API when no server answers.
bool serverFirst(int requested) {
    return requested == OUTPUT_ESD || requested == OUTPUT_DIRECTSOUND || requested == OUTPUT_ASIO ||
           requested == kPlatformDefault;
}

// On Linux the musicians' low-latency path that output 7 names elsewhere is
// a JACK graph; where no JACK server answers, output 7 goes on as below.
bool jackFirst(int requested) { return requested == OUTPUT_ASIO; }
#endif
// Elsewhere every output is a PortAudio host API, and one the platform
// lacks (ASIO, without its SDK) falls back to PortAudio's default one, as
// on Linux when no server answers.

}  // namespace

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

int codeOfHostApi(PaHostApiTypeId type, int requested) {
    for (const OutputApi& m : kOutputApis)
        if (m.type == type) return m.code;
    return requested;  // a default host API that no code names
}

// Settles the output in effect: JACK for output 7 on Linux where a JACK
// server answers, else the sound server where it stands in and answers,
// else the requested host API where the platform has it, else PortAudio's
// default one (none at all when PortAudio cannot start: the code stays the
// one requested, with no driver). A session already in effect that can
// serve the choice is kept: a server that still answers, PortAudio with its
// device scan.
void resolveOutput(AudioSystem& a) {
    if (a.resolved) return;
    a.resolved = true;
    if (a.requested == OUTPUT_NOSOUND) {
        a.output = std::make_unique<NoSoundOutput>();
        return;
    }
    // PortAudio's device scan must not wait on a server that takes
    // connections but never answers: the servers are asked first.
#ifdef KEYSYNTH_SERVERS
    std::optional<bool> jackSilent;
    if (jackFirst(a.requested)) {
        a.output.reset();
        auto jack = std::make_unique<JackSession>();
        if (jack->ok()) {
            a.output = std::move(jack);
            registerExitHandler(a);
            return;
        }
        jackSilent = jack->silent();
    }
    std::optional<bool> serverSilent;
    if (serverFirst(a.requested)) {
        auto* current = dynamic_cast<PulseSession*>(a.output.get());
        if (current && current->connected()) return;
        auto server = std::make_unique<PulseSession>();
        registerExitHandler(a);
        if (server->ok()) {
            a.output = std::move(server);
            return;
        }
        serverSilent = server->silent();
    }
#else
    const std::optional<bool> serverSilent = false, jackSilent = false;
#endif
    auto* pa = dynamic_cast<PortAudioSession*>(a.output.get());
    if (!pa) {
        a.output.reset();
#ifdef KEYSYNTH_SERVERS
        if (!serverSilent) serverSilent = PulseSession().silent();
        if (!jackSilent) jackSilent = jackServerSilent();
#endif
        a.output = std::make_unique<PortAudioSession>(*serverSilent, *jackSilent);
        pa = static_cast<PortAudioSession*>(a.output.get());
        registerExitHandler(a);
    }
    PaHostApiIndex api = -1;
    for (const OutputApi& m : kOutputApis)
        if (m.code == a.requested) api = pa->hostApi(m.type);
    if (api < 0) api = pa->defaultHostApi();
    pa->useHostApi(api, api >= 0 ? codeOfHostApi(pa->hostApiType(api), a.requested) : a.requested);
}

AudioOutput& output(AudioSystem& a) {
    resolveOutput(a);
    return *a.output;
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
    if (const int code = a.output->open(s->feed, s->output)) return fail(a, code, none);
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
