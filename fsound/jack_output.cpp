// JACK behind the audio system: the server asked by a helper program, the
// graph's port pairs as drivers, and the client whose process callback
// fills its two ports from the feed.
#include "jack_output.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "console_lines.h"
#include "jack_library.h"
#include "outputs.h"
#include "printable.h"
#include "signals.h"

extern char** environ;

namespace {

JackApi& jack = jackApi;

constexpr auto relaxed = std::memory_order_relaxed;
constexpr int kFrameBytes = StreamFeed::kFrameBytes;
// The process callback works through what JACK asks for in slices of at
// most this many frames (JACK's own periods are rarely larger).
constexpr jack_nframes_t kSliceFrames = 8192;
// Xrun reports closer together than this (or four periods) are one.
constexpr double kSameXrun = 0.05;
// What the resampler asks the feed for at a time.
constexpr long kResamplerInputFrames = 512;
using Clock = std::chrono::steady_clock;

// A client of the server this process names, libjack's threads taking no
// signals (the program's handlers never run in the middle of a period).
jack_client_t* openClient() noexcept {
    const HandledSignalsHeld held;
    jack_status_t status;
    return jack.jack_client_open(JACK_CLIENT_NAME, JackNoStartServer, &status);
}

// Closes a client with the caller's signal mask kept: when the process's
// last client closes, libjack blocks on the calling thread the signals that
// were held on the thread that opened the first one (those above).
void closeClient(jack_client_t* client) noexcept {
    const HandledSignalsHeld held;
    jack.jack_client_close(client);
}

// The helper beside this program (a build folder), else in the libexec
// folder beside its bin (an installation); empty when there is neither.
std::string probePath() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/'));
    for (const std::string& path : {dir + "/" + JACK_PROBE_NAME, dir + "/../libexec/keysynth/" + JACK_PROBE_NAME})
        if (access(path.c_str(), X_OK) == 0) return path;
    return {};
}

// The helper started with its output on `out` and its stderr nowhere, with
// every signal at its default and none held; -1 if it could not start.
pid_t spawnProbe(const std::string& path, int out) noexcept {
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&files) != 0) return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&files);
        return -1;
    }
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, out, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, path.c_str(), &files, &attr, argv, environ) != 0) child = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    return child;
}

}  // namespace

JackAnswer askJackServer(std::chrono::milliseconds timeout, const std::atomic<bool>* quit) noexcept {
    static const std::string probe = probePath();
    if (probe.empty()) {
        static std::once_flag told;
        std::call_once(told, [] { tellOnStderr("keysynth: %s is missing; JACK cannot be asked\n", JACK_PROBE_NAME); });
        return JackAnswer::kNone;
    }
    // The helper's output: nothing but its end, seen as the pipe closing.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return JackAnswer::kNone;
    const pid_t child = spawnProbe(probe, ends[1]);
    close(ends[1]);
    bool ended = false;
    if (child > 0) {
        // In slices, so that a stop is never kept waiting for long.
        constexpr auto slice = std::chrono::milliseconds(25);
        const auto deadline = Clock::now() + timeout;
        pollfd fd{ends[0], POLLIN, 0};
        while (!ended && Clock::now() < deadline && !(quit && quit->load(relaxed))) {
            const int ready = poll(&fd, 1, static_cast<int>(slice.count()));
            char byte;
            if (ready > 0) ended = read(ends[0], &byte, 1) <= 0;
            if (ready < 0 && errno != EINTR) break;
        }
        if (!ended) kill(child, SIGKILL);
    }
    close(ends[0]);
    int status = -1;
    if (child > 0) {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!ended) return child > 0 && !(quit && quit->load(relaxed)) ? JackAnswer::kSilent : JackAnswer::kNone;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? JackAnswer::kAnswers : JackAnswer::kNone;
}

bool jackServerSilent() noexcept { return loadJack() && askJackServer(JACK_CONNECT_TIMEOUT) == JackAnswer::kSilent; }

std::unique_ptr<AudioOutput> makeJackOutput(int, ServerFindings& found) noexcept {
    std::unique_ptr<JackSession> session(new (std::nothrow) JackSession);
    if (!session) return nullptr;
    found.found(OutputKind::kJack, session->silent());
    if (!session->ok()) return nullptr;
    return session;
}

