// Signal handlers that note the signal and write a byte to a pipe, nothing
// else.
#include "stop_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t caught = 0;
// Written once, before any handler is installed.
int wakeRead = -1;
int wakeWrite = -1;

// Moves a new descriptor above the standard ones: a standard input that was
// closed at start must stay closed, for the console to see that it is.
int aboveStandardFds(int fd) {
    if (fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

extern "C" void noteSignal(int sig) {
    const int e = errno;
    caught = sig;
    const char byte = 0;
    // Nonblocking: a full pipe is readable already.
    if (wakeWrite >= 0 && write(wakeWrite, &byte, 1) < 0) {
    }
    errno = e;
}

void catchSignals(std::initializer_list<int> signals) {
    int fds[2];
    if (wakeRead < 0 && pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        wakeRead = aboveStandardFds(fds[0]);
        wakeWrite = aboveStandardFds(fds[1]);
    }
    struct sigaction sa {};
    sa.sa_handler = noteSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a signal cuts the loop's wait short
    for (int sig : signals) sigaction(sig, &sa, nullptr);
}

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    return set;
}

}  // namespace

void catchStopSignals() { catchSignals({SIGINT, SIGTERM, SIGHUP}); }

void catchBrokenPipe() { catchSignals({SIGPIPE}); }

int stopSignal() { return caught; }

int stopSignalFd() { return wakeRead; }

StopSignalsHeld::StopSignalsHeld() noexcept {
    const sigset_t held = stopSignals();
    pthread_sigmask(SIG_BLOCK, &held, &saved_);
}

StopSignalsHeld::~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
