// Helpers for the audio system's tests: a private temporary folder, a
// recording callback, child processes that are always reaped, and private
// sound servers (PulseAudio, PipeWire) with their own folders.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fsound.h"

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#include <sanitizer/rtsan_interface.h>
#define FSOUND_TEST_RTSAN 1
#endif
#endif

namespace fsound_test {

using keysynth_test::ChildProcess;
using keysynth_test::exitCode;
using keysynth_test::Stdio;

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;
constexpr int kBlockBytes = 32768;
constexpr unsigned kMode = 0x1000150;
constexpr double kBlockSeconds = 8192.0 / kRate;
// PipeWire's longest graph period by default, in frames: a cycle its late
// thread plays as silence telling no client.
constexpr int kPipeWireCycle = 2048;

// The sound server output's latency at the start, on PulseAudio and on
// PipeWire's PulseAudio server, and its bound, in seconds.
constexpr double kServerStartLatency = 0.040;
constexpr double kPipeWireStartLatency = 0.150;
constexpr double kServerMaxLatency = 0.400;

// A sound server address where none answers.
constexpr const char* kNoServer = "unix:/nonexistent/keysynth-test/native";

inline std::string alsaConfig(const char* name) { return std::string(KEYSYNTH_ALSA_DIR) + "/" + name; }

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "keysynth-fsound-XXXXXX").string();
        if (mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool waitFor(auto condition, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Index of the driver with that name, or -1.
inline int driverNamed(const char* name) {
    for (int i = 0; i < FSOUND_GetNumDrivers(); ++i) {
        const char* n = FSOUND_GetDriverName(i);
        if (n && std::strcmp(n, name) == 0) return i;
    }
    return -1;
}

// Fills each block with frames that number themselves across the stream
// (never silence) and notes when each block was asked for.
struct Recorder {
    static constexpr int kMaxBlocks = 256;
    std::atomic<int> blocks{0};
    std::atomic<int> inside{0};
    std::atomic<int> badCalls{0};        // wrong stream, length or user data
    int stopAfter = -1;                  // the call that returns 0
    std::chrono::milliseconds dwell{0};  // time spent in each call
    int stallAt = -1;                    // the call that takes `stall` instead
    int stallEvery = 0;                  // and every this many calls after it
    std::chrono::milliseconds stall{0};
    FSOUND_STREAM* expectedStream = nullptr;
    Clock::time_point at[kMaxBlocks];

    static void frame(std::int64_t i, std::int16_t* lr) {
        const auto v = static_cast<std::int16_t>(1 + i % 30000);
        lr[0] = v;
        lr[1] = static_cast<std::int16_t>(-v);
    }

    static signed char render(FSOUND_STREAM* stream, void* block, int length, void* self) {
        auto& r = *static_cast<Recorder*>(self);
        r.inside.store(1);
        const int n = r.blocks.load();
        if (n < kMaxBlocks) r.at[n] = Clock::now();
        if (length != kBlockBytes || (r.expectedStream && stream != r.expectedStream)) r.badCalls.fetch_add(1);
        auto* frames = static_cast<std::int16_t*>(block);
        for (int f = 0; f < length / 4; ++f) frame(std::int64_t{n} * (length / 4) + f, frames + 2 * f);
        const bool stalls = n == r.stallAt || (r.stallEvery > 0 && n > r.stallAt && r.stallAt >= 0 &&
                                               (n - r.stallAt) % r.stallEvery == 0);
        const auto wait = stalls ? r.stall : r.dwell;
        if (wait.count() > 0) {
#ifdef FSOUND_TEST_RTSAN
            __rtsan::ScopedDisabler slowOnPurpose;  // stands for a slow renderer
#endif
            std::this_thread::sleep_for(wait);
        }
        r.blocks.store(n + 1);
        r.inside.store(0);
        return n + 1 == r.stopAfter ? 0 : 1;
    }

    double secondsBetween(int a, int b) const { return std::chrono::duration<double>(at[b] - at[a]).count(); }

    // Creates a stream that renders into this recorder and plays it.
    FSOUND_STREAM* play() {
        FSOUND_STREAM* s = FSOUND_Stream_Create(render, kBlockBytes, kMode, kRate, this);
        expectedStream = s;
        EXPECT_NE(s, nullptr) << FSOUND_GetError();
        EXPECT_EQ(FSOUND_Stream_Play(0, s), 0) << FSOUND_GetError();
        return s;
    }
};

// The JACK driver of the recorder's ports (recordJack).
inline constexpr const char* kJackRecorderPair = "rec:in_1 + rec:in_2";

// Chooses and initialises an output by its test name: "none" (output 0),
// "alsa" (ALSA through the configuration `config`, on its file device
// "capture", which writes what it plays to the file `capture`), "jack"
// (output 7 into the recorder's ports where it runs, else the graph's
// playback ports), or a sound server's default sink (output 5). What failed, or nullptr; usable in a
// child process, where nothing may be asserted.
inline const char* initOutput(const std::string& output, const std::string& capture = "/dev/null",
                              const char* config = "test.conf") {
    int code = OUTPUT_ESD;
    int driver = 0;
    if (output == "none") {
        code = OUTPUT_NOSOUND;
    } else if (output == "alsa") {
        setenv("ALSA_CONFIG_PATH", alsaConfig(config).c_str(), 1);
        setenv("KEYSYNTH_CAPTURE_FILE", capture.c_str(), 1);
        code = OUTPUT_ALSA;
    } else if (output == "jack") {
        code = OUTPUT_ASIO;
    }
    if (FSOUND_SetOutput(code) != 1) return "SetOutput";
    // A server that is up may still take longer than the half second it is
    // given to answer on a machine that is busy enough: asked again.
    for (int tries = 1; tries < 3 && code == OUTPUT_ESD && FSOUND_GetOutput() != code; ++tries) FSOUND_SetOutput(code);
    if (FSOUND_GetOutput() != code) return "GetOutput: not the output asked for";
    if (code == OUTPUT_ALSA) driver = driverNamed("capture");
    if (code == OUTPUT_ASIO) driver = std::max(driverNamed(kJackRecorderPair), 0);
    if (FSOUND_SetDriver(driver) != 1) return "SetDriver";
    if (FSOUND_Init(kRate, 32, 0) != 1) return "Init";
    return nullptr;
}

// ALSA through ALSA_CONFIG_PATH's config, on its file device "capture",
// which writes what it plays to the file `capture`; initialised.
inline void initOnCaptureDevice(const char* config, const std::string& capture) {
    const char* failed = initOutput("alsa", capture, config);
    ASSERT_EQ(failed, nullptr) << failed << " failed with error " << FSOUND_GetError();
}

// For a process that exits while a stream plays: the exit handler stands
// for the program's window shutdown, registered before the audio system,
// and a callback that runs after it would touch a closed window.
inline std::atomic<bool> windowClosed{false};
inline std::atomic<int> windowChecks{0};  // callbacks so far

inline void closeWindowAtExit() {
    windowClosed.store(true);
    // Longer than a block's period: a callback still due would come in it.
    std::this_thread::sleep_for(std::chrono::duration<double>(2.5 * kBlockSeconds));
}

inline signed char checkWindow(FSOUND_STREAM*, void* block, int length, void*) {
    if (windowClosed.load()) _exit(3);
    std::memset(block, 1, length);
    windowChecks.fetch_add(1);
    return 1;
}

// Where the numbering of Recorder's frames breaks in a recording. Silence
// between two frames is a gap (the device ran dry). So is, on a sound
// server, silence that stands in place of as many frames, the recording
// going on as far on as the silence lasted: a server that missed a graph
// cycle plays silence for that cycle's frames, and its client is not told.
// So is, in a JACK graph of `period` frames recorded from a period's start,
// a break after which the recording goes on in order from the next period
// on: where a client missed its period, the graph may pass one on twice,
// not at all, or torn. A frame that does not follow the one before
// otherwise was dropped, repeated or damaged.
struct Continuity {
    std::int64_t first = -1;         // the number of the first sounding frame, from 1
    std::int64_t sounding = 0;       // frames from the first sounding one
    std::int64_t inOrder = 0;        // sounding frames, each following the one before
    std::int64_t skipped = 0;        // frames jumped over at gaps, less those repeated
    std::int64_t broken = -1;        // index of the first frame out of order; -1 none
    std::vector<std::int64_t> gaps;  // frame index where each gap ends
    std::int64_t replaced = 0;       // gaps whose silence stands in place of frames
};

inline Continuity continuity(const std::vector<std::uint8_t>& bytes, int period = 0) {
    Continuity c;
    const std::size_t frames = bytes.size() / 4;
    std::int16_t previous = 0;
    bool inGap = false;
    std::size_t gapStart = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        std::int16_t lr[2];
        std::memcpy(lr, &bytes[4 * i], 4);
        if (lr[0] == 0 && lr[1] == 0) {
            if (!inGap) gapStart = i;
            inGap = previous != 0;
            continue;
        }
        if (previous != 0) {
            const int expected = previous == 30000 ? 1 : previous + 1;
            const int jump = (lr[0] - expected + 45000) % 30000 - 15000;  // in [-15000, 15000)
            if (period <= 0 && inGap && lr[1] == -lr[0] && jump == static_cast<std::int64_t>(i - gapStart)) {
                c.gaps.push_back(static_cast<std::int64_t>(i));
                ++c.replaced;
                c.skipped += jump;
                previous = lr[0];
                inGap = false;
                ++c.inOrder;
                continue;
            }
            if (lr[1] != -lr[0] || jump != 0) {
                if (period <= 0) {
                    c.broken = static_cast<std::int64_t>(i);
                    return c;
                }
                // On from the next period's first frame, if it is sound.
                const std::size_t next = (i + period - 1) / period * period;
                std::int16_t from[2] = {0, 0};
                if (next < frames) std::memcpy(from, &bytes[4 * next], 4);
                if (next >= frames || from[0] == 0 || from[1] != -from[0]) {
                    c.broken = static_cast<std::int64_t>(i);
                    return c;
                }
                c.gaps.push_back(static_cast<std::int64_t>(next));
                c.skipped += (from[0] - expected + 45000) % 30000 - 15000 - static_cast<std::int64_t>(next - i);
                c.inOrder += static_cast<std::int64_t>(next - i);  // counted as heard, for lastHeard
                previous = from[0];
                i = next;
                inGap = false;
                ++c.inOrder;
                continue;
            }
            if (inGap) c.gaps.push_back(static_cast<std::int64_t>(i));
        }
        if (previous == 0 && c.sounding == 0) {
            c.sounding = static_cast<std::int64_t>(frames - i);
            c.first = lr[0];
        }
        inGap = false;
        previous = lr[0];
        ++c.inOrder;
    }
    return c;
}

// Everything written to stderr while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int fd = open(dir_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrCapture() { restore(); }
    // What was written so far; text() also ends the capture.
    std::string peek() {
        std::fflush(stderr);
        const auto bytes = readFile(dir_.file("stderr"));
        return {bytes.begin(), bytes.end()};
    }
    std::string text() {
        restore();
        return peek();
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    TempDir dir_;
    int saved_ = -1;
};

// A program found in PATH as a child process, ended with SIGTERM at the end
// of the scope or when this thread dies. Its stdout goes to a pipe when
// `pipeOut`, else with its stderr to /dev/null, and its stdin is /dev/null:
// nothing it keeps open may hold the test runner's output open.
inline ChildProcess runProgram(std::vector<std::string> args, bool pipeOut) {
    return ChildProcess::exec(
        std::move(args),
        {.in = Stdio::Null, .out = pipeOut ? Stdio::Pipe : Stdio::Null, .err = Stdio::Null, .endSignal = SIGTERM});
}

// The sound servers the tests play through, as the build found them
// installed: "pulseaudio", "pipewire" or both.
inline std::vector<std::string> soundServers() {
    std::vector<std::string> kinds;
    std::string list = KEYSYNTH_SOUND_SERVERS;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        if (end > at) kinds.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return kinds;
}

// A private sound server of that kind with one null sink "s" at 44100
// frames/s as its default, reachable only through this process's
// environment, which it points at the server's own folder (so tests can run
// side by side). `commands` are pactl commands run once it is up (more
// sinks, another default); `options` go to tests/sound_server.sh as they
// are ("--sink-args", "norewinds=1"). Stopped at scope end; kill() ends it
// at once, as a crash would, and restart() brings up a new one at the same
// address.
class SoundServer {
public:
    explicit SoundServer(std::string kind, std::vector<std::string> commands = {},
                         std::vector<std::string> options = {})
        : kind_(std::move(kind)), commands_(std::move(commands)), options_(std::move(options)) {
        setenv("PULSE_SERVER", ("unix:" + dir_.path() + "/pulse/native").c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", dir_.file("client.conf").c_str(), 1);
        restart();
    }
    bool ready() const { return ready_; }
    const std::string& kind() const { return kind_; }
    const TempDir& dir() const { return dir_; }
    // Graph cycles that PipeWire's PulseAudio server missed for the streams
    // of the client named `client`, as its log tells them; none on
    // PulseAudio. A missed cycle is heard as silence in place of its frames.
    int missedCycles(const std::string& client = "keysynth") const {
        std::ifstream log(dir_.file("pipewire-pulse.log"));
        const std::string mark = "(" + client + "-";
        int missed = 0;
        for (std::string line; std::getline(log, line);) {
            const auto at = line.find(mark);
            const auto count = line.find(") client missed ", at);
            if (at != std::string::npos && count != std::string::npos)
                missed += std::atoi(line.c_str() + count + std::strlen(") client missed "));
        }
        return missed;
    }
    void kill() {
        server_.stop(SIGTERM);
        ready_ = false;
    }
    bool restart() { return restart(options_); }
    // With other options this time ("--no-sink").
    bool restart(const std::vector<std::string>& options) {
        kill();
        std::vector<std::string> args = {KEYSYNTH_SOUND_SERVER_SCRIPT, kind_, dir_.path()};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), commands_.begin(), commands_.end());
        server_ = runProgram(args, true);
        ready_ = server_.running() && server_.waitForLine("ready", 20.0);
        return ready_;
    }

private:
    std::string kind_;
    std::vector<std::string> commands_;
    std::vector<std::string> options_;
    TempDir dir_;
    ChildProcess server_;
    bool ready_ = false;
};