JackSession::JackSession(std::chrono::milliseconds timeout) noexcept {
    if (!loadJack()) return;
    const JackAnswer answer = askJackServer(timeout);
    silent_ = answer == JackAnswer::kSilent;
    client_ = answer == JackAnswer::kAnswers ? openClient() : nullptr;
    if (!client_) return;
    try {
        listDrivers();
        answered_ = true;
    } catch (const std::bad_alloc&) {
        drivers_.clear();
    }
}

JackSession::~JackSession() {
    if (client_) closeClient(client_);
}

namespace {

// A list from jack_get_ports, freed at the end of the scope.
class PortList {
public:
    PortList(jack_client_t* client, unsigned long flags) noexcept
        : names_(jack.jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags)) {}
    ~PortList() {
        if (names_) jack.jack_free(names_);
    }
    PortList(const PortList&) = delete;
    PortList& operator=(const PortList&) = delete;

    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const char** n = names_; n && *n; ++n) all.emplace_back(*n);
        return all;
    }

private:
    const char** names_;
};

std::string clientOf(const std::string& port) { return port.substr(0, port.find(':')); }

// Ports in pairs, in the graph's order, within one client each; a client's
// odd port out takes both channels.
void addPairs(const std::vector<std::string>& ports, std::vector<JackDriver>& drivers) {
    for (std::size_t i = 0; i < ports.size();) {
        if (i + 1 < ports.size() && clientOf(ports[i]) == clientOf(ports[i + 1])) {
            drivers.push_back({ports[i] + " + " + ports[i + 1], ports[i], ports[i + 1]});
            i += 2;
        } else {
            drivers.push_back({ports[i] + " (both channels)", ports[i], ports[i]});
            i += 1;
        }
    }
}

}  // namespace

void JackSession::listDrivers() {
    const std::vector<std::string> hardware = PortList(client_, JackPortIsInput | JackPortIsPhysical).names();
    std::vector<std::string> others = PortList(client_, JackPortIsInput).names();
    others.erase(std::remove_if(others.begin(), others.end(),
                                [&hardware](const std::string& port) {
                                    return std::find(hardware.begin(), hardware.end(), port) != hardware.end();
                                }),
                 others.end());
    addPairs(hardware, drivers_);
    addPairs(others, drivers_);
    drivers_.push_back({"No connection (wire keysynth:left and keysynth:right yourself)", "", ""});
}

int JackSession::init(int driver, int) noexcept {
    if (!answered_ || driver < 0 || driver >= driverCount()) return AUDIO_ERR_INIT;
    try {
        chosen_ = drivers_[driver];
    } catch (const std::bad_alloc&) {
        return AUDIO_ERR_MEMORY;
    }
    return AUDIO_OK;
}

int JackSession::open(StreamFeed& feed, std::unique_ptr<OutputStream>& stream) noexcept {
    JackStream* s = nullptr;
    try {
        s = new JackStream(feed, chosen_);
    } catch (const std::bad_alloc&) {
        return AUDIO_ERR_MEMORY;
    }
    stream.reset(s);
    return s->open(std::exchange(client_, nullptr));
}

int JackStream::open(jack_client_t* client) noexcept {
    scratch_.reset(new (std::nothrow) std::int16_t[2 * kSliceFrames]);
    input_.reset(new (std::nothrow) float[2 * kResamplerInputFrames]);
    output_.reset(new (std::nothrow) float[2 * kSliceFrames]);
    if (!scratch_ || !input_ || !output_) {
        if (client) closeClient(client);
        return AUDIO_ERR_MEMORY;
    }
    // The session has just heard the server: not asked again.
    if (!client) client = openClient();
    if (!client) return AUDIO_ERR_INIT;
    std::lock_guard<std::mutex> lock(lock_);
    return attach(client) ? AUDIO_OK : AUDIO_ERR_INIT;
}

