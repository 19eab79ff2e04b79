// PortAudio behind the audio system: quiet session, device queries, and the
// output stream whose callback slices the stream's blocks to device size.
#include "portaudio_output.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// PortAudio is loaded when an output first needs it rather than linked: a
// run that plays through the sound server, or plays nothing, then never maps
// it, nor the JACK and Berkeley DB libraries that it brings (1 MB resident).
// clang-format off
#define KEYSYNTH_PORTAUDIO_FUNCTIONS(X) \
    X(Pa_Initialize) X(Pa_Terminate) \
    X(Pa_HostApiTypeIdToHostApiIndex) X(Pa_GetDefaultHostApi) X(Pa_GetHostApiInfo) \
    X(Pa_HostApiDeviceIndexToDeviceIndex) X(Pa_GetDeviceInfo) X(Pa_IsFormatSupported) \
    X(Pa_OpenStream) X(Pa_SetStreamFinishedCallback) X(Pa_IsStreamStopped) X(Pa_IsStreamActive) \
    X(Pa_StartStream) X(Pa_AbortStream) X(Pa_CloseStream) X(Pa_GetStreamInfo)
// clang-format on

struct PortAudioApi {
#define KEYSYNTH_PORTAUDIO_POINTER(name) decltype(&::name) name = nullptr;
    KEYSYNTH_PORTAUDIO_FUNCTIONS(KEYSYNTH_PORTAUDIO_POINTER)
#undef KEYSYNTH_PORTAUDIO_POINTER
};

// Filled once by loadPortAudio(); nothing calls through it before that has
// succeeded (every use follows a session that is ok()).
PortAudioApi pa;

// False when the library or one of its functions is missing. The library
// stays loaded for the rest of the run.
bool loadPortAudio() noexcept {
    static const bool loaded = [] {
        void* library = dlopen("libportaudio.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        PortAudioApi api;
#define KEYSYNTH_PORTAUDIO_LOAD(name)                                       \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, #name)); \
    if (!api.name) return false;
        KEYSYNTH_PORTAUDIO_FUNCTIONS(KEYSYNTH_PORTAUDIO_LOAD)
#undef KEYSYNTH_PORTAUDIO_LOAD
        pa = api;
        return true;
    }();
    return loaded;
}

constexpr int kChannels = 2;
constexpr int kFrameBytes = 4;  // 16-bit stereo

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// ALSA's probing of every configured PCM, JACK's attempt to reach a server
// and PortAudio's own failed-check lines all print to stderr; none of it is
// for the user, who gets one error message from us. ALSA's go to a handler
// that drops them; the rest is sent to /dev/null for the length of a call
// that probes devices (control calls on the main thread, never a callback).
class QuietStderr {
public:
    QuietStderr() noexcept {
        snd_lib_error_set_handler(ignoreAlsaMessage);
        std::fflush(stderr);
        saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_;
};

// PortAudio 19.6 lists the cards' hardware devices and every entry of the
// ALSA configuration's pcm node, probes them all but "default" and "dmix",
// then asserts that fewer were usable than listed: it aborts the process
// whenever neither name is listed and every other device opens, even when
// nothing is listed at all. A "default" entry without a type is listed but
// never opens, so with one in place the scan always survives; a
// configuration that defines neither name gets one in the loaded tree (the
// files are left alone, and "default" could not be opened there anyway).
void guardAlsaScan() noexcept {
    if (snd_config_update() < 0 || snd_config == nullptr) return;
    snd_config_t* pcm = nullptr;
    if (snd_config_search(snd_config, "pcm", &pcm) < 0) {
        if (snd_config_make_compound(&pcm, "pcm", 0) < 0) return;
        if (snd_config_add(snd_config, pcm) < 0) {
            snd_config_delete(pcm);
            return;
        }
    }
    snd_config_t* found = nullptr;
    if (snd_config_search(pcm, "default", &found) >= 0 || snd_config_search(pcm, "dmix", &found) >= 0) return;
    snd_config_t* placeholder = nullptr;
    if (snd_config_make_compound(&placeholder, "default", 0) < 0) return;
    if (snd_config_add(pcm, placeholder) < 0) snd_config_delete(placeholder);
}

bool reachesServer(const char* name, int depth) noexcept;

// True when the PCM that `definition` gives, as ALSA has expanded it (its
// arguments and functions evaluated), plays through the sound server: a
// `pulse` PCM, or one whose slave reaches one.
bool definitionReachesServer(snd_config_t* definition, int depth) noexcept {
    const char* text = nullptr;
    if (snd_config_get_string(definition, &text) >= 0) return text && reachesServer(text, depth + 1);  // an alias
    if (snd_config_get_type(definition) != SND_CONFIG_TYPE_COMPOUND) return false;
    snd_config_t* type = nullptr;
    if (snd_config_search(definition, "type", &type) >= 0 && snd_config_get_string(type, &text) >= 0 && text &&
        std::strcmp(text, "pulse") == 0)
        return true;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, definition) {
        snd_config_t* child = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_type(child) == SND_CONFIG_TYPE_COMPOUND) {
            if (definitionReachesServer(child, depth + 1)) return true;
        } else if (snd_config_get_id(child, &id) >= 0 && id &&
                   (std::strcmp(id, "pcm") == 0 || std::strcmp(id, "slave") == 0) &&
                   snd_config_get_string(child, &text) >= 0 && text && reachesServer(text, depth + 1)) {
            return true;
        }
    }
    return false;
}

