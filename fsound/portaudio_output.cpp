// PortAudio behind the audio system: the quiet session with its device
// queries, and the output stream whose callback fills from the feed.
#include "portaudio_output.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#ifdef __linux__
#include "alsa_scan_guard.h"
#endif
#include "outputs.h"
#include "portaudio_library.h"
#include "quiet_stderr.h"

namespace {

PortAudioApi& pa = portAudio;

constexpr int kChannels = 2;
constexpr int kFrameBytes = StreamFeed::kFrameBytes;

// The output codes that name a PortAudio host API.
struct OutputApi {
    int code;
    PaHostApiTypeId type;
};
constexpr OutputApi kOutputApis[] = {
    {OUTPUT_WAVEOUT, paMME}, {OUTPUT_DIRECTSOUND, paDirectSound}, {OUTPUT_OSS, paOSS}, {OUTPUT_ALSA, paALSA},
    {OUTPUT_ASIO, paASIO},
};

#ifdef __linux__
// PortAudio's JACK host API reaches the server named by JACK_DEFAULT_SERVER:
// while it starts, that names one that cannot exist. Set and put back on the
// control thread, before any stream's thread runs.
class NoJackServer {
public:
    NoJackServer() noexcept {
        const char* name = std::getenv(kVariable);
        had_ = name != nullptr;
        if (had_) std::snprintf(saved_, sizeof saved_, "%s", name);
        setenv(kVariable, "keysynth-no-jack-server", 1);
    }
    ~NoJackServer() {
        if (had_)
            setenv(kVariable, saved_, 1);
        else
            unsetenv(kVariable);
    }
    NoJackServer(const NoJackServer&) = delete;
    NoJackServer& operator=(const NoJackServer&) = delete;

private:
    static constexpr const char* kVariable = "JACK_DEFAULT_SERVER";
    bool had_;
    char saved_[256] = {};
};

PaError quietInitialize(bool serverSilent, bool jackSilent) noexcept {
    if (!loadPortAudio()) return paNotInitialized;
    silenceLibraries();
    const QuietStderr quiet;
    hideServerPcms(serverSilent, jackSilent);
    guardAlsaScan();
    std::optional<NoJackServer> noJack;
    if (jackSilent) noJack.emplace();
    return pa.Pa_Initialize();
}
#else
// Windows' host APIs reach no server of ours and print nothing.
PaError quietInitialize(bool, bool) noexcept { return loadPortAudio() ? pa.Pa_Initialize() : paNotInitialized; }
#endif

bool isAlsa(const PaDeviceInfo& info) noexcept {
    const PaHostApiInfo* api = pa.Pa_GetHostApiInfo(info.hostApi);
    return api && api->type == paALSA;
}

// ALSA's plugin devices ("default" and "pulse" among them) often hand the
// frames on to a sound server that does not lower its own latency for them:
// with PortAudio's low latency (under 10 ms) they ran dry on a busy machine,
// each time losing a second or two, and so did a 50 ms buffer now and then.
// Behind PipeWire's PulseAudio server a 100 ms buffer runs its graph in
// 1024-frame periods, some of which a busy machine loses without a word (a
// stream at 0.994 of real time, no underflow); from 150 ms it runs in its
// longest.
// PortAudio names hardware devices "Card: Name (hw:0,0)"; those keep its
// low latency.
constexpr double kPluginLatency = 0.15;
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
// each stream's supervisor; PortAudio expects one caller at a time.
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

PortAudioSession::PortAudioSession(bool serverSilent, bool jackSilent) noexcept
    : status_(quietInitialize(serverSilent, jackSilent)) {}

PortAudioSession::~PortAudioSession() {
    if (ok()) pa.Pa_Terminate();
}

std::unique_ptr<AudioOutput> makePortAudioOutput(int code, ServerFindings& found) noexcept {
    std::unique_ptr<AudioOutput> session(
        new (std::nothrow) PortAudioSession(found.silent(OutputKind::kSoundServer), found.silent(OutputKind::kJack)));
    if (session) session->serves(code);
    return session;
}

bool PortAudioSession::serves(int code) noexcept {
    hostApi_ = -1;
    code_ = code;
    device_ = paNoDevice;
    if (!ok()) return true;  // with no driver
    for (const OutputApi& m : kOutputApis)
        if (m.code == code) hostApi_ = std::max<PaHostApiIndex>(pa.Pa_HostApiTypeIdToHostApiIndex(m.type), -1);
    if (hostApi_ < 0) hostApi_ = std::max<PaHostApiIndex>(pa.Pa_GetDefaultHostApi(), -1);
    // The default host API answers to its own code, if it has one.
    const PaHostApiInfo* info = hostApi_ >= 0 ? pa.Pa_GetHostApiInfo(hostApi_) : nullptr;
    for (const OutputApi& m : kOutputApis)
        if (info && m.type == info->type) code_ = m.code;
    return true;
}

int PortAudioSession::driverCount() noexcept {
    const PaHostApiInfo* info = ok() && hostApi_ >= 0 ? pa.Pa_GetHostApiInfo(hostApi_) : nullptr;
    if (!info) return 0;
    int count = 0;
    for (int i = 0; i < info->deviceCount; ++i) {
        const PaDeviceInfo* dev = pa.Pa_GetDeviceInfo(pa.Pa_HostApiDeviceIndexToDeviceIndex(hostApi_, i));
        if (dev && dev->maxOutputChannels >= kChannels) ++count;
    }
    return count;
}

PaDeviceIndex PortAudioSession::outputDevice(int driver) const noexcept {
    const PaHostApiInfo* info = ok() && hostApi_ >= 0 ? pa.Pa_GetHostApiInfo(hostApi_) : nullptr;
    if (!info || driver < 0) return paNoDevice;
    for (int i = 0; i < info->deviceCount; ++i) {
        const PaDeviceIndex device = pa.Pa_HostApiDeviceIndexToDeviceIndex(hostApi_, i);
        const PaDeviceInfo* dev = pa.Pa_GetDeviceInfo(device);
        if (dev && dev->maxOutputChannels >= kChannels && driver-- == 0) return device;
    }
    return paNoDevice;
}

const char* PortAudioSession::driverName(int driver) noexcept {
    const PaDeviceIndex device = outputDevice(driver);
    const PaDeviceInfo* dev = device >= 0 ? pa.Pa_GetDeviceInfo(device) : nullptr;
    return dev ? dev->name : nullptr;
}

int PortAudioSession::defaultDriver() noexcept {
    const PaHostApiInfo* info = ok() && hostApi_ >= 0 ? pa.Pa_GetHostApiInfo(hostApi_) : nullptr;
    if (!info || info->defaultOutputDevice < 0) return -1;
    for (int driver = 0;; ++driver) {
        const PaDeviceIndex device = outputDevice(driver);
        if (device == paNoDevice) return -1;
        if (device == info->defaultOutputDevice) return driver;
    }
}

int PortAudioSession::init(int driver, int rate) noexcept {
    device_ = paNoDevice;
    const PaDeviceIndex device = outputDevice(driver);
    const PaDeviceInfo* info = device >= 0 ? pa.Pa_GetDeviceInfo(device) : nullptr;
    if (!info) return AUDIO_ERR_INIT;
    const PaStreamParameters out = outputParameters(device, firstLatency(*info));
    const QuietStderr quiet;
    if (const PaError err = pa.Pa_IsFormatSupported(nullptr, &out, rate))
        return audioErrorFromPortAudio(err, AUDIO_ERR_INIT);
    device_ = device;
    return AUDIO_OK;
}

int PortAudioSession::open(StreamFeed& feed, std::unique_ptr<OutputStream>& stream) noexcept {
    auto* s = new (std::nothrow) PortAudioStream(feed);
    stream.reset(s);
    if (!s) return AUDIO_ERR_MEMORY;
    return s->open(device_);
}

PortAudioStream::~PortAudioStream() { stop(false); }

int PortAudioStream::open(PaDeviceIndex device) noexcept {
    const PaDeviceInfo* info = pa.Pa_GetDeviceInfo(device);
    if (!info) return AUDIO_ERR_INIT;
    std::lock_guard<std::mutex> lock(streamsLock());
    device_ = device;
    feed_.latency().start(firstLatency(*info), true);
    // No period is longer than the largest device buffer.
    lastCapacity_ =
        static_cast<std::size_t>(std::chrono::duration<double>(MAX_LATENCY).count() * feed_.rate()) * kFrameBytes;
    last_.reset(new (std::nothrow) std::byte[lastCapacity_]);
    if (!last_) return AUDIO_ERR_MEMORY;
    return openStream();
}

// With the streams' lock held.
int PortAudioStream::openStream() noexcept {
    const PaStreamParameters out = outputParameters(device_, feed_.latency().askedSeconds());
    const QuietStderr quiet;
    // PortAudio picks the period for that latency and the feed spreads each
    // block across the callbacks.
    const PaError err = pa.Pa_OpenStream(&stream_, nullptr, &out, feed_.rate(), paFramesPerBufferUnspecified,
                                         paClipOff | paDitherOff, onDevice, this);
    if (err != paNoError) {
        stream_ = nullptr;
        return audioErrorFromPortAudio(err, AUDIO_ERR_INIT);
    }
    pa.Pa_SetStreamFinishedCallback(stream_, onFinished);
    ending_.store(kPlaying, std::memory_order_relaxed);
    const PaStreamInfo* info = pa.Pa_GetStreamInfo(stream_);
    if (info) feed_.latency().settled(info->outputLatency);
    return AUDIO_OK;
}

int PortAudioStream::start() noexcept {
    std::lock_guard<std::mutex> lock(streamsLock());
    if (!stream_) return AUDIO_ERR_PLAY;
    // A stream whose callback has said stop stays at its end.
    if (pa.Pa_IsStreamStopped(stream_) == 0) return AUDIO_OK;
    if (!feed_.notices().start("the device stopped", "") || !supervisor_.start([this] { return look(); }))
        return AUDIO_ERR_PLAY;
    const QuietStderr quiet;
    return audioErrorFromPortAudio(pa.Pa_StartStream(stream_), AUDIO_ERR_PLAY);
}

void PortAudioStream::stop(bool drain) noexcept {
    // First, so that no reopening is under way once the stream is stopped,
    // and an end that the stop causes is never taken for the device's own.
    supervisor_.stop();
    std::lock_guard<std::mutex> lock(streamsLock());
    if (!stream_) return;
    // PortAudio's own drain can wait on a plugin device for seconds.
    if (drain && pa.Pa_IsStreamActive(stream_) == 1) {
        const PaStreamInfo* info = pa.Pa_GetStreamInfo(stream_);
        feed_.playOut(info ? info->outputLatency : 0.0);
    }
    // Joins PortAudio's callback thread before returning.
    pa.Pa_AbortStream(stream_);
    pa.Pa_CloseStream(stream_);
    stream_ = nullptr;
}

double PortAudioStream::latency() noexcept {
    std::lock_guard<std::mutex> lock(streamsLock());
    const PaStreamInfo* info = stream_ ? pa.Pa_GetStreamInfo(stream_) : nullptr;
    return info ? info->outputLatency : 0.0;
}

// On PortAudio's device thread, as it ends for whatever reason.
void PortAudioStream::onFinished(void* self) noexcept {
    auto& out = *static_cast<PortAudioStream*>(self);
    out.finished_.store(true, std::memory_order_relaxed);
    out.supervisor_.wake();
}

bool PortAudioStream::look() noexcept {
    if (!finished_.exchange(false, std::memory_order_relaxed)) return false;
    switch (ending_.load(std::memory_order_relaxed)) {
        case kGrowBuffer:
            regrow();
            break;
        case kPlaying:  // the device thread ended with nothing asking it to
            feed_.notices().lost();
            break;
        default:  // the stream's own end
            break;
    }
    return false;
}

// The old stream ended on an underflow: the device had played all it
// accepted, and the feed is just past the last frame handed over (or the
// callback keeps a refused period to play first). A new stream with a
// larger buffer goes on from there.
void PortAudioStream::regrow() noexcept {
    std::lock_guard<std::mutex> lock(streamsLock());
    if (!stream_) return;
    pa.Pa_CloseStream(stream_);
    stream_ = nullptr;
    feed_.latency().grow();
    if (openStream() != AUDIO_OK || pa.Pa_StartStream(stream_) != paNoError) feed_.notices().lost();
}

int PortAudioStream::onDevice(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                              PaStreamCallbackFlags flags, void* self) KEYSYNTH_NONBLOCKING {
    const auto entered = std::chrono::steady_clock::now();
    auto& out = *static_cast<PortAudioStream*>(self);
    auto* bytes = static_cast<std::byte*>(output);
    const std::size_t length = frames * kFrameBytes;
    if ((flags & paOutputUnderflow) && out.ranDry()) {
        std::memset(bytes, 0, length);
        return paAbort;
    }
    const std::size_t replayed = out.replay(bytes, length);
    const bool more = out.feed_.fill(bytes, length, replayed);
    if (!more) out.ending_.store(kStreamEnded, std::memory_order_relaxed);
    const bool timed = time && time->outputBufferDacTime > 0;
    if (timed) out.feed_.timeRender(time->outputBufferDacTime, time->currentTime);
    out.keepLast(bytes, replayed > 0 ? 0 : length);
    // Late when this callback took longer than the device could play on
    // what it already held (on Linux the clock is read without a system call).
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - entered).count();
    out.lastLate_ = timed && took > time->outputBufferDacTime - time->currentTime;
    return more ? paContinue : paComplete;
}

