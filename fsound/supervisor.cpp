// The supervisor's thread.
#include "supervisor.h"

#include <system_error>

#include "signals.h"
#include "stream_policy.h"

bool Supervisor::start(std::function<bool()> look) noexcept {
    if (thread_.joinable()) return true;
    try {
        look_ = std::move(look);
        stopping_.store(false);
        const HandledSignalsHeld held;
        thread_ = std::thread(&Supervisor::run, this);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void Supervisor::wake() noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    wake_.notify_one();
}

void Supervisor::stop() noexcept {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
    }
    wake_.notify_one();
    thread_.join();
}

void Supervisor::run() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    bool again = false;
    for (;;) {
        const auto due = [this] { return woken_ || stopping_.load(); };
        if (again)
            wake_.wait_for(lock, RETRY_PERIOD, due);
        else
            wake_.wait(lock, due);
        if (stopping_.load()) return;
        woken_ = false;
        lock.unlock();
        again = look_();
        lock.lock();
    }
}
