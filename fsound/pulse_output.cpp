// The sound server behind the audio system: connection (made again while a
// stream waits for a server that went away), sinks, and the playback stream
// whose write requests are served from the feed.
#include "pulse_output.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "outputs.h"
#include "signals.h"

namespace {

constexpr int kFrameBytes = StreamFeed::kFrameBytes;
// How long a stream may take to come up.
constexpr std::chrono::seconds kStreamTimeout{2};

using Clock = std::chrono::steady_clock;

// Holds the loop's lock: no callback of the session runs meanwhile.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) noexcept : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

void signalLoop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

// Threads started in its scope take none of the signals the program
// handles: its handlers run on its own threads, never in the middle of a
// block, and a write to a closed pipe fails instead of raising SIGPIPE.
bool startLoop(pa_threaded_mainloop* loop) {
    const HandledSignalsHeld held;
    return pa_threaded_mainloop_start(loop) >= 0;
}

}  // namespace

std::unique_ptr<AudioOutput> makeSoundServerOutput(int, ServerFindings& found) noexcept {
    std::unique_ptr<PulseSession> session(new (std::nothrow) PulseSession);
    if (!session) return nullptr;
    found.found(OutputKind::kSoundServer, session->silent());
    if (!session->ok()) return nullptr;
    return session;
}

bool soundServerSilent() noexcept { return PulseSession().silent(); }

int pulseStartLatencyMs(const char* serverName) noexcept {
    return serverName && std::strstr(serverName, "PipeWire") ? PIPEWIRE_START_LATENCY_MS : PULSE_START_LATENCY_MS;
}

