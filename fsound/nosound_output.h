// Output 0: no device at all, but the stream keeps its real pace. Its one
// driver is "No sound"; its stream is a thread of its own that renders one
// block per block duration on the steady clock and discards it.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "fsound.h"
#include "output.h"
#include "stream_feed.h"

class NoSoundPacer : public OutputStream {
public:
    explicit NoSoundPacer(StreamFeed& feed) noexcept : feed_(feed) {}
    ~NoSoundPacer() override { stop(false); }

    int start() noexcept override;
    void stop(bool drain) noexcept override;
    double latency() noexcept override { return 0.0; }

private:
    void run() noexcept;

    StreamFeed& feed_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

class NoSoundOutput : public AudioOutput {
public:
    int code() const noexcept override { return OUTPUT_NOSOUND; }
    bool serves(int code) noexcept override { return code == OUTPUT_NOSOUND; }
    int driverCount() noexcept override { return 1; }
    const char* driverName(int) noexcept override { return "No sound"; }
    int defaultDriver() noexcept override { return 0; }
    int init(int, int) noexcept override { return AUDIO_OK; }
    int open(StreamFeed& feed, std::unique_ptr<OutputStream>& stream) noexcept override;
};
