// A child process for the tests: a program run by exec or a function run in
// a fork, its output read with deadlines, its input written, and killed and
// reaped at the end of the scope.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace keysynth_test {

// What ended a process, from its raw wait status: the code it exited with,
// else -1; the signal that killed it, else 0.
inline int exitCode(int status) { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
inline int termSignal(int status) { return status != -1 && WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

// Where one of the child's standard streams goes. Pipe: for input, a pipe
// that write() feeds; for output, the pipe that the parent reads; stderr's
// Pipe is stdout's.
enum class Stdio { Inherit, Null, Pipe };

struct ChildOptions {
    Stdio in = Stdio::Inherit;
    Stdio out = Stdio::Pipe;
    Stdio err = Stdio::Inherit;
    // Instead of the above, the parent reads and writes this descriptor (a
    // pseudo-terminal's master, whose slave `setup` makes the child's
    // terminal); owned from the start, closed in the child.
    int terminal = -1;
    // Runs in the child before exec or the function, after the streams above
    // are in place. Before exec only async-signal-safe calls: another thread
    // of the test may hold a lock that the child would wait on for ever.
    std::function<void()> setup = nullptr;
    // Sent at the end of the scope, and by the kernel should the thread that
    // started it die first.
    int endSignal = SIGKILL;
};

// One of the descriptors that readToEnd takes in, with the text it gives.
struct Source {
    int fd;
    std::string* text;
};

class ChildProcess {
public:
    static constexpr double kNoLimit = std::numeric_limits<double>::infinity();

    // argv[0] is the program: a path if it has a '/', else looked up in PATH.
    static ChildProcess exec(std::vector<std::string> argv, ChildOptions options = {}) {
        const std::string path = argv[0].find('/') == std::string::npos ? findInPath(argv[0]) : argv[0];
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ChildProcess child;
        child.start(options, [&] {
            execve(path.c_str(), args.data(), environ);
            _exit(127);
        });
        return child;
    }

    // The child runs `body` and exits with what it returns, stdio flushed.
    static ChildProcess run(const std::function<int()>& body, ChildOptions options = {}) {
        ChildProcess child;
        std::fflush(nullptr);  // else the child writes out what this process had buffered
        child.start(options, [&] {
            const int status = body();
            std::fflush(nullptr);
            _exit(status);
        });
        return child;
    }

    ChildProcess() = default;
    ChildProcess(ChildProcess&& o) noexcept { *this = std::move(o); }
    ChildProcess& operator=(ChildProcess&& o) noexcept {
        std::swap(pid_, o.pid_);
        std::swap(in_, o.in_);
        std::swap(out_, o.out_);
        std::swap(output_, o.output_);
        std::swap(endSignal_, o.endSignal_);
        return *this;
    }
    ~ChildProcess() {
        stop(endSignal_);
        closeInput();
        if (out_ >= 0) close(out_);
    }

    // Started and not reaped yet.
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The descriptor its output is read from (a terminal's master); -1 if none.
    int outputFd() const { return out_; }
    // What has been read of its output so far.
    const std::string& output() const { return output_; }

    // Reads its output until `line` is a whole line of it (a terminal's "\r"
    // at the end left out); false at the output's end or after `seconds`.
    bool waitForLine(const std::string& line, double seconds) {
        const auto end = deadline(seconds);
        while (!hasLine(line)) {
            pollfd p{out_, POLLIN, 0};
            if (out_ < 0 || !pollUntil(&p, 1, end) || !readSome(out_, output_)) return false;
        }
        return true;
    }

    // Reads its output and `alongside` until each ends, together, so that no
    // pipe fills and stalls the child; false if `seconds` pass first. Closes
    // none of them.
    bool readToEnd(double seconds, std::vector<Source> alongside = {}) {
        if (out_ >= 0) alongside.push_back({out_, &output_});
        std::vector<pollfd> polls;
        for (const Source& s : alongside) polls.push_back({s.fd, POLLIN, 0});
        const auto end = deadline(seconds);
        for (std::size_t open = polls.size(); open > 0;) {
            if (!pollUntil(polls.data(), polls.size(), end)) return false;
            for (std::size_t i = 0; i < polls.size(); ++i) {
                if (polls[i].fd < 0 || polls[i].revents == 0) continue;
                if (!readSome(polls[i].fd, *alongside[i].text)) {
                    polls[i].fd = -1;  // poll passes it over from now on
                    --open;
                }
            }
        }
        return true;
    }

    // One write of all of `bytes` to its input; false if fewer went.
    bool write(std::string_view bytes) {
        return in_ >= 0 && ::write(in_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Ends its input; a terminal hangs up, and has no output after.
    void closeInput() {
        if (in_ < 0) return;
        if (in_ == out_) out_ = -1;
        close(in_);
        in_ = -1;
    }

    // Its raw wait status once it has ended, or -1 if it has not within
    // `seconds` (it runs on) or never started.
    int wait(double seconds = kNoLimit) {
        if (pid_ <= 0) return -1;
        if (!std::isinf(seconds)) {
            // Readable once it has ended; without one, waitpid blocks below.
            const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
            if (fd >= 0) {
                pollfd p{fd, POLLIN, 0};
                const bool ended = pollUntil(&p, 1, deadline(seconds));
                close(fd);
                if (!ended) return -1;
            }
        }
        int status = -1;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }
    // Sends `sig` and reaps it; its raw wait status, -1 if it was not running.
    int stop(int sig = SIGKILL) {
        if (pid_ > 0) kill(pid_, sig);
        return wait();
    }

private:
    using Clock = std::chrono::steady_clock;

    template <typename Exec>
    void start(ChildOptions& options, Exec execOrRun) {
        endSignal_ = options.endSignal;
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        const bool piped = options.terminal < 0 && (options.in != Stdio::Pipe || pipe2(in, O_CLOEXEC) == 0) &&
                           ((options.out != Stdio::Pipe && options.err != Stdio::Pipe) || pipe2(out, O_CLOEXEC) == 0);
        if (options.terminal >= 0) fcntl(options.terminal, F_SETFD, FD_CLOEXEC);
        const pid_t parent = getpid();
        if (piped || options.terminal >= 0) pid_ = fork();
        if (pid_ == 0) {  // only async-signal-safe calls until exec
            prctl(PR_SET_PDEATHSIG, options.endSignal);
            if (getppid() != parent) _exit(127);  // the parent died before the line above
            if (options.terminal >= 0) {
                close(options.terminal);
            } else {
                redirect(options.in, STDIN_FILENO, in[0], null);
                redirect(options.out, STDOUT_FILENO, out[1], null);
                redirect(options.err, STDERR_FILENO, out[1], null);
                for (int fd : {in[0], in[1], out[0], out[1]})
                    if (fd >= 0) close(fd);
            }
            if (null >= 0) close(null);
            if (options.setup) options.setup();
            execOrRun();
        }
        for (int fd : {null, in[0], out[1]})
            if (fd >= 0) close(fd);
        in_ = options.terminal >= 0 ? options.terminal : in[1];
        out_ = options.terminal >= 0 ? options.terminal : out[0];
        if (pid_ < 0) {  // no child: nothing to read or write
            closeInput();
            if (out_ >= 0) close(out_);
            out_ = -1;
        }
    }

    static void redirect(Stdio how, int stream, int pipeEnd, int null) {
        if (how == Stdio::Pipe) dup2(pipeEnd, stream);
        if (how == Stdio::Null) dup2(null, stream);
    }

    static std::string findInPath(const std::string& name) {
        const char* path = std::getenv("PATH");
        const std::string dirs = path ? path : "/usr/bin:/bin";
        for (std::size_t at = 0; at <= dirs.size();) {
            const std::size_t end = std::min(dirs.find(':', at), dirs.size());
            const std::string candidate = dirs.substr(at, end - at) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
            at = end + 1;
        }
        return name;
    }

    static Clock::time_point deadline(double seconds) {
        return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    // Until one of `fds` is ready; false at `end`.
    static bool pollUntil(pollfd* fds, std::size_t count, Clock::time_point end) {
        while (true) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            const int ready = poll(fds, count, static_cast<int>(left));
            if (ready > 0) return true;
            if (ready == 0 || errno != EINTR) return false;
        }
    }

    // One read appended to `text`; false at the end (EIO from a terminal
    // whose other side is gone).
    static bool readSome(int fd, std::string& text) {
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    bool hasLine(const std::string& line) const {
        for (std::size_t at = 0, end; (end = output_.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string_view l(output_.data() + at, end - at);
            if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
            if (l == line) return true;
        }
        return false;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string output_;
    int endSignal_ = SIGKILL;
};

}  // namespace keysynth_test