PulseSession::PulseSession(std::chrono::milliseconds timeout) noexcept {
    const Deadline deadline = Clock::now() + timeout;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    if (startLoop(loop_)) {
        LoopLock lock(loop_);
        connect();
        const auto settled = [this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        };
        if (context_ && waitUntil(settled, deadline) && pa_context_get_state(context_) == PA_CONTEXT_READY) {
            answered_ = true;
            listSinks(deadline);
        } else {
            // Still connecting: something took the connection and never answered.
            silent_ = context_ && !settled();
            dropContext();
        }
    }
    if (answered_ && !supervisor_.start([this] { return look(); })) {
        LoopLock lock(loop_);
        dropContext();
        answered_ = false;
    }
    if (!answered_) {
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

PulseSession::~PulseSession() {
    if (!loop_) return;
    supervisor_.stop();
    {
        LoopLock lock(loop_);
        dropContext();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

bool PulseSession::connected() noexcept {
    if (!loop_) return false;
    LoopLock lock(loop_);
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void PulseSession::connect() noexcept {
    attemptStarted_ = Clock::now();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "keysynth");
    if (!context_) return;
    pa_context_set_state_callback(context_, onContextState, this);
    // No autospawn: a server that is not running is not started for us. A
    // refusal fails the context, which the state callback hears.
    pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
}

void PulseSession::dropContext() noexcept {
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

int PulseSession::init(int driver, int) noexcept {
    if (!connected() || driver < 0 || driver >= driverCount()) return AUDIO_ERR_INIT;
    try {
        sink_ = sinks_[driver].name;
    } catch (const std::bad_alloc&) {
        return AUDIO_ERR_MEMORY;
    }
    return AUDIO_OK;
}

int PulseSession::open(StreamFeed& feed, std::unique_ptr<OutputStream>& stream) noexcept {
    auto* s = new (std::nothrow) PulseStream(*this, feed);
    stream.reset(s);
    if (!s) return AUDIO_ERR_MEMORY;
    return s->open(sink_);
}

void PulseSession::attach(PulseStream* stream) { streams_.push_back(stream); }

void PulseSession::detach(PulseStream* stream) noexcept {
    streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

template <typename Done>
bool PulseSession::waitUntil(Done done, Deadline deadline) noexcept {
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !context_) return false;
    timedOut_ = false;
    pa_time_event* timer = pa_context_rttime_new(context_, pa_rtclock_now() + left.count(), onTimer, this);
    if (!timer) return false;
    while (!done() && !timedOut_) pa_threaded_mainloop_wait(loop_);
    pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    return done();
}

bool PulseSession::finish(pa_operation* op, Deadline deadline) noexcept {
    if (!op) return false;
    const bool done = waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, deadline);
    if (!done) pa_operation_cancel(op);
    const bool completed = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return completed;
}

void PulseSession::listSinks(Deadline deadline) noexcept {
    finish(pa_context_get_server_info(context_, onServerInfo, this), deadline);
    finish(pa_context_get_sink_info_list(context_, onSinkInfo, this), deadline);
    const auto first =
        std::find_if(sinks_.begin(), sinks_.end(), [this](const PulseSink& s) { return s.name == defaultSink_; });
    if (first != sinks_.end()) std::rotate(sinks_.begin(), first, first + 1);
}

void PulseSession::onContextState(pa_context* context, void* self) {
    auto& session = *static_cast<PulseSession*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (!session.streams_.empty() && (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)))
        session.supervisor_.wake();
    signalLoop(session.loop_);
}

void PulseSession::onServerInfo(pa_context*, const pa_server_info* info, void* self) {
    auto& session = *static_cast<PulseSession*>(self);
    if (info && info->default_sink_name) session.defaultSink_ = info->default_sink_name;
    // The session has no stream yet: this is where its latency starts.
    if (info) session.latencyMs_.store(pulseStartLatencyMs(info->server_name), std::memory_order_relaxed);
    signalLoop(session.loop_);
}

void PulseSession::onSinkInfo(pa_context*, const pa_sink_info* info, int last, void* self) {
    auto& session = *static_cast<PulseSession*>(self);
    if (!last && info && info->name) {
        try {
            session.sinks_.push_back({info->name, info->description ? info->description : info->name});
        } catch (const std::bad_alloc&) {
            // A sink short: the list shows the others.
        }
    }
    signalLoop(session.loop_);
}

void PulseSession::onTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto& session = *static_cast<PulseSession*>(self);
    session.timedOut_ = true;
    signalLoop(session.loop_);
}

// While streams wait for the server: a refused or failed attempt, or one
// that a silent server has held for too long, makes way for a new one; once
// connected, the streams the server lost start anew, and one that could not
// (its sink not there yet) tries again.
bool PulseSession::look() noexcept {
    LoopLock lock(loop_);
    if (streams_.empty()) return false;
    const pa_context_state_t state = context_ ? pa_context_get_state(context_) : PA_CONTEXT_FAILED;
    if (state == PA_CONTEXT_READY) {
        bool waiting = false;
        for (PulseStream* stream : streams_) waiting = stream->resume() || waiting;
        return waiting;
    }
    if (!PA_CONTEXT_IS_GOOD(state) || Clock::now() - attemptStarted_ >= 2 * PULSE_CONNECT_TIMEOUT) {
        dropContext();
        connect();
    }
    return true;
}

int PulseStream::open(const std::string& sink) noexcept {
    spec_ = pa_sample_spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(feed_.rate()), 2};
    if (!pa_sample_spec_valid(&spec_)) return AUDIO_ERR_FORMAT;
    try {
        sink_ = sink;
    } catch (const std::bad_alloc&) {
        return AUDIO_ERR_MEMORY;
    }
    return session_.connected() ? AUDIO_OK : AUDIO_ERR_INIT;
}

pa_buffer_attr PulseStream::bufferFor(double latency) const noexcept {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(latency * 1e6), &spec_));
    // The server's own prebuffering (about the whole buffer): it starts
    // playing once that much is there, and when it runs dry it stops rather
    // than reading on past what it was given, so the frames written next
    // follow the last ones played. With none, its read index would run
    // ahead into silence and the next frames would land behind it, unplayed.
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    return attr;
}

bool PulseStream::connectStream(const char* sink) noexcept {
    dropStream();
    playing_ = false;
    onDefault_ = sink == nullptr;
    if (!session_.context_) return false;
    stream_ = pa_stream_new(session_.context_, "keysynth", &spec_, nullptr);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, onStreamState, this);
    pa_stream_set_write_callback(stream_, onWrite, this);
    pa_stream_set_underflow_callback(stream_, onUnderflow, this);
    const pa_buffer_attr attr = bufferFor(feed_.latency().askedSeconds());
    return pa_stream_connect_playback(stream_, sink, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) >= 0;
}

