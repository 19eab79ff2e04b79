// The notices' teller thread and the words of each notice.
#include "stream_notices.h"

#include <cstdio>
#include <system_error>

#include "signals.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

}  // namespace

bool StreamNotices::start(const char* lostWhy, const char* backWhy) noexcept {
    if (teller_.joinable()) return true;
    lostWhy_ = lostWhy;
    backWhy_ = backWhy;
    done_.store(false, relaxed);
    try {
        // Its lines are the program's only business there: no handler runs on
        // it, and a closed stderr fails the write instead of raising SIGPIPE.
        const HandledSignalsHeld held;
        teller_ = std::thread([this] { tell(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void StreamNotices::stop() noexcept {
    if (!teller_.joinable()) return;
    done_.store(true, relaxed);
    wake();
    teller_.join();
}

void StreamNotices::ranDry(int underflows, int latencyMs, bool raised) noexcept {
    if (raised) raises_.fetch_add(1, relaxed);
    latencyMs_.store(latencyMs, relaxed);
    underflows_.store(underflows, relaxed);
    wake();
}

void StreamNotices::lost() noexcept {
    lost_.fetch_add(1, relaxed);
    wake();
}

void StreamNotices::back() noexcept {
    back_.fetch_add(1, relaxed);
    wake();
}

void StreamNotices::wake() noexcept {
    events_.fetch_add(1, std::memory_order_release);
    events_.notify_one();
}

void StreamNotices::tell() noexcept {
    std::uint32_t seen = 0;
    int shownUnderflows = 0;
    int shownRaises = 0;
    int nextAtLimit = 1;  // at the limit, only every doubling of the count is told
    int shownLost = 0;
    int shownBack = 0;
    for (;;) {
        events_.wait(seen, std::memory_order_acquire);
        seen = events_.load(std::memory_order_acquire);
        const int underflows = underflows_.load(relaxed);
        if (underflows > shownUnderflows) {
            const int latency = latencyMs_.load(relaxed);
            const int raises = raises_.load(relaxed);
            if (raises > shownRaises) {
                std::fprintf(stderr, "keysynth: the sound ran dry (underflow %d); latency raised to %d ms\n",
                             underflows, latency);
            } else if (underflows >= nextAtLimit) {
                std::fprintf(stderr, "keysynth: the sound ran dry (underflow %d); latency at its limit of %d ms\n",
                             underflows, latency);
                nextAtLimit = 2 * underflows;
            }
            shownUnderflows = underflows;
            shownRaises = raises;
        }
        for (;;) {
            if (shownLost == shownBack && shownLost < lost_.load(relaxed)) {
                std::fprintf(stderr, "keysynth: sound lost (%s)\n", lostWhy_);
                ++shownLost;
            } else if (shownBack < shownLost && shownBack < back_.load(relaxed)) {
                std::fprintf(stderr, "keysynth: sound back (%s)\n", backWhy_);
                ++shownBack;
            } else {
                break;
            }
        }
        if (done_.load(relaxed)) return;
    }
}
