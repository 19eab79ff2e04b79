// What a playing stream tells the user on stderr (the device running dry,
// the sound lost and back), from a thread of its own so that a slow or
// stopped terminal never holds up a device's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

// Events that come together, before the teller wakes, are told as one line.
class StreamNotices {
public:
    StreamNotices() = default;
    ~StreamNotices() { stop(); }
    StreamNotices(const StreamNotices&) = delete;
    StreamNotices& operator=(const StreamNotices&) = delete;

    // Starts the teller; `lostWhy` and `backWhy` end the lost and back
    // lines ("the device stopped"). False when the thread cannot start. A
    // second start does nothing. The thread takes the caller's signal mask.
    bool start(const char* lostWhy, const char* backWhy) noexcept;
    // Tells what is still untold, then ends the teller.
    void stop() noexcept;

    // Each from a control or server thread, never a device callback: they
    // wake the teller. `underflows` is the count so far; `raised` says that
    // the latency grew to `latencyMs` for it, else it is at its limit there,
    // and only every doubling of the count is told.
    void ranDry(int underflows, int latencyMs, bool raised) noexcept;
    // Losses and returns alternate: each is told once, in that order.
    void lost() noexcept;
    void back() noexcept;

private:
    void wake() noexcept;
    void tell() noexcept;

    const char* lostWhy_ = "";
    const char* backWhy_ = "";
    std::atomic<std::int32_t> underflows_{0};
    std::atomic<std::int32_t> latencyMs_{0};
    std::atomic<std::int32_t> raises_{0};
    std::atomic<std::int32_t> lost_{0};
    std::atomic<std::int32_t> back_{0};
    std::atomic<std::uint32_t> events_{0};
    std::atomic<bool> done_{false};
    std::thread teller_;
};
