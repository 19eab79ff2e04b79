// The supervisor's thread.
#include "supervisor.h"

#include <system_error>

#include "signals.h"
#include "stream_policy.h"

// Moves `look` in and clears stopping_ before the thread exists, so a Supervisor stopped earlier
// can start again without its new thread ending at the first check.
bool Supervisor::start(std::function<bool()> look) noexcept {
    if (thread_.joinable()) return true;
    try {
        look_ = std::move(look);
        stopping_.store(false);
        const HandledSignalsHeld held;
        // Wakes from here on are the thread's, even those before it runs.
        thread_ = std::thread(&Supervisor::run, this, wakes_.load(std::memory_order_acquire));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void Supervisor::wake() noexcept {
    wakes_.fetch_add(1, std::memory_order_release);
    wakes_.notify_one();
}

void Supervisor::stop() noexcept {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    wake();
    {
        std::lock_guard<std::mutex> lock(mutex_);  // not between its look at stopping_ and its wait
    }
    stopped_.notify_one();
    thread_.join();
}

// `seen` is the wake count taken in start(): wakes_.wait returns at once when the count has moved
// from it, so no wake is lost, whenever it came.
void Supervisor::run(std::uint32_t seen) noexcept {
    bool again = false;
    for (;;) {
        if (again) {
            std::unique_lock<std::mutex> lock(mutex_);
            // After a look that asked to run again, only stop() or RETRY_PERIOD ends this wait; a
            // wake during it is covered by the look that follows.
            stopped_.wait_for(lock, RETRY_PERIOD, [this] { return stopping_.load(); });
        } else {
            wakes_.wait(seen, std::memory_order_acquire);
        }
        if (stopping_.load()) return;
        // Taken before look_ runs, so a wake during look_ leaves the count ahead of `seen` and the
        // next wait returns at once.
        seen = wakes_.load(std::memory_order_acquire);
        again = look_();
    }
}