// The PCM `name` ("pulse", "plug:pulse") as ALSA would open it.
bool reachesServer(const char* name, int depth) noexcept {
    snd_config_t* definition = nullptr;
    if (depth > 8 || snd_config_search_definition(snd_config, "pcm", name, &definition) < 0) return false;
    const bool reaches = definitionReachesServer(definition, depth);
    snd_config_delete(definition);
    return reaches;
}

// ALSA's pulse plugin waits for the sound server without a bound, and
// PortAudio opens every PCM it finds: with a server that takes connections
// but never answers, the scan would hang. Each PCM that would reach it gets
// a placeholder without a type in the loaded tree, which fails to open at
// once and so stays out of the list.
void hideServerPcms() noexcept {
    if (snd_config_update() < 0 || snd_config == nullptr) return;
    snd_config_t* pcms = nullptr;
    if (snd_config_search(snd_config, "pcm", &pcms) < 0) return;
    std::vector<std::string> hidden;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, pcms) {
        snd_config_t* pcm = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(pcm, &id) >= 0 && id && reachesServer(id, 0)) {
            try {
                hidden.emplace_back(id);
            } catch (const std::bad_alloc&) {
                return;
            }
        }
    }
    for (const std::string& id : hidden) {
        snd_config_t* pcm = nullptr;
        snd_config_t* placeholder = nullptr;
        if (snd_config_search(pcms, id.c_str(), &pcm) < 0 || snd_config_delete(pcm) < 0) continue;
        if (snd_config_make_compound(&placeholder, id.c_str(), 0) < 0) continue;
        if (snd_config_add(pcms, placeholder) < 0) snd_config_delete(placeholder);
    }
}

PaError quietInitialize(bool serverSilent) noexcept {
    if (!loadPortAudio()) return paNotInitialized;
    QuietStderr quiet;
    if (serverSilent) hideServerPcms();
    guardAlsaScan();
    return pa.Pa_Initialize();
}

bool isAlsa(const PaDeviceInfo& info) noexcept {
    const PaHostApiInfo* api = pa.Pa_GetHostApiInfo(info.hostApi);
    return api && api->type == paALSA;
}

// ALSA's plugin devices ("default" and "pulse" among them) often hand the
// frames on to a sound server that does not lower its own latency for them:
// with PortAudio's low latency (under 10 ms) they ran dry on a busy machine,
// each time losing a second or two, and so did a 50 ms buffer now and then.
// PortAudio names hardware devices "Card: Name (hw:0,0)"; those keep its
// low latency.
constexpr double kPluginLatency = 0.1;
// A device that keeps running dry is not worth more delay than this.
constexpr double kMaxLatency = 0.4;

double firstLatency(const PaDeviceInfo& info) noexcept {
    const bool hardware = std::strstr(info.name, "(hw:") != nullptr;
    if (isAlsa(info) && !hardware) return std::max(info.defaultLowOutputLatency, kPluginLatency);
    return info.defaultLowOutputLatency;
}

PaStreamParameters outputParameters(PaDeviceIndex device, double latency) noexcept {
    PaStreamParameters p{};
    p.device = device;
    p.channelCount = kChannels;
    p.sampleFormat = paInt16;
    p.suggestedLatency = latency;
    p.hostApiSpecificStreamInfo = nullptr;
    return p;
}

// Streams are opened, started, stopped and closed by control calls and by
// each output's supervisor; PortAudio expects one caller at a time.
std::mutex& streamsLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

