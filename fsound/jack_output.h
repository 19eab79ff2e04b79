// The audio system's JACK output (output 7 on Linux): a bounded look at the
// graph, with its playback port pairs as drivers, and a client whose two
// ports are fed from a StreamFeed by JACK's process callback, following the
// server when it goes away and comes back.
#pragma once

#include <jack/jack.h>
#include <samplerate.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output.h"
#include "realtime.h"
#include "stream_feed.h"
#include "supervisor.h"

// How long a JACK server that takes the connection is waited for: a helper
// program opens a client there, which on a busy machine took over 500 ms.
constexpr std::chrono::milliseconds JACK_CONNECT_TIMEOUT{1500};
// The helper, installed beside the program or in its libexec folder.
constexpr const char* JACK_PROBE_NAME = "keysynth-jack-probe";
// The client's name and its ports' as a patchbay shows them:
// keysynth:left and keysynth:right.
constexpr const char* JACK_CLIENT_NAME = "keysynth";
constexpr const char* JACK_PORT_NAMES[2] = {"left", "right"};
// A 16-bit sample s goes out as the float s / 32768, which every 16-bit
// value is exactly: a client that multiplies by 32768 gets s back.
constexpr float JACK_SAMPLE_SCALE = 32768.0f;

// The converter from the stream's rate to another graph rate: libsamplerate's
// sinc interpolation at medium quality (flat to 90% of the band, 121 dB of
// image rejection). Its pull interface is JACK's process callback's, and it
// costs some 1.3 ms per 8192-frame block (0.7% of a core), several times
// the rendering; the fastest sinc costs half that with a narrower band.
constexpr int JACK_RESAMPLER = SRC_SINC_MEDIUM_QUALITY;

// Where a stream's two ports are connected when it starts: the full names
// of the ports its left and right go to, none for wiring by hand.
struct JackDriver {
    std::string name;  // what the user reads
    std::string left;
    std::string right;
};

// What a JACK server says to a client, asked by the helper program for at
// most `timeout` (less when `quit` turns true): libjack waits on a server
// that takes the connection and never answers with its own lock held, which
// would hold up every later client of this process, PortAudio's among them.
// A process of its own can be given up; it is started without a fork of
// this one, whose other threads may hold locks that a forked copy would
// wait on for ever. The helper's stderr goes nowhere: the user reads
// keysynth's lines only.
enum class JackAnswer { kNone, kAnswers, kSilent };
JackAnswer askJackServer(std::chrono::milliseconds timeout, const std::atomic<bool>* quit = nullptr) noexcept;

// A look at the graph when output 7 is chosen, through the client that the
// first stream then plays on. ok() is false when libjack is missing or no
// server answered in time.
class JackSession : public AudioOutput {
public:
    explicit JackSession(std::chrono::milliseconds timeout = JACK_CONNECT_TIMEOUT) noexcept;
    ~JackSession() override;

    bool ok() const noexcept { return answered_; }
    // A server took the connection but said nothing in time.
    bool silent() const noexcept { return silent_; }

    // The drivers: the graph's hardware playback ports in pairs (the first,
    // system:playback_1 and _2, is what JACK's own tools play on), then
    // every other client's audio inputs in pairs, then one that connects
    // nothing.
    int code() const noexcept override { return OUTPUT_ASIO; }
    bool serves(int) noexcept override { return false; }  // the graph is looked at anew
    int driverCount() noexcept override { return static_cast<int>(drivers_.size()); }
    const char* driverName(int driver) noexcept override { return drivers_[driver].name.c_str(); }
    int defaultDriver() noexcept override { return 0; }
    int init(int driver, int rate) noexcept override;
    int open(StreamFeed& feed, std::unique_ptr<OutputStream>& stream) noexcept override;

private:
    void listDrivers();

    jack_client_t* client_ = nullptr;  // until a stream takes it
    bool answered_ = false;
    bool silent_ = false;
    std::vector<JackDriver> drivers_;
    JackDriver chosen_;
};

// One stream: a client of its own with the two output ports, connected to
// the chosen pair when it starts and closed at the end of the scope. At a
// graph rate other than the stream's, the process callback resamples. The
// latency is the graph's, which only the user can change: each xrun finds
// it at its limit. When the server goes away, the supervisor tells it once
// and tries a new client every RETRY_PERIOD; when one comes up, the sound
// is told back and plays on from where it stopped.
class JackStream : public OutputStream {
public:
    JackStream(StreamFeed& feed, const JackDriver& driver) noexcept : feed_(feed), driver_(driver) {}
    ~JackStream() override { stop(false); }

    // Our error code, 0 on success: the client (`client` when given, which
    // the stream then owns, else a new one) is open and its ports exist.
    int open(jack_client_t* client) noexcept;
    int start() noexcept override;
    void stop(bool drain) noexcept override;
    // Seconds from the process callback to the hardware, as JACK reports it
    // for the ports' connections.
    double latency() noexcept override;

private:
    // With lock_: the client's ports, callbacks and resampler; false when
    // any is missing (the client is then closed).
    bool attach(jack_client_t* client) noexcept;
    // With lock_: activates and makes the driver's connections.
    bool activate() noexcept;
    // With lock_, while active: seconds from the process callback to the
    // hardware (at least a period).
    double portLatency() noexcept;
    // With lock_: the callback gives silence from here on, and none is
    // under way on return. libjack ends its process thread by cancelling it,
    // which must not find it in the middle of a block.
    void quiesce() noexcept;
    void detach() noexcept;
    // The supervisor's look: a lost client told and freed, then a new one
    // each time until the server answers again.
    bool look() noexcept;

    static int onProcess(jack_nframes_t frames, void* self) KEYSYNTH_NONBLOCKING;
    static int onXrun(void* self);
    static void onShutdown(jack_status_t code, const char* reason, void* self);
    static long onResamplerInput(void* self, float** data) KEYSYNTH_NONBLOCKING;
    // On the process thread: `frames` stereo frames of the feed into
    // scratch_, as int16 or, for the resampler, float.
    void fillPorts(float* left, float* right, jack_nframes_t frames) noexcept KEYSYNTH_NONBLOCKING;
    void resampleInto(float* left, float* right, jack_nframes_t frames) noexcept KEYSYNTH_NONBLOCKING;

    StreamFeed& feed_;
    JackDriver driver_;

    // Owned by whoever holds lock_ (control calls, the supervisor); the
    // process callback reads them, set before the client is activated.
    std::mutex lock_;
    jack_client_t* client_ = nullptr;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    int graphRate_ = 0;
    int toldRate_ = 0;  // the last rate the user was told of
    SRC_STATE* resampler_ = nullptr;
    double ratio_ = 1.0;  // graph frames per stream frame
    bool active_ = false;

    // The process thread's working memory, allocated by open().
    std::unique_ptr<std::int16_t[]> scratch_;
    std::unique_ptr<float[]> input_;   // the resampler's, stereo interleaved
    std::unique_ptr<float[]> output_;  // the resampler's, stereo interleaved

    std::atomic<bool> silent_{false};  // the callback gives silence and leaves the feed alone
    // Until the chosen ports are connected, frames would go nowhere: the
    // callback gives silence until the graph shows the connection.
    std::atomic<bool> unwired_{false};
    std::atomic<bool> busy_{false};  // a callback is under way

    // The server shut the client down (told on one of libjack's threads).
    std::atomic<bool> lost_{false};
    // When the last xrun was reported, on the steady clock; 0 before one.
    std::chrono::steady_clock::rep lastXrun_ = 0;
    Supervisor supervisor_;
};