bool JackStream::attach(jack_client_t* client) noexcept {
    client_ = client;
    graphRate_ = static_cast<int>(jack.jack_get_sample_rate(client));
    bool ok = graphRate_ > 0;
    for (int i = 0; i < 2 && ok; ++i) {
        ports_[i] = jack.jack_port_register(client, JACK_PORT_NAMES[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        ok = ports_[i] != nullptr;
    }
    ok = ok && jack.jack_set_process_callback(client, onProcess, this) == 0 &&
         jack.jack_set_xrun_callback(client, onXrun, this) == 0;
    if (ok) jack.jack_on_info_shutdown(client, onShutdown, this);
    if (ok && graphRate_ != feed_.rate()) {
        const double ratio = static_cast<double>(graphRate_) / feed_.rate();
        if (!resampler_ || ratio != ratio_) {
            if (resampler_) src_delete(resampler_);
            int error = 0;
            resampler_ = src_callback_new(onResamplerInput, JACK_RESAMPLER, 2, &error, this);
            ratio_ = ratio;
        }
        ok = resampler_ != nullptr;
        if (ok && graphRate_ != toldRate_) {
            tellOnStderr(
                "keysynth: the JACK graph runs at %d Hz; resampling from %d Hz (the sound is exact at %d Hz only)\n",
                graphRate_, feed_.rate(), feed_.rate());
            toldRate_ = graphRate_;
        }
    } else if (resampler_) {
        src_delete(resampler_);
        resampler_ = nullptr;
    }
    if (!ok) detach();
    return ok;
}

bool JackStream::activate() noexcept {
    feed_.latency().start(static_cast<double>(jack.jack_get_buffer_size(client_)) / graphRate_, false);
    silent_.store(false);
    unwired_.store(!driver_.left.empty(), relaxed);
    {
        const HandledSignalsHeld held;  // the process thread starts here
        if (jack.jack_activate(client_) != 0) return false;
    }
    active_ = true;
    const std::string* targets[2] = {&driver_.left, &driver_.right};
    for (int i = 0; i < 2; ++i) {
        // A port that is not there (any more) leaves ours for wiring by hand.
        const char* ours = jack.jack_port_name(ports_[i]);
        if (!targets[i]->empty() && jack.jack_connect(client_, ours, targets[i]->c_str()) != 0) {
            tellOnStderr("keysynth: cannot connect %s to %s; wire it by hand\n", printable(ours).c_str(),
                         printable(*targets[i]).c_str());
            unwired_.store(false, relaxed);  // then play as with no connection chosen
        }
    }
    feed_.latency().settled(portLatency());
    return true;
}

double JackStream::portLatency() noexcept {
    jack_latency_range_t range{};
    jack.jack_port_get_latency_range(ports_[0], JackPlaybackLatency, &range);
    return static_cast<double>(std::max(range.max, jack.jack_get_buffer_size(client_))) / graphRate_;
}

void JackStream::quiesce() noexcept {
    // Sequentially consistent, with the callback's own pair: either it sees
    // silent_, or this sees it busy and waits for it.
    silent_.store(true);
    for (int waited = 0; busy_.load() && waited < 1000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void JackStream::detach() noexcept {
    if (!client_) return;
    quiesce();
    if (active_) jack.jack_deactivate(client_);
    closeClient(client_);
    client_ = nullptr;
    ports_[0] = ports_[1] = nullptr;
    active_ = false;
}

int JackStream::start() noexcept {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (active_) return AUDIO_OK;
        if (!feed_.notices().start("the JACK server went away", "the JACK server answers again") || !client_ ||
            !activate())
            return AUDIO_ERR_PLAY;
    }
    return supervisor_.start([this] { return look(); }) ? AUDIO_OK : AUDIO_ERR_PLAY;
}

void JackStream::stop(bool drain) noexcept {
    supervisor_.stop();
    std::lock_guard<std::mutex> lock(lock_);
    // What the ports have handed on plays out while the callback gives
    // silence.
    if (drain && active_ && !lost_.load(relaxed)) feed_.playOut(feed_.latency().ms() / 1000.0);
    detach();
    if (resampler_) src_delete(resampler_);
    resampler_ = nullptr;
}

double JackStream::latency() noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    if (!client_ || !active_ || lost_.load(relaxed)) return 0.0;
    return portLatency();
}

bool JackStream::look() noexcept {
    if (!lost_.load(relaxed)) return false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (client_) {
            // The server has dropped the client; closing it frees what is
            // ours. A new one is tried a retry period from now.
            feed_.notices().lost();
            active_ = false;
            detach();
            return true;
        }
    }
    if (askJackServer(JACK_CONNECT_TIMEOUT, &supervisor_.stopping()) != JackAnswer::kAnswers) return true;
    jack_client_t* client = openClient();
    if (!client) return true;
    std::lock_guard<std::mutex> lock(lock_);
    if (supervisor_.stopping()) {
        closeClient(client);
        return false;
    }
    lost_.store(false, relaxed);  // from here on, a loss is the new client's
    if (attach(client) && activate()) {
        feed_.notices().back();
        return false;
    }
    detach();
    lost_.store(true, relaxed);
    return true;
}

// On libjack's thread that tells the client of the graph's events. The
// server reports one stall of ours twice, at once (its log says "XRun"
// twice): reports that come close together are the same underflow.
int JackStream::onXrun(void* self) {
    auto& out = *static_cast<JackStream*>(self);
    const auto now = Clock::now().time_since_epoch().count();
    const auto since = std::chrono::duration<double>(Clock::duration(now - out.lastXrun_)).count();
    if (out.lastXrun_ == 0 || since > std::max(kSameXrun, 4 * out.feed_.latency().ms() / 1000.0)) out.feed_.underflow();
    out.lastXrun_ = now;
    return 0;
}

// On a thread of libjack's, perhaps the process thread: no JACK call here.
void JackStream::onShutdown(jack_status_t, const char*, void* self) {
    auto& out = *static_cast<JackStream*>(self);
    out.lost_.store(true, relaxed);
    out.supervisor_.wake();
}

int JackStream::onProcess(jack_nframes_t frames, void* self) KEYSYNTH_NONBLOCKING {
    auto& out = *static_cast<JackStream*>(self);
    auto* left = static_cast<float*>(jack.jack_port_get_buffer(out.ports_[0], frames));
    auto* right = static_cast<float*>(jack.jack_port_get_buffer(out.ports_[1], frames));
    out.busy_.store(true);
    if (out.unwired_.load(relaxed) && jack.jack_port_connected(out.ports_[0]) > 0 &&
        jack.jack_port_connected(out.ports_[1]) > 0)
        out.unwired_.store(false, relaxed);
    if (out.silent_.load() || out.unwired_.load(relaxed)) {
        out.busy_.store(false);
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
        return 0;
    }
    for (jack_nframes_t done = 0; done < frames;) {
        const jack_nframes_t n = std::min(frames - done, kSliceFrames);
        if (out.resampler_)
            out.resampleInto(left + done, right + done, n);
        else
            out.fillPorts(left + done, right + done, n);
        done += n;
    }
    out.busy_.store(false);
    return 0;
}

void JackStream::fillPorts(float* left, float* right, jack_nframes_t frames) noexcept KEYSYNTH_NONBLOCKING {
    std::int16_t* frame = scratch_.get();
    feed_.fill(reinterpret_cast<std::byte*>(frame), frames * kFrameBytes);
    // The block is heard once it has crossed the graph.
    feed_.timeRender(feed_.latency().ms() / 1000.0, 0.0);
    constexpr float scale = 1.0f / JACK_SAMPLE_SCALE;
    for (jack_nframes_t i = 0; i < frames; ++i) {
        left[i] = frame[2 * i] * scale;
        right[i] = frame[2 * i + 1] * scale;
    }
}

void JackStream::resampleInto(float* left, float* right, jack_nframes_t frames) noexcept KEYSYNTH_NONBLOCKING {
    float* frame = output_.get();
    const long made = src_callback_read(resampler_, ratio_, frames, frame);
    const auto n = static_cast<jack_nframes_t>(std::max(made, 0L));
    for (jack_nframes_t i = 0; i < n; ++i) {
        left[i] = frame[2 * i];
        right[i] = frame[2 * i + 1];
    }
    std::fill(left + n, left + frames, 0.0f);
    std::fill(right + n, right + frames, 0.0f);
}

long JackStream::onResamplerInput(void* self, float** data) KEYSYNTH_NONBLOCKING {
    auto& out = *static_cast<JackStream*>(self);
    if (out.feed_.ended()) return 0;
    std::int16_t* frame = out.scratch_.get();
    out.feed_.fill(reinterpret_cast<std::byte*>(frame), kResamplerInputFrames * kFrameBytes);
    constexpr float scale = 1.0f / JACK_SAMPLE_SCALE;
    for (long i = 0; i < 2 * kResamplerInputFrames; ++i) out.input_[i] = frame[i] * scale;
    *data = out.input_.get();
    return kResamplerInputFrames;
}