int audioErrorFromPortAudio(PaError err, int otherwise) noexcept {
    switch (err) {
        case paNoError:
            return AUDIO_OK;
        case paInvalidSampleRate:
        case paSampleFormatNotSupported:
        case paInvalidChannelCount:
            return AUDIO_ERR_FORMAT;
        case paDeviceUnavailable:
            return AUDIO_ERR_BUSY;
        case paInsufficientMemory:
            return AUDIO_ERR_MEMORY;
        case paNotInitialized:
        case paInvalidDevice:
        case paInvalidHostApi:
            return AUDIO_ERR_INIT;
        default:
            return otherwise;
    }
}

PortAudioSession::PortAudioSession(bool serverSilent) noexcept : status_(quietInitialize(serverSilent)) {}

PortAudioSession::~PortAudioSession() {
    if (ok()) pa.Pa_Terminate();
}

PaHostApiIndex PortAudioSession::hostApi(PaHostApiTypeId type) const noexcept {
    if (!ok()) return -1;
    const PaHostApiIndex api = pa.Pa_HostApiTypeIdToHostApiIndex(type);
    return api >= 0 ? api : -1;
}

PaHostApiIndex PortAudioSession::defaultHostApi() const noexcept {
    if (!ok()) return -1;
    const PaHostApiIndex api = pa.Pa_GetDefaultHostApi();
    return api >= 0 ? api : -1;
}

PaHostApiTypeId PortAudioSession::hostApiType(PaHostApiIndex api) const noexcept {
    const PaHostApiInfo* info = ok() && api >= 0 ? pa.Pa_GetHostApiInfo(api) : nullptr;
    return info ? info->type : paInDevelopment;
}

int PortAudioSession::outputDeviceCount(PaHostApiIndex api) const noexcept {
    const PaHostApiInfo* info = ok() && api >= 0 ? pa.Pa_GetHostApiInfo(api) : nullptr;
    if (!info) return 0;
    int count = 0;
    for (int i = 0; i < info->deviceCount; ++i) {
        const PaDeviceInfo* dev = pa.Pa_GetDeviceInfo(pa.Pa_HostApiDeviceIndexToDeviceIndex(api, i));
        if (dev && dev->maxOutputChannels >= kChannels) ++count;
    }
    return count;
}

PaDeviceIndex PortAudioSession::outputDevice(PaHostApiIndex api, int index) const noexcept {
    const PaHostApiInfo* info = ok() && api >= 0 ? pa.Pa_GetHostApiInfo(api) : nullptr;
    if (!info || index < 0) return paNoDevice;
    for (int i = 0; i < info->deviceCount; ++i) {
        const PaDeviceIndex device = pa.Pa_HostApiDeviceIndexToDeviceIndex(api, i);
        const PaDeviceInfo* dev = pa.Pa_GetDeviceInfo(device);
        if (dev && dev->maxOutputChannels >= kChannels && index-- == 0) return device;
    }
    return paNoDevice;
}

const char* PortAudioSession::deviceName(PaDeviceIndex device) const noexcept {
    const PaDeviceInfo* dev = ok() && device >= 0 ? pa.Pa_GetDeviceInfo(device) : nullptr;
    return dev ? dev->name : nullptr;
}

PaDeviceIndex PortAudioSession::defaultOutputDevice(PaHostApiIndex api) const noexcept {
    const PaHostApiInfo* info = ok() && api >= 0 ? pa.Pa_GetHostApiInfo(api) : nullptr;
    if (!info || info->defaultOutputDevice < 0) return paNoDevice;
    const PaDeviceInfo* dev = pa.Pa_GetDeviceInfo(info->defaultOutputDevice);
    return dev && dev->maxOutputChannels >= kChannels ? info->defaultOutputDevice : paNoDevice;
}

int PortAudioSession::checkFormat(PaDeviceIndex device, int rate) const noexcept {
    if (!ok() || device < 0) return AUDIO_ERR_INIT;
    const PaDeviceInfo* info = pa.Pa_GetDeviceInfo(device);
    if (!info) return AUDIO_ERR_INIT;
    const PaStreamParameters out = outputParameters(device, firstLatency(*info));
    QuietStderr quiet;
    return audioErrorFromPortAudio(pa.Pa_IsFormatSupported(nullptr, &out, rate), AUDIO_ERR_INIT);
}

PortAudioOutput::~PortAudioOutput() { stop(false); }

