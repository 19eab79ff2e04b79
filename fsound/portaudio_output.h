// The audio system's use of PortAudio: a scoped, quiet library session with
// its device queries, and one 16-bit stereo output stream fed by a
// BlockSlicer. PortAudio's error codes become ours here and nowhere else.
#pragma once

#include <portaudio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "block_slicer.h"
#include "realtime.h"

// Our error code for a PortAudio failure; `otherwise` for failures that have
// no closer match (3 when opening, 5 when starting).
int audioErrorFromPortAudio(PaError err, int otherwise) noexcept;

// Pa_Initialize with ALSA's and JACK's complaints kept off the console, and
// Pa_Terminate at the end of the scope. With `serverSilent` (a sound server
// takes connections but never answers), the ALSA devices that would reach
// it are left out.
class PortAudioSession {
public:
    explicit PortAudioSession(bool serverSilent) noexcept;
    ~PortAudioSession();
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;

    bool ok() const noexcept { return status_ == paNoError; }

    // Index of the host API of that type, or -1 when this platform lacks it.
    PaHostApiIndex hostApi(PaHostApiTypeId type) const noexcept;
    PaHostApiIndex defaultHostApi() const noexcept;
    PaHostApiTypeId hostApiType(PaHostApiIndex api) const noexcept;

    // The host API's devices that can play two channels or more, counted
    // from 0; device() gives paNoDevice for an index out of range.
    int outputDeviceCount(PaHostApiIndex api) const noexcept;
    PaDeviceIndex outputDevice(PaHostApiIndex api, int index) const noexcept;
    const char* deviceName(PaDeviceIndex device) const noexcept;
    PaDeviceIndex defaultOutputDevice(PaHostApiIndex api) const noexcept;

    // Our error code (0 when playable) for 16-bit stereo at `rate` frames/s.
    int checkFormat(PaDeviceIndex device, int rate) const noexcept;

private:
    PaError status_;
};

// What the device side of a stream has seen, for tests and measurements.
struct DeviceCounters {
    std::atomic<std::int64_t> callbacks{0};
    std::atomic<std::int64_t> frames{0};
    std::atomic<std::int32_t> minFrames{0};
    std::atomic<std::int32_t> maxFrames{0};
    std::atomic<std::int32_t> renderToPlayMicros{-1};
    std::atomic<std::int32_t> underflows{0};  // callbacks told that the device had run dry
    static_assert(std::atomic<std::int64_t>::is_always_lock_free);
};

// One output stream, opened on a device, closed at the end of the scope.
// The device buffer starts at PortAudio's low latency on hardware and larger
// on ALSA's plugin devices, whose sound server may need more; each time the
// device reports that it ran dry, a supervisor thread reopens the stream
// with twice the buffer, up to a limit, and says so on stderr. The stream
// goes on from the first frame the device did not accept (judged by how
// long the last callback took against what the device still held), so that
// none is skipped or repeated. Should the device stop by itself, the
// supervisor says so once; the stream then stays silent until closed.
class PortAudioOutput {
public:
    explicit PortAudioOutput(BlockSlicer& source) noexcept : source_(source) {}
    ~PortAudioOutput();
    PortAudioOutput(const PortAudioOutput&) = delete;
    PortAudioOutput& operator=(const PortAudioOutput&) = delete;

    // Each returns our error code, 0 on success.
    int open(PaDeviceIndex device, int rate) noexcept;
    int start() noexcept;
    // Returns when no device callback runs any more and none follows;
    // `drain` first lets the device play what it has been given, for at
    // most its latency.
    void stop(bool drain) noexcept;

    double outputLatency() const noexcept;  // seconds, as PortAudio reports it
    const DeviceCounters& counters() const noexcept { return counters_; }

private:
    // Why the device thread is about to end; set by the callback.
    enum Ending : std::int32_t { kPlaying, kStreamEnded, kGrowBuffer };

    static int onDevice(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags flags, void* self) KEYSYNTH_NONBLOCKING;
    static void onFinished(void* self) noexcept;
    int openStream(bool quiet) noexcept;
    void supervise() noexcept;
    void regrow() noexcept;
    void reportLost() noexcept;

    BlockSlicer& source_;
    PaDeviceIndex device_ = paNoDevice;
    double rate_ = 0;
    DeviceCounters counters_;

    // Owned by whoever holds the lock on PortAudio's streams (control calls,
    // supervisors). The callback reads canGrow_, set before each stream starts.
    PaStream* stream_ = nullptr;
    double latency_ = 0;  // seconds asked of the device
    bool canGrow_ = false;
    std::atomic<std::int32_t> ending_{kPlaying};
    std::atomic<bool> draining_{false};  // set by stop(): the callback gives silence

    // The period handed over last, kept by the device thread: when the
    // device ran dry before the callback returned it, ALSA refuses it, and
    // the reopened stream plays it first. Allocated by open().
    std::unique_ptr<std::byte[]> last_;
    std::size_t lastCapacity_ = 0;  // bytes
    std::size_t lastBytes_ = 0;
    bool lastLate_ = false;        // the device could have run dry before it was returned
    std::size_t replayBytes_ = 0;  // of last_, for the next stream to play first
    std::size_t replayed_ = 0;

    // What the supervisor must look at: the device thread's end, told from
    // PortAudio's thread as it finishes (perhaps while it is being
    // cancelled, so no lock), and stop(), which sets quit_ before it stops
    // the stream so that an end it causes is never taken for the device
    // stopping. Each bumps events_.
    std::atomic<std::uint32_t> events_{0};
    std::atomic<bool> finished_{false};
    std::atomic<bool> quit_{false};
    std::thread supervisor_;
    bool lostReported_ = false;  // the supervisor's own
};
