// The one way an output looks after its device or server off the audio
// thread: a thread of its own, woken when the library reports something
// (from the library's threads, never from a device callback), and tried
// again every RETRY_PERIOD while what it looks after is not back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class Supervisor {
public:
    Supervisor() = default;
    ~Supervisor() { stop(); }
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // `look` runs on the supervisor's thread at each wake; it returns true to
    // run again after RETRY_PERIOD (a wake meanwhile is looked at then). The thread holds the signals
    // the program handles. False when it cannot start; a second start does
    // nothing.
    bool start(std::function<bool()> look) noexcept;
    void wake() noexcept;
    // Returns once `look` is not running and never runs again. Not from
    // `look` itself.
    void stop() noexcept;
    // Set once stop() has begun: a long look (a server asked from another
    // process) ends early on it.
    const std::atomic<bool>& stopping() const noexcept { return stopping_; }

private:
    void run(std::uint32_t seen) noexcept;

    std::function<bool()> look_;
    // Wakes, counted: a library may tell its news from a thread that it is
    // cancelling, where no lock may be taken.
    std::atomic<std::uint32_t> wakes_{0};
    std::atomic<bool> stopping_{false};
    // For the wait between tries, which only stop() cuts short.
    std::mutex mutex_;
    std::condition_variable stopped_;
    std::thread thread_;
};
