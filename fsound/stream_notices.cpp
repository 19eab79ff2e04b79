// The notices' teller thread and the words of each notice.
#include "stream_notices.h"

#include <chrono>
#include <system_error>

#include "console_lines.h"
#include "signals.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// How often the teller looks. A notice comes at most this long after its
// event: the counts are kept by threads that must not wake anyone.
constexpr std::chrono::milliseconds kLookEvery{100};

}  // namespace

bool StreamNotices::start(const char* lostWhy, const char* backWhy) noexcept {
    if (teller_.joinable()) return true;
    lostWhy_ = lostWhy;
    backWhy_ = backWhy;
    stopping_ = false;
    try {
        const HandledSignalsHeld held;
        teller_ = std::thread(&StreamNotices::run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void StreamNotices::stop() noexcept {
    if (!teller_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    teller_.join();
    look();
}

void StreamNotices::run() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, kLookEvery, [this] { return stopping_; })) {
        lock.unlock();
        look();
        lock.lock();
    }
}

void StreamNotices::look() noexcept {
    // The raise is read first: the latency it settled on comes with it.
    const int raises = latency_.raises();
    const int underflows = underflows_.load(relaxed);
    if (raises > toldRaises_) {
        tellOnStderr("keysynth: the sound ran dry (underflow %d); latency raised to %d ms\n", underflows,
                     static_cast<int>(latency_.ms()));
        toldRaises_ = raises;
        toldUnderflows_ = underflows;
    } else if (underflows > toldUnderflows_ && !latency_.canGrow() && !latency_.raising()) {
        // While the latency can still grow, or is growing, the raise for
        // these is on its way.
        if (underflows >= nextAtLimit_) {
            tellOnStderr("keysynth: the sound ran dry (underflow %d); latency at its limit of %d ms\n", underflows,
                         static_cast<int>(latency_.ms()));
            nextAtLimit_ = 2 * underflows;
        }
        toldUnderflows_ = underflows;
    }
    for (;;) {
        if (toldLost_ == toldBack_ && toldLost_ < lost_.load(relaxed)) {
            tellOnStderr("keysynth: sound lost (%s)\n", lostWhy_);
            ++toldLost_;
        } else if (toldBack_ < toldLost_ && toldBack_ < back_.load(relaxed)) {
            tellOnStderr("keysynth: sound back (%s)\n", backWhy_);
            ++toldBack_;
        } else {
            break;
        }
    }
}
