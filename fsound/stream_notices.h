// What a playing stream tells the user on stderr (the device running dry,
// the sound lost and back), from a thread of its own that looks at the
// stream's counts every so often: whoever counts (a device callback
// included) never waits, never wakes anyone, and never meets the terminal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "stream_policy.h"

class StreamNotices {
public:
    // `underflows` counts the times the device ran dry; `latency` says
    // whether each grew the latency or found it at its limit.
    StreamNotices(const std::atomic<std::int32_t>& underflows, const StreamLatency& latency) noexcept
        : underflows_(underflows), latency_(latency) {}
    ~StreamNotices() { stop(); }
    StreamNotices(const StreamNotices&) = delete;
    StreamNotices& operator=(const StreamNotices&) = delete;

    // Starts the teller; `lostWhy` and `backWhy` end the lost and back
    // lines ("the device stopped"). False when the thread cannot start. A
    // second start does nothing.
    bool start(const char* lostWhy, const char* backWhy) noexcept;
    // Tells what is still untold, then ends the teller.
    void stop() noexcept;

    // From any thread: the sound was lost, or is back. Losses and returns
    // alternate: each is told once, in that order.
    void lost() noexcept { lost_.fetch_add(1, std::memory_order_relaxed); }
    void back() noexcept { back_.fetch_add(1, std::memory_order_relaxed); }

    // What is new since the last look, told: the teller's step, for whoever
    // owns notices that were not started.
    void look() noexcept;

private:
    void run() noexcept;

    const std::atomic<std::int32_t>& underflows_;
    const StreamLatency& latency_;
    const char* lostWhy_ = "";
    const char* backWhy_ = "";
    std::atomic<std::int32_t> lost_{0};
    std::atomic<std::int32_t> back_{0};

    // The teller's own.
    int toldUnderflows_ = 0;
    int toldRaises_ = 0;
    int nextAtLimit_ = 1;  // at the limit, only every doubling of the count is told
    int toldLost_ = 0;
    int toldBack_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread teller_;
};
