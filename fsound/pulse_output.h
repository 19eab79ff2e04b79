// The audio system's sound-server output over libpulse: a bounded connection
// to the server with its sinks, and one playback stream fed by a BlockSlicer
// whose latency starts low and grows each time the server runs dry. A server
// that goes away while a stream plays is reconnected to when it answers again.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "block_slicer.h"
#include "realtime.h"

struct PulseSink {
    std::string name;         // what the server knows it by
    std::string description;  // what the user reads
};

// The latency first asked for and its bound; how long a server that does
// not answer is waited for.
constexpr int PULSE_START_LATENCY_MS = 40;
constexpr int PULSE_MAX_LATENCY_MS = 400;
constexpr std::chrono::milliseconds PULSE_CONNECT_TIMEOUT{500};

class PulseOutput;

// A connection to the sound server, served by a thread of libpulse's own and
// closed at the end of the scope. ok() is false when no server answered in
// time. While streams play, a lost connection is tried again every quarter
// of a second, and the streams start anew once the server answers.
class PulseSession {
public:
    explicit PulseSession(std::chrono::milliseconds timeout = PULSE_CONNECT_TIMEOUT) noexcept;
    ~PulseSession();
    PulseSession(const PulseSession&) = delete;
    PulseSession& operator=(const PulseSession&) = delete;

    bool ok() const noexcept { return answered_; }
    // A server took the connection but said nothing in time: a client that
    // waits on it without a bound (ALSA's pulse plugin) would hang.
    bool silent() const noexcept { return silent_; }
    // True while the server still answers.
    bool connected() noexcept;
    // The server's default sink first, then the others in its order.
    const std::vector<PulseSink>& sinks() const noexcept { return sinks_; }

    // The latency that has held so far, in ms. It only grows, and a later
    // stream of this session starts from it.
    std::atomic<std::int32_t> latencyMs{PULSE_START_LATENCY_MS};

private:
    friend class PulseOutput;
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
    void attach(PulseOutput* output);
    void detach(PulseOutput* output) noexcept;
    void retryLater() noexcept;

    static void onContextState(pa_context* context, void* self);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* self);
    static void onSinkInfo(pa_context* context, const pa_sink_info* info, int last, void* self);
    static void onTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);
    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool answered_ = false;
    bool silent_ = false;
    bool timedOut_ = false;
    std::string defaultSink_;
    std::vector<PulseSink> sinks_;
    std::vector<PulseOutput*> outputs_;
    pa_time_event* retry_ = nullptr;
    std::chrono::steady_clock::time_point attemptStarted_;
};

// What a stream has seen, for its notices and for measurements. Written
// only on the server's thread.
struct PulseCounters {
    std::atomic<std::int64_t> callbacks{0};
    std::atomic<std::int64_t> frames{0};
    std::atomic<std::int32_t> minFrames{0};
    std::atomic<std::int32_t> maxFrames{0};
    std::atomic<std::int32_t> underflows{0};
    std::atomic<std::int32_t> lost{0};  // times the server went away while playing
    std::atomic<std::int32_t> back{0};  // times it answered again and the stream went on
};

// One playback stream on a sink of the session, closed at the end of the
// scope. No frame of the stream is dropped after an underflow: the server
// plays it late rather than skipping it.
class PulseOutput {
public:
    PulseOutput(PulseSession& session, BlockSlicer& source) noexcept : session_(session), source_(source) {}
    ~PulseOutput() { stop(false); }
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // Each returns our error code, 0 on success.
    int open(const std::string& sink, int rate) noexcept;
    int start() noexcept;
    // Returns when no callback runs any more and none follows; `drain`
    // first lets the server play what it holds, for at most the latency.
    void stop(bool drain) noexcept;

    // Seconds: the stream's buffer plus the sink's latency, as the server
    // has configured them now; 0 when not playing.
    double latency() noexcept;
    const PulseCounters& counters() const noexcept { return counters_; }

private:
    friend class PulseSession;
    static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void onUnderflow(pa_stream* stream, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    bool fill(void* out, std::size_t bytes) noexcept KEYSYNTH_NONBLOCKING;
    pa_buffer_attr bufferFor(int latencyMs) const noexcept;
    // With the loop locked: a stream on the session's context, connecting to
    // `sink` (the server's default when null); false when it cannot begin.
    bool connectStream(const char* sink) noexcept;
    void dropStream() noexcept;
    void serverBack() noexcept;
    // While a replacement stream has not come up: true, and a new one when
    // the last has failed.
    bool startAgain() noexcept;
    void notify() noexcept;
    void reportNotices() noexcept;
    void stopReporter() noexcept;

    PulseSession& session_;
    BlockSlicer& source_;
    pa_sample_spec spec_{};
    std::string sink_;
    pa_stream* stream_ = nullptr;
    bool ended_ = false;      // the stream's callback said stop: nothing more to write
    bool playing_ = false;    // the current stream came up and has not failed
    bool stopping_ = false;   // our own stop, not a lost server
    bool resuming_ = false;   // the current stream follows one the server lost
    bool onDefault_ = false;  // the current stream asked for the server's default sink
    PulseCounters counters_;

    // Notices go to stderr from a thread of their own, so that a slow or
    // stopped terminal never holds up the server's thread.
    std::thread reporter_;
    std::atomic<std::uint32_t> noticeCount_{0};
    std::atomic<bool> reporterDone_{false};
};