// The device has played all it accepted. ALSA refuses the period handed
// over last if the device ran dry before the callback returned it: that one
// is played again first. Where the latency can still grow, this stream ends
// without taking a frame from the feed, and the supervisor reopens it; at
// its limit the stream plays on, and the notices tell the count.
bool PortAudioStream::ranDry() noexcept KEYSYNTH_NONBLOCKING {
    if (feed_.closing()) return false;  // playing out silence: it may run dry
    feed_.underflow();
    replayBytes_ = lastLate_ ? lastBytes_ : 0;
    replayed_ = 0;
    if (!feed_.latency().canGrow()) return false;
    ending_.store(kGrowBuffer, std::memory_order_relaxed);
    return true;
}

// What is left of a refused period, at the start of `out`; its length.
std::size_t PortAudioStream::replay(std::byte* out, std::size_t bytes) noexcept KEYSYNTH_NONBLOCKING {
    if (replayed_ >= replayBytes_) return 0;
    const std::size_t n = std::min(bytes, replayBytes_ - replayed_);
    std::memcpy(out, last_.get() + replayed_, n);
    replayed_ += n;
    return n;
}

// Kept unless a replay still needs last_ (then `bytes` is 0).
void PortAudioStream::keepLast(const std::byte* buffer, std::size_t bytes) noexcept KEYSYNTH_NONBLOCKING {
    lastBytes_ = bytes <= lastCapacity_ ? bytes : 0;
    if (lastBytes_ > 0) std::memcpy(last_.get(), buffer, bytes);
}