int PortAudioOutput::open(PaDeviceIndex device, int rate) noexcept {
    const PaDeviceInfo* info = pa.Pa_GetDeviceInfo(device);
    if (!info) return AUDIO_ERR_INIT;
    std::lock_guard<std::mutex> lock(streamsLock());
    device_ = device;
    rate_ = rate;
    latency_ = firstLatency(*info);
    // No period is longer than the largest device buffer.
    lastCapacity_ = static_cast<std::size_t>(kMaxLatency * rate) * kFrameBytes;
    last_.reset(new (std::nothrow) std::byte[lastCapacity_]);
    if (!last_) return AUDIO_ERR_MEMORY;
    return openStream(true);
}

// With the streams' lock held. `quiet` only on the control thread: the
// supervisor must not take stderr from under the rest of the program.
int PortAudioOutput::openStream(bool quiet) noexcept {
    const PaStreamParameters out = outputParameters(device_, latency_);
    std::optional<QuietStderr> q;
    if (quiet) q.emplace();
    // PortAudio picks the period for that latency and the slicer spreads
    // each block across the callbacks.
    const PaError err = pa.Pa_OpenStream(&stream_, nullptr, &out, rate_, paFramesPerBufferUnspecified,
                                         paClipOff | paDitherOff, onDevice, this);
    if (err != paNoError) {
        stream_ = nullptr;
        return audioErrorFromPortAudio(err, AUDIO_ERR_INIT);
    }
    pa.Pa_SetStreamFinishedCallback(stream_, onFinished);
    canGrow_ = latency_ < kMaxLatency;
    ending_.store(kPlaying, std::memory_order_relaxed);
    return AUDIO_OK;
}

int PortAudioOutput::start() noexcept {
    std::lock_guard<std::mutex> lock(streamsLock());
    if (!stream_) return AUDIO_ERR_PLAY;
    // A stream whose callback has said stop stays at its end.
    if (pa.Pa_IsStreamStopped(stream_) == 0) return AUDIO_OK;
    if (!supervisor_.joinable()) {
        try {
            supervisor_ = std::thread(&PortAudioOutput::supervise, this);
        } catch (...) {
            return AUDIO_ERR_PLAY;
        }
    }
    QuietStderr quiet;
    return audioErrorFromPortAudio(pa.Pa_StartStream(stream_), AUDIO_ERR_PLAY);
}

void PortAudioOutput::stop(bool drain) noexcept {
    quit_.store(true, std::memory_order_relaxed);
    events_.fetch_add(1, std::memory_order_release);
    events_.notify_all();
    // First, so that no reopening is under way once the stream is stopped.
    if (supervisor_.joinable()) supervisor_.join();
    std::lock_guard<std::mutex> lock(streamsLock());
    if (!stream_) return;
    // What the device holds plays out, for no longer than its latency,
    // while the callback gives silence; then the stream stops at once.
    // PortAudio's own drain can wait on a plugin device for seconds.
    if (drain && pa.Pa_IsStreamActive(stream_) == 1) {
        draining_.store(true, std::memory_order_relaxed);
        const PaStreamInfo* info = pa.Pa_GetStreamInfo(stream_);
        const double latency = std::min(info ? info->outputLatency : 0.0, kMaxLatency);
        std::this_thread::sleep_for(std::chrono::duration<double>(latency));
    }
    // Joins PortAudio's callback thread before returning.
    pa.Pa_AbortStream(stream_);
    pa.Pa_CloseStream(stream_);
    stream_ = nullptr;
}

double PortAudioOutput::outputLatency() const noexcept {
    std::lock_guard<std::mutex> lock(streamsLock());
    const PaStreamInfo* info = stream_ ? pa.Pa_GetStreamInfo(stream_) : nullptr;
    return info ? info->outputLatency : 0.0;
}

// On PortAudio's device thread, as it ends for whatever reason.
void PortAudioOutput::onFinished(void* self) noexcept {
    auto& out = *static_cast<PortAudioOutput*>(self);
    out.finished_.store(true, std::memory_order_relaxed);
    out.events_.fetch_add(1, std::memory_order_release);
    out.events_.notify_all();
}

void PortAudioOutput::supervise() noexcept {
    std::uint32_t seen = 0;
    for (;;) {
        events_.wait(seen, std::memory_order_acquire);
        seen = events_.load(std::memory_order_acquire);
        if (quit_.load(std::memory_order_relaxed)) return;
        if (!finished_.exchange(false, std::memory_order_relaxed)) continue;
        switch (ending_.load(std::memory_order_relaxed)) {
            case kGrowBuffer:
                regrow();
                break;
            case kPlaying:  // the device thread ended with nothing asking it to
                reportLost();
                break;
            default:  // the stream's own end
                break;
        }
    }
}

