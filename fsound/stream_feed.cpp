// Filling and counting on the device's thread; the close's play-out.
#include "stream_feed.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

}  // namespace

// The block is zeroed; if it cannot be allocated, block_ stays null and ok() reports false.
StreamFeed::StreamFeed(FSOUND_STREAM* stream, FSOUND_STREAMCALLBACK callback, int length, void* userdata,
                       int rate) noexcept
    : block_(new (std::nothrow) std::byte[length]()),
      slicer_(stream, callback, userdata, block_.get(), length),
      length_(length),
      rate_(rate) {}

// Only the device's thread writes the counters: plain loads and stores suffice.
bool StreamFeed::fill(std::byte* buffer, std::size_t bytes, std::size_t from) noexcept KEYSYNTH_NONBLOCKING {
    bool more = false;
    // While silenced, the buffer from `from` on is zeroed, and the fill keeps answering true until
    // ended, so the device keeps asking during the play-out.
    if (silenced_.load(relaxed)) {
        std::memset(buffer + from, 0, bytes - from);
        more = !ended();
    } else {
        more = slicer_.fill(buffer + from, bytes - from);
        if (!more) ended_.store(true, relaxed);
    }
    filledFrom_ = from;
    StreamCounters& c = counters_;
    // Counts the whole buffer, the device's own leading bytes included: 1024 bytes make 256
    // frames.
    const auto n = static_cast<std::int32_t>(bytes / kFrameBytes);
    const std::int64_t calls = c.callbacks.load(relaxed);
    // minFrames starts at 0, so the first callback sets it outright.
    if (calls == 0 || n < c.minFrames.load(relaxed)) c.minFrames.store(n, relaxed);
    if (n > c.maxFrames.load(relaxed)) c.maxFrames.store(n, relaxed);
    c.callbacks.store(calls + 1, relaxed);
    c.frames.store(c.frames.load(relaxed) + n, relaxed);
    return more;
}

void StreamFeed::timeRender(double bufferPlays, double now) noexcept KEYSYNTH_NONBLOCKING {
    const long rendered = slicer_.renderedAt();
    // A negative offset means no block was rendered in this fill, and the last figure stays.
    if (rendered < 0) return;
    const long at = rendered + static_cast<long>(filledFrom_);
    // At 44100 Hz, an offset of 17640 bytes is 4410 frames, which plays 0.1 s after the buffer's
    // first frame.
    const double delay = bufferPlays + (at / kFrameBytes) / static_cast<double>(rate_) - now;
    counters_.renderToPlayMicros.store(static_cast<std::int32_t>(delay * 1e6), relaxed);
}

// Counted by whichever thread the library reports it on, one at a time.
void StreamFeed::underflow() noexcept KEYSYNTH_NONBLOCKING {
    if (ended() || silenced_.load(relaxed)) return;
    counters_.underflows.fetch_add(1, relaxed);
}

void StreamFeed::playOut(double deviceLatency) noexcept {
    silenced_.store(true, relaxed);
    const double bound = std::chrono::duration<double>(MAX_LATENCY).count();
    // A negative latency sleeps not at all.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::clamp(deviceLatency, 0.0, bound)));
}
