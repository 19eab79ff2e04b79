// The audio system's sound-server output over libpulse: a bounded connection
// with the server's sinks as drivers, and a playback stream fed from a
// StreamFeed that follows the server when it goes away and comes back.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "output.h"
#include "stream_feed.h"
#include "supervisor.h"

struct PulseSink {
    std::string name;         // what the server knows it by
    std::string description;  // what the user reads
};

// The latency first asked of the sound server. PulseAudio keeps up at 40 ms.
// PipeWire's PulseAudio server runs the graph in periods cut from the
// latency a stream asks for (a quarter to a third of it with our flags,
// rounded down to a power of two, 2048 frames at most by default): at 40 ms a
// period is 256 frames, 6 ms, and a period its own thread wakes too late
// for is played as silence in place of the stream's frames, with no
// underflow for the client to hear. From about 135 ms on the graph runs at
// its longest period, 46 ms at 44.1 kHz.
constexpr int PULSE_START_LATENCY_MS = 40;
constexpr int PIPEWIRE_START_LATENCY_MS = 150;
// How long a server that does not answer is waited for.
constexpr std::chrono::milliseconds PULSE_CONNECT_TIMEOUT{500};

// The latency to start at on the server that calls itself `serverName`
// (pa_server_info's server_name: "pulseaudio", or "PulseAudio (on PipeWire
// 0.3.65)"); null when it did not say.
int pulseStartLatencyMs(const char* serverName) noexcept;

class PulseStream;

// A connection to the sound server, served by a thread of libpulse's own and
// closed at the end of the scope. ok() is false when no server answered in
// time. While streams play, a lost connection is tried again every
// RETRY_PERIOD by the session's supervisor, and the streams start anew once
// the server answers.
class PulseSession : public AudioOutput {
public:
    explicit PulseSession(std::chrono::milliseconds timeout = PULSE_CONNECT_TIMEOUT) noexcept;
    ~PulseSession() override;

    bool ok() const noexcept { return answered_; }
    // A server took the connection but said nothing in time: a client that
    // waits on it without a bound (ALSA's pulse plugin) would hang.
    bool silent() const noexcept { return silent_; }
    // True while the server still answers.
    bool connected() noexcept;

    // The drivers: the server's default sink first, then the others in its
    // order, by their descriptions.
    int code() const noexcept override { return OUTPUT_ESD; }
    bool serves(int) noexcept override { return connected(); }
    int driverCount() noexcept override { return static_cast<int>(sinks_.size()); }
    const char* driverName(int driver) noexcept override { return sinks_[driver].description.c_str(); }
    int defaultDriver() noexcept override { return sinks_.empty() ? -1 : 0; }
    int init(int driver, int rate) noexcept override;
    int open(StreamFeed& feed, std::unique_ptr<OutputStream>& stream) noexcept override;

private:
    friend class PulseStream;
    using Deadline = std::chrono::steady_clock::time_point;

    // With the loop locked: waits until done() or the deadline; done()'s
    // last answer.
    template <typename Done>
    bool waitUntil(Done done, Deadline deadline) noexcept;
    bool finish(pa_operation* op, Deadline deadline) noexcept;
    void listSinks(Deadline deadline) noexcept;
    // With the loop locked: a new context that starts connecting, and the
    // end of the current one.
    void connect() noexcept;
    void dropContext() noexcept;
    // With the loop locked: the streams to start anew when the server
    // answers again after going away.
    void attach(PulseStream* stream);
    void detach(PulseStream* stream) noexcept;
    // The supervisor's look: a new connection while the server is away, the
    // streams started anew once it answers.
    bool look() noexcept;

    static void onContextState(pa_context* context, void* self);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* self);
    static void onSinkInfo(pa_context* context, const pa_sink_info* info, int last, void* self);
    static void onTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool answered_ = false;
    bool silent_ = false;
    bool timedOut_ = false;
    std::string defaultSink_;
    std::vector<PulseSink> sinks_;
    std::string sink_;  // chosen by init()
    std::vector<PulseStream*> streams_;
    std::chrono::steady_clock::time_point attemptStarted_;
    // The latency that has held so far: it only grows, and a later stream of
    // this session starts from it.
    std::atomic<std::int32_t> latencyMs_{PULSE_START_LATENCY_MS};
    Supervisor supervisor_;
};

// One playback stream on a sink of the session, closed at the end of the
// scope. Its latency follows the stream policy, growing each time the server
// runs dry; no frame is dropped after an underflow: the server plays it
// late instead.
class PulseStream : public OutputStream {
public:
    PulseStream(PulseSession& session, StreamFeed& feed) noexcept : session_(session), feed_(feed) {}
    ~PulseStream() override { stop(false); }

    // Our error code, 0 on success.
    int open(const std::string& sink) noexcept;
    int start() noexcept override;
    void stop(bool drain) noexcept override;
    // Seconds: the stream's buffer plus the sink's latency, as the server
    // has configured them now; 0 when not playing.
    double latency() noexcept override;

private:
    friend class PulseSession;
    static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void onUnderflow(pa_stream* stream, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    pa_buffer_attr bufferFor(double latency) const noexcept;
    // With the loop locked: a stream on the session's context, connecting to
    // `sink` (the server's default when null); false when it cannot begin.
    bool connectStream(const char* sink) noexcept;
    void dropStream() noexcept;
    // With the loop locked, the server answering: a new stream for one the
    // server lost, tried until it plays. True while it does not yet.
    bool resume() noexcept;

    PulseSession& session_;
    StreamFeed& feed_;
    pa_sample_spec spec_{};
    std::string sink_;
    pa_stream* stream_ = nullptr;
    bool playing_ = false;    // the current stream came up and has not failed
    bool stopping_ = false;   // our own stop, not a lost server
    bool resuming_ = false;   // the current stream follows one the server lost
    bool onDefault_ = false;  // the current stream asked for the server's default sink
    bool started_ = false;    // from start() until stop()
};
