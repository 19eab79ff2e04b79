// Output 0's pacing thread.
#include "nosound_output.h"

#include <chrono>
#include <cstdint>
#include <new>
#include <system_error>

#include "outputs.h"

int NoSoundPacer::start() noexcept {
    if (thread_.joinable()) return AUDIO_OK;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return AUDIO_ERR_PLAY;
    }
    return AUDIO_OK;
}

void NoSoundPacer::stop(bool) noexcept {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // stopped from its own callback: it ends after this call
        return;
    }
    thread_.join();
}

void NoSoundPacer::run() noexcept {
    using namespace std::chrono;
    const auto origin = steady_clock::now();
    const std::int64_t frames = feed_.blockBytes() / StreamFeed::kFrameBytes;
    const std::int64_t rate = feed_.rate();
    // Block n is due at origin + n blocks, reckoned from the origin each
    // time so that waking late never accumulates into drift.
    for (std::int64_t n = 1;; ++n) {
        if (!feed_.renderUnheard()) return;
        const std::int64_t played = n * frames;
        const auto due = origin + seconds(played / rate) + nanoseconds((played % rate) * 1'000'000'000 / rate);
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_until(lock, due, [this] { return stopping_; })) return;
    }
}

std::unique_ptr<AudioOutput> makeNoSoundOutput(int, ServerFindings&) noexcept {
    return std::unique_ptr<AudioOutput>(new (std::nothrow) NoSoundOutput);
}

int NoSoundOutput::open(StreamFeed& feed, std::unique_ptr<OutputStream>& stream) noexcept {
    stream.reset(new (std::nothrow) NoSoundPacer(feed));
    return stream ? AUDIO_OK : AUDIO_ERR_MEMORY;
}