// The old stream ended on an underflow: the device had played all it
// accepted, and the slicer is just past the last frame handed over (or the
// callback keeps a refused period to play first). A new stream with a
// larger buffer goes on from there.
void PortAudioOutput::regrow() noexcept {
    std::lock_guard<std::mutex> lock(streamsLock());
    if (!stream_) return;
    pa.Pa_CloseStream(stream_);
    stream_ = nullptr;
    latency_ = std::min(2 * latency_, kMaxLatency);
    if (openStream(false) != AUDIO_OK || pa.Pa_StartStream(stream_) != paNoError) {
        reportLost();
        return;
    }
    const PaStreamInfo* info = pa.Pa_GetStreamInfo(stream_);
    std::fprintf(stderr, "keysynth: the sound ran dry (underflow %d); latency raised to %.0f ms\n",
                 counters_.underflows.load(std::memory_order_relaxed), info ? 1000 * info->outputLatency : 0.0);
}

void PortAudioOutput::reportLost() noexcept {
    if (lostReported_) return;
    lostReported_ = true;
    std::fprintf(stderr, "keysynth: sound lost (the device stopped)\n");
}

int PortAudioOutput::onDevice(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                              PaStreamCallbackFlags flags, void* self) KEYSYNTH_NONBLOCKING {
    const auto entered = std::chrono::steady_clock::now();
    auto& out = *static_cast<PortAudioOutput*>(self);
    auto* bytes = static_cast<std::byte*>(output);
    const std::size_t length = frames * kFrameBytes;
    // Only the device thread writes the counters: plain loads and stores suffice.
    DeviceCounters& c = out.counters_;
    if (out.draining_.load(std::memory_order_relaxed)) {
        std::memset(bytes, 0, length);
        return paContinue;
    }
    if (flags & paOutputUnderflow) {
        c.underflows.store(c.underflows.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        // ALSA refuses the period handed over last if the device ran dry
        // before the callback returned it: that one is played again first.
        out.replayBytes_ = out.lastLate_ ? out.lastBytes_ : 0;
        out.replayed_ = 0;
        // The device has played all it accepted: this stream ends without
        // taking a frame from the slicer, and the supervisor reopens it.
        if (out.canGrow_) {
            std::memset(bytes, 0, length);
            out.ending_.store(kGrowBuffer, std::memory_order_relaxed);
            return paAbort;
        }
    }
    std::size_t done = 0;
    const bool replaying = out.replayed_ < out.replayBytes_;
    if (replaying) {
        done = std::min(length, out.replayBytes_ - out.replayed_);
        std::memcpy(bytes, out.last_.get() + out.replayed_, done);
        out.replayed_ += done;
    }
    const bool more = out.source_.fill(bytes + done, length - done);
    if (!more) out.ending_.store(kStreamEnded, std::memory_order_relaxed);

    const auto n = static_cast<std::int32_t>(frames);
    const std::int64_t calls = c.callbacks.load(std::memory_order_relaxed);
    if (calls == 0 || n < c.minFrames.load(std::memory_order_relaxed)) c.minFrames.store(n, std::memory_order_relaxed);
    if (n > c.maxFrames.load(std::memory_order_relaxed)) c.maxFrames.store(n, std::memory_order_relaxed);
    c.callbacks.store(calls + 1, std::memory_order_relaxed);
    c.frames.store(c.frames.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    const long rendered = out.source_.renderedAt();
    const long at = rendered < 0 ? -1 : rendered + static_cast<long>(done);
    const bool timed = time && time->outputBufferDacTime > 0;
    if (at >= 0 && timed) {
        const double delay = time->outputBufferDacTime + (at / kFrameBytes) / out.rate_ - time->currentTime;
        c.renderToPlayMicros.store(static_cast<std::int32_t>(delay * 1e6), std::memory_order_relaxed);
    }

    // Kept unless a replay still needs last_. Late when this callback took
    // longer than the device could play on what it already held (on Linux
    // the clock is read without a system call).
    out.lastBytes_ = !replaying && length <= out.lastCapacity_ ? length : 0;
    if (out.lastBytes_ > 0) std::memcpy(out.last_.get(), bytes, length);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - entered).count();
    out.lastLate_ = timed && took > time->outputBufferDacTime - time->currentTime;
    return more ? paContinue : paComplete;
}