void PulseStream::dropStream() noexcept {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

int PulseStream::start() noexcept {
    if (started_) return AUDIO_OK;
    if (!session_.ok()) return AUDIO_ERR_PLAY;
    if (!feed_.notices().start("the sound server went away", "the sound server answers again")) return AUDIO_ERR_PLAY;
    started_ = true;
    feed_.latency().start(session_.latencyMs_.load(std::memory_order_relaxed) / 1000.0, true);

    int result = AUDIO_ERR_PLAY;
    {
        LoopLock lock(session_.loop_);
        stopping_ = false;
        resuming_ = false;
        if (connectStream(sink_.c_str()) &&
            session_.waitUntil(
                [this] {
                    const pa_stream_state_t state = pa_stream_get_state(stream_);
                    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                },
                Clock::now() + kStreamTimeout) &&
            pa_stream_get_state(stream_) == PA_STREAM_READY) {
            try {
                session_.attach(this);
                result = AUDIO_OK;
            } catch (const std::bad_alloc&) {
                result = AUDIO_ERR_MEMORY;
            }
        }
    }
    if (result != AUDIO_OK) stop(false);
    return result;
}

void PulseStream::stop(bool drain) noexcept {
    if (session_.loop_) {
        bool playing = false;
        {
            LoopLock lock(session_.loop_);
            stopping_ = true;  // and no longer replaced when the server comes back
            session_.detach(this);
            playing = stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
        }
        // The server is written silence meanwhile; one gone meanwhile fails
        // the stream, which the wait does not notice.
        if (drain && playing) feed_.playOut(feed_.latency().askedSeconds());
        LoopLock lock(session_.loop_);
        dropStream();
    }
    started_ = false;
}

double PulseStream::latency() noexcept {
    if (!session_.loop_) return 0.0;
    LoopLock lock(session_.loop_);
    pa_stream* stream = stream_;
    if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY) return 0.0;
    pa_operation* op = pa_stream_update_timing_info(
        stream, [](pa_stream*, int, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); },
        session_.loop_);
    if (!session_.finish(op, Clock::now() + kStreamTimeout)) return 0.0;
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream);
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!attr || !timing) return 0.0;
    return (pa_bytes_to_usec(attr->tlength, &spec_) + timing->configured_sink_usec) / 1e6;
}

void PulseStream::onWrite(pa_stream* stream, std::size_t bytes, void* self) {
    auto& out = *static_cast<PulseStream*>(self);
    while (bytes >= kFrameBytes && !out.feed_.ended()) {
        void* data = nullptr;
        std::size_t n = bytes;
        if (pa_stream_begin_write(stream, &data, &n) < 0 || !data) return;
        n -= n % kFrameBytes;
        if (n == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        out.feed_.fill(static_cast<std::byte*>(data), n);
        // Straight after what was written before: the plain append that
        // every server paces, asking only for what it has room for.
        if (pa_stream_write(stream, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        bytes -= n;
    }
}

// The feed counts it, unless the stream has ended or is being closed, when
// running dry is what is meant to happen.
void PulseStream::onUnderflow(pa_stream* stream, void* self) {
    auto& out = *static_cast<PulseStream*>(self);
    if (out.stopping_) return;
    out.feed_.underflow();
    StreamLatency& latency = out.feed_.latency();
    if (out.feed_.ended() || !latency.grow()) return;
    const pa_buffer_attr attr = out.bufferFor(latency.askedSeconds());
    if (pa_operation* op = pa_stream_set_buffer_attr(stream, &attr, nullptr, nullptr)) pa_operation_unref(op);
    out.session_.latencyMs_.store(static_cast<std::int32_t>(std::lrint(latency.askedSeconds() * 1000)),
                                  std::memory_order_relaxed);
    latency.settled(latency.askedSeconds());
}

void PulseStream::onStreamState(pa_stream* stream, void* self) {
    auto& out = *static_cast<PulseStream*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY && !out.playing_) {
        out.playing_ = true;
        if (out.resuming_) {
            out.resuming_ = false;
            out.feed_.notices().back();
        }
    } else if (!PA_STREAM_IS_GOOD(state) && !out.stopping_) {
        // A stream that never came up is start()'s failure, not a loss;
        // one that replaces a lost stream tries the server's default sink
        // when the sink it played on is not there (yet), and the session
        // has both tried again a little later.
        if (out.playing_) {
            out.playing_ = false;
            out.feed_.notices().lost();
        } else if (out.resuming_ && !out.onDefault_) {
            out.connectStream(nullptr);
        }
    }
    signalLoop(out.session_.loop_);
}

bool PulseStream::resume() noexcept {
    if (stopping_ || feed_.ended() || (playing_ && !resuming_)) return false;
    if (!resuming_ || !stream_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        resuming_ = true;
        connectStream(sink_.c_str());
    }
    return true;
}