// A null sink that never rewinds what it has played: its monitor then holds
// exactly what the sink played. A rewind takes back frames that the monitor
// has already handed to a recorder, which would show a loss that the sink
// never played.
inline const std::vector<std::string> kPlainSink = {"--sink-args", "norewinds=1"};

// The monitor of the private server's sink "s" recorded to `file`, with a
// large latency so that the recorder does not drive the sink.
inline ChildProcess recordMonitor(const std::string& file) {
    return runProgram({"parec", "--raw", "-d", "s.monitor", "--format=s16le", "--rate=44100", "--channels=2",
                       "--latency-msec=1000", file},
                      false);
}

// A private JACK server on its dummy driver (44100 frames/s, 256-frame
// periods), named after its own folder and reachable only through this
// process's environment. Stopped in order at scope end, after this
// process's clients and the recorder have gone, so that it leaves nothing
// in /dev/shm.
class JackServer {
public:
    JackServer() {
        const std::string name = "keysynth-test-" + std::filesystem::path(dir_.path()).filename().string();
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        server_ = ChildProcess::exec({KEYSYNTH_JACK_SERVER_SCRIPT, name, dir_.path()},
                                     {.in = Stdio::Null, .out = Stdio::Pipe, .err = Stdio::Null, .endSignal = SIGUSR1});
        ready_ = server_.running() && server_.waitForLine("ready", 20.0);
    }
    bool ready() const { return ready_; }

private:
    TempDir dir_;
    ChildProcess server_;
    bool ready_ = false;
};

// Our JACK client "rec" recording what reaches its ports to `file`, from
// before the driver list is read (so that the list has its pair) until the
// end of the scope.
inline ChildProcess recordJack(const std::string& file) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ChildProcess recorder =
        ChildProcess::exec({KEYSYNTH_JACK_RECORDER, "rec"}, {.in = Stdio::Null,
                                                             .out = Stdio::Inherit,
                                                             .err = Stdio::Pipe,
                                                             .setup = [fd] { dup2(fd, STDOUT_FILENO); },
                                                             .endSignal = SIGINT});
    if (fd >= 0) close(fd);
    recorder.waitForLine("ready", 20.0);
    return recorder;
}

// gtest's name for a test of that server or output.
inline std::string serverName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

}  // namespace fsound_test
