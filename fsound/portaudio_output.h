// The audio system's output through PortAudio: a quiet library session on
// one host API with its devices as drivers, and a 16-bit stereo stream fed
// from a StreamFeed. PortAudio's error codes become ours here alone.
#pragma once

#include <portaudio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "output.h"
#include "realtime.h"
#include "stream_feed.h"
#include "supervisor.h"

// Our error code for a PortAudio failure; `otherwise` for failures that have
// no closer match (3 when opening, 5 when starting).
int audioErrorFromPortAudio(PaError err, int otherwise) noexcept;

// Pa_Initialize with the libraries' complaints kept off the console, and
// Pa_Terminate at the end of the scope. Where a server takes connections
// but never answers (the sound server, JACK's), the ALSA devices that would
// reach it are left out, and so is PortAudio's own JACK client. The drivers
// are the devices of the host API in use that can play two channels or
// more: the one the output code names, else PortAudio's default one.
class PortAudioSession : public AudioOutput {
public:
    PortAudioSession(bool serverSilent, bool jackSilent) noexcept;
    ~PortAudioSession() override;

    int code() const noexcept override { return code_; }
    bool serves(int code) noexcept override;
    int driverCount() noexcept override;
    const char* driverName(int driver) noexcept override;
    int defaultDriver() noexcept override;
    int init(int driver, int rate) noexcept override;
    int open(StreamFeed& feed, std::unique_ptr<OutputStream>& stream) noexcept override;

private:
    bool ok() const noexcept { return status_ == paNoError; }
    // paNoDevice for an index out of range.
    PaDeviceIndex outputDevice(int driver) const noexcept;

    PaError status_;
    PaHostApiIndex hostApi_ = -1;
    int code_ = 0;
    PaDeviceIndex device_ = paNoDevice;  // chosen by init()
};

// One output stream, opened on a device, closed at the end of the scope.
// The device buffer starts at PortAudio's low latency on hardware and larger
// on ALSA's plugin devices, whose sound server may need more. Each time the
// device reports that it ran dry while its latency can still grow, the
// stream ends, and its supervisor opens it again with the latency the
// stream policy asks for. The stream goes on from the first frame the device
// did not accept (judged by how long the last callback took against what
// the device still held), so that none is skipped or repeated. Should the
// device stop by itself, the sound is told lost; the stream then stays
// silent until closed.
class PortAudioStream : public OutputStream {
public:
    explicit PortAudioStream(StreamFeed& feed) noexcept : feed_(feed) {}
    ~PortAudioStream() override;

    // Our error code, 0 on success.
    int open(PaDeviceIndex device) noexcept;
    int start() noexcept override;
    void stop(bool drain) noexcept override;
    double latency() noexcept override;  // as PortAudio reports it

private:
    // Why the device thread is about to end; set by the callback.
    enum Ending : std::int32_t { kPlaying, kStreamEnded, kGrowBuffer };

    static int onDevice(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags flags, void* self) KEYSYNTH_NONBLOCKING;
    static void onFinished(void* self) noexcept;
    // On the device thread: true when the stream ends here to grow.
    bool ranDry() noexcept KEYSYNTH_NONBLOCKING;
    std::size_t replay(std::byte* out, std::size_t bytes) noexcept KEYSYNTH_NONBLOCKING;
    void keepLast(const std::byte* buffer, std::size_t bytes) noexcept KEYSYNTH_NONBLOCKING;
    int openStream() noexcept;
    // The supervisor's look: the device thread's end, if it has ended.
    bool look() noexcept;
    void regrow() noexcept;

    StreamFeed& feed_;
    PaDeviceIndex device_ = paNoDevice;

    // Owned by whoever holds the lock on PortAudio's streams (control calls,
    // the supervisor).
    PaStream* stream_ = nullptr;
    std::atomic<std::int32_t> ending_{kPlaying};

    // The period handed over last, kept by the device thread: when the
    // device ran dry before the callback returned it, ALSA refuses it, and
    // the reopened stream plays it first. Allocated by open().
    std::unique_ptr<std::byte[]> last_;
    std::size_t lastCapacity_ = 0;  // bytes
    std::size_t lastBytes_ = 0;
    bool lastLate_ = false;        // the device could have run dry before it was returned
    std::size_t replayBytes_ = 0;  // of last_, for the next stream to play first
    std::size_t replayed_ = 0;

    // The device thread's end, told from PortAudio's thread as it finishes
    // (perhaps while it is being cancelled).
    std::atomic<bool> finished_{false};
    Supervisor supervisor_;
};
