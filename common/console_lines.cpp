// The audio thread's ring of lines, and the one lock that keeps stdout's
// lines in the order they were produced.
#include "console_lines.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// The audio thread's only line is the envelope's, at most two per note, and
// notes come from the main thread, which a stopped stdout holds up too: a
// few entries would do; this many leave room to spare.
constexpr std::uint32_t kCapacity = 64;

// One producer (the audio thread: one at a time, whichever thread serves the
// device), consumers in turn under `order`.
struct Ring {
    struct Line {
        const char* format;
        std::int32_t value;
    };
    std::array<Line, kCapacity> lines{};
    std::atomic<std::uint32_t> written{0};  // free-running counts
    std::atomic<std::uint32_t> read{0};
    std::atomic<std::int32_t> lost{0};
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
};

Ring ring;
// Held while writing a line to stdout, so that the audio thread's lines
// come out between whole lines of the others', in order.
std::mutex order;
// Held while writing one of our lines to stderr, and while stderr points
// elsewhere.
std::mutex stderrTurn;

void vtell(const char* format, va_list args) {
    std::lock_guard<std::mutex> lock(stderrTurn);
    std::vfprintf(stderr, format, args);
}

void tell(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vtell(format, args);
    va_end(args);
}

// With `order` held.
void writeOut() {
    const std::uint32_t begin = ring.read.load(relaxed);
    const std::uint32_t end = ring.written.load(std::memory_order_acquire);
    for (std::uint32_t r = begin; r != end; ++r) {
        const Ring::Line line = ring.lines[r % kCapacity];
        ring.read.store(r + 1, std::memory_order_release);
        std::printf(line.format, static_cast<int>(line.value));
    }
    // Out now, however stdout is buffered: they were due when handed over.
    if (end != begin) std::fflush(stdout);
    if (const std::int32_t lost = ring.lost.exchange(0, relaxed); lost > 0) {
        tell("keysynth: standard output stood still; %d line%s of the sound engine could not be kept\n",
             static_cast<int>(lost), lost == 1 ? "" : "s");
    }
}

struct Teller {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};
Teller teller;

// The audio thread cannot wake anyone without a system call, so the teller
// looks every so often. A line comes out at most this long after its block
// was rendered, which is before the block has finished playing.
constexpr std::chrono::milliseconds kLookEvery{100};

}  // namespace

void sayFromAudioThread(const char* format, std::int32_t value) noexcept KEYSYNTH_NONBLOCKING {
    const std::uint32_t w = ring.written.load(relaxed);
    if (w - ring.read.load(std::memory_order_acquire) == kCapacity) {
        ring.lost.fetch_add(1, relaxed);
        return;
    }
    ring.lines[w % kCapacity] = {format, value};
    ring.written.store(w + 1, std::memory_order_release);
}

void sayInOrder(const char* format, ...) {
    std::lock_guard<std::mutex> lock(order);
    writeOut();
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void sayAudioLines() {
    std::lock_guard<std::mutex> lock(order);
    writeOut();
}

void startAudioLineTeller() {
    std::lock_guard<std::mutex> lock(teller.mutex);
    if (teller.thread.joinable()) return;
    teller.stopping = false;
    try {
        teller.thread = std::thread([] {
            std::unique_lock<std::mutex> lock(teller.mutex);
            while (!teller.wake.wait_for(lock, kLookEvery, [] { return teller.stopping; })) {
                lock.unlock();
                sayAudioLines();
                lock.lock();
            }
        });
    } catch (const std::system_error&) {
        // No teller: the lines come out before the main thread's next one.
    }
}

void stopAudioLineTeller() {
    bool running;
    {
        std::lock_guard<std::mutex> lock(teller.mutex);
        running = teller.thread.joinable();
        teller.stopping = true;
    }
    if (running) {
        teller.wake.notify_all();
        teller.thread.join();
    }
    sayAudioLines();
}

void tellOnStderr(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vtell(format, args);
    va_end(args);
}

StderrElsewhere::StderrElsewhere() noexcept { stderrTurn.lock(); }

StderrElsewhere::~StderrElsewhere() { stderrTurn.unlock(); }
