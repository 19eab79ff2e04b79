// What every output's stream does alike, whatever library serves it: the
// latency it asks for and how that grows, how long a close lets the device
// play on, how often a server that went away is tried again. The outputs
// only open, start, stop, write and report what their library says.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>

// No device is worth more delay than this, however often it runs dry.
constexpr std::chrono::milliseconds MAX_LATENCY{400};
// How often a server or device that went away is tried again.
constexpr std::chrono::milliseconds RETRY_PERIOD{250};

// The latency a stream asks of its device. It starts where the output says
// and doubles each time the device runs dry, up to MAX_LATENCY, unless the
// output cannot change it (a JACK graph's is the graph's). What is told is
// what the device settled on, which may differ a little from what was asked.
// Read by any thread; changed by the output's control side only.
class StreamLatency {
public:
    void start(double askedSeconds, bool growable) noexcept {
        asked_.store(micros(askedSeconds), relaxed);
        growable_.store(growable, relaxed);
        settled_.store(micros(askedSeconds), relaxed);
    }
    double askedSeconds() const noexcept { return asked_.load(relaxed) / 1e6; }
    // What the device holds now, in ms (rounded as printf's %.0f rounds).
    std::int32_t ms() const noexcept { return static_cast<std::int32_t>(std::lrint(settled_.load(relaxed) / 1e3)); }
    bool canGrow() const noexcept { return growable_.load(relaxed) && asked_.load(relaxed) < kMax; }

    // The device ran dry and can take more: twice as much is asked from now
    // on. False at its limit.
    bool grow() noexcept {
        if (!canGrow()) return false;
        asked_.store(std::min(2 * asked_.load(relaxed), kMax), relaxed);
        grows_.fetch_add(1, relaxed);
        return true;
    }
    // The device took the latency asked: it holds `seconds` now. After a
    // grow(), this is what says that the latency was raised.
    void settled(double seconds) noexcept {
        settled_.store(micros(seconds), relaxed);
        raises_.store(grows_.load(relaxed), std::memory_order_release);
    }
    // Raises so far; what settled() stored with one is seen with it.
    std::int32_t raises() const noexcept { return raises_.load(std::memory_order_acquire); }
    // A raise asked for that the device has not settled yet.
    bool raising() const noexcept { return grows_.load(relaxed) != raises_.load(relaxed); }

private:
    static constexpr auto relaxed = std::memory_order_relaxed;
    static constexpr std::int32_t kMax = std::chrono::microseconds(MAX_LATENCY).count();
    static std::int32_t micros(double seconds) noexcept {
        return static_cast<std::int32_t>(std::lrint(std::clamp(seconds, 0.0, 10.0) * 1e6));
    }
    std::atomic<std::int32_t> asked_{0};  // microseconds
    std::atomic<std::int32_t> settled_{0};
    std::atomic<std::int32_t> grows_{0};
    std::atomic<std::int32_t> raises_{0};
    std::atomic<bool> growable_{false};
};
