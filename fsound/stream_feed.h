// The device side of a user stream, the same for every output: its blocks
// sliced to whatever the device asks for, what the device has seen so far,
// the latency it asks for, its end, and its notices. Device callbacks only
// fill from it, count and report; the outputs apply the stream policy
// (stream_policy.h) through it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "block_slicer.h"
#include "fsound.h"
#include "realtime.h"
#include "stream_notices.h"
#include "stream_policy.h"

// Written only by the thread that serves the device; read by anyone.
struct StreamCounters {
    std::atomic<std::int64_t> callbacks{0};
    std::atomic<std::int64_t> frames{0};
    std::atomic<std::int32_t> minFrames{0};  // frames per callback
    std::atomic<std::int32_t> maxFrames{0};
    std::atomic<std::int32_t> underflows{0};  // times the device ran dry while playing
    std::atomic<std::int32_t> renderToPlayMicros{-1};
    static_assert(std::atomic<std::int64_t>::is_always_lock_free);
};

class StreamFeed {
public:
    // 16-bit stereo frames at `rate` per second.
    static constexpr int kFrameBytes = 4;

    StreamFeed(FSOUND_STREAM* stream, FSOUND_STREAMCALLBACK callback, int length, void* userdata, int rate) noexcept;
    StreamFeed(const StreamFeed&) = delete;
    StreamFeed& operator=(const StreamFeed&) = delete;

    // False when the block could not be allocated.
    bool ok() const noexcept { return block_ != nullptr; }
    int rate() const noexcept { return rate_; }
    int blockBytes() const noexcept { return length_; }

    // On the device's thread: fills a device buffer of `bytes` bytes from
    // byte `from` on (what comes before is the device's own) and counts it
    // as one callback. False once every block of the stream has been handed
    // out; the rest of the buffer is then silence, and so is all of it once
    // the stream is silenced.
    bool fill(std::byte* buffer, std::size_t bytes, std::size_t from = 0) noexcept KEYSYNTH_NONBLOCKING;
    // After a fill whose buffer's first frame plays at `bufferPlays` on a
    // clock that now reads `now`: how long a block rendered in that fill
    // waits to be heard.
    void timeRender(double bufferPlays, double now) noexcept KEYSYNTH_NONBLOCKING;
    // On any thread, the device's included: the device ran dry while
    // playing. A stream that has ended or is being closed runs dry on
    // purpose, which is not counted. The notices tell it.
    void underflow() noexcept KEYSYNTH_NONBLOCKING;
    // Output 0: the next whole block, rendered where no device takes it.
    // False once the stream's callback has said stop.
    bool renderUnheard() noexcept { return slicer_.renderWhole(); }

    // True once every block of the stream has been handed out.
    bool ended() const noexcept { return ended_.load(std::memory_order_relaxed); }
    // The close: from now on the device gets silence and the stream's
    // callback is not asked again, while what the device holds plays out
    // for at most `deviceLatency` seconds (never more than MAX_LATENCY).
    // Returns when that time is up. The control thread only.
    void playOut(double deviceLatency) noexcept;
    // From the start of playOut on.
    bool closing() const noexcept { return silenced_.load(std::memory_order_relaxed); }

    const StreamCounters& counters() const noexcept { return counters_; }
    StreamLatency& latency() noexcept { return latency_; }
    StreamNotices& notices() noexcept { return notices_; }

private:
    std::unique_ptr<std::byte[]> block_;
    BlockSlicer slicer_;
    int length_;
    int rate_;
    std::size_t filledFrom_ = 0;  // the latest fill's `from`
    std::atomic<bool> ended_{false};
    std::atomic<bool> silenced_{false};
    StreamCounters counters_;
    StreamLatency latency_;
    StreamNotices notices_{counters_.underflows, latency_};
};
