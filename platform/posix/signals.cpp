// Every signal handler of the program, installed here and nowhere else; one
// table says what each signal does at each stage.
#include "signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "console_posix.h"
#include "signals_posix.h"

namespace {

enum class Action : unsigned char {
    None,  // this stage leaves the signal alone
    Die,   // put the terminal back, then die of the signal as if never caught
    Stop,  // Ctrl-Z: the shell gets the terminal while we are stopped
    Note,  // note it and wake the input wait; the main loop shuts down in order
};

// START: catchBrokenPipe, the program's first step. KEY_MODE: consoleOpen,
// once it has a terminal. PLAYING: catchStopSignals, at the end of the
// menus, when there is an audio system to close. A later stage overrides an
// earlier one for the signals it names, whatever order they begin in.
enum Stage { START, KEY_MODE, PLAYING, STAGES };

// The console's stage leaves alone what it finds ignored or handled (nohup,
// a parent's choice); the others take their signals whatever was done.
constexpr bool ONLY_AT_DEFAULT[STAGES] = {false, true, false};

struct Row {
    int sig;
    Action at[STAGES];
    int exitStatus;  // after the main loop has ended on it; 0 if never noted
};

// clang-format off
constexpr Row TABLE[] = {
    // signal   START         KEY_MODE      PLAYING       exit status
    {SIGPIPE, {Action::Note, Action::None, Action::None}, 128 + SIGPIPE},
    {SIGINT,  {Action::None, Action::Die,  Action::Note}, 128 + SIGINT},
    {SIGTERM, {Action::None, Action::Die,  Action::Note}, 128 + SIGTERM},
    {SIGHUP,  {Action::None, Action::Die,  Action::Note}, 0},  // the console is gone: an ordinary end
    {SIGQUIT, {Action::None, Action::Die,  Action::None}, 0},
    {SIGABRT, {Action::None, Action::Die,  Action::None}, 0},
    {SIGTSTP, {Action::None, Action::Stop, Action::None}, 0},
};
// clang-format on
constexpr int ROWS = sizeof TABLE / sizeof TABLE[0];

// Shared with the handlers, which may run on any thread.
std::atomic<unsigned> begun{0};  // a bit per stage
static_assert(std::atomic<unsigned>::is_always_lock_free);
volatile std::sig_atomic_t noted = 0;
// Written before the handlers that use them are installed.
int wakeRead = -1;
int wakeWrite = -1;
// Main thread only.
bool installed[ROWS] = {};

const Row* rowOf(int sig) {
    for (const Row& row : TABLE)
        if (row.sig == sig) return &row;
    return nullptr;
}

Action actionOf(const Row& row) {
    const unsigned stages = begun.load();
    for (int stage = STAGES - 1; stage >= 0; --stage)
        if ((stages & (1u << stage)) != 0 && row.at[stage] != Action::None) return row.at[stage];
    return Action::None;
}

void setHandler(int sig, void (*handler)(int)) {
    struct sigaction act {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0;  // no SA_RESTART: a signal cuts the loop's wait short
    sigaction(sig, &act, nullptr);
}

void note(int sig) {
    noted = sig;
    const char byte = 0;
    // Nonblocking: a full pipe is readable already.
    if (wakeWrite >= 0 && write(wakeWrite, &byte, 1) < 0) {
    }
}

void die(int sig) {
    consoleSuspendKeyMode();
    setHandler(sig, SIG_DFL);
    raise(sig);  // pending until the handler returns
}

extern "C" void onSignal(int sig);

// We take key mode again when continued, or at once if the stop is
// discarded, as it is for an orphaned process group.
void stop(int sig) {
    consoleSuspendKeyMode();
    setHandler(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);  // stops here until SIGCONT
    setHandler(sig, onSignal);
    consoleResumeKeyMode();
}

extern "C" void onSignal(int sig) {
    const int e = errno;
    const Row* row = rowOf(sig);
    switch (row != nullptr ? actionOf(*row) : Action::None) {
        case Action::Note:
            note(sig);
            break;
        case Action::Die:
            die(sig);
            break;
        case Action::Stop:
            stop(sig);
            break;
        case Action::None:
            break;
    }
    errno = e;
}

// Moves a new descriptor above the standard ones: a standard input that was
// closed at start must stay closed, for the console to see that it is.
int aboveStandardFds(int fd) {
    if (fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

bool atDefault(int sig) {
    struct sigaction old {};
    return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL;
}

void begin(Stage stage) {
    bool notes = false;
    for (const Row& row : TABLE) notes = notes || row.at[stage] == Action::Note;
    int fds[2];
    if (notes && wakeRead < 0 && pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        wakeRead = aboveStandardFds(fds[0]);
        wakeWrite = aboveStandardFds(fds[1]);
    }
    begun.fetch_or(1u << stage);  // handlers installed before take the new actions
    for (int i = 0; i < ROWS; ++i) {
        const Row& row = TABLE[i];
        if (row.at[stage] == Action::None || installed[i]) continue;
        if (ONLY_AT_DEFAULT[stage] && !atDefault(row.sig)) continue;
        setHandler(row.sig, onSignal);
        installed[i] = true;
    }
}

// The stop signals, or every signal the table names but a fault's: SIGABRT
// is raised on the very thread that fails.
sigset_t signalsToHold(bool handled) {
    sigset_t set;
    sigemptyset(&set);
    for (const Row& row : TABLE)
        if (handled ? row.sig != SIGABRT : row.at[PLAYING] == Action::Note) sigaddset(&set, row.sig);
    return set;
}

}  // namespace

void catchBrokenPipe() { begin(START); }

void beginKeyModeSignals() { begin(KEY_MODE); }

void catchStopSignals() { begin(PLAYING); }

bool stopRequested() { return noted != 0; }

int stopExitStatus() {
    const Row* row = rowOf(noted);
    return row != nullptr ? row->exitStatus : 0;
}

int stopSignalFd() { return wakeRead; }

SignalsHeldScope::SignalsHeldScope(bool handled) noexcept {
    static_assert(sizeof(sigset_t) <= sizeof saved_);
    const sigset_t held = signalsToHold(handled);
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &held, &saved);
    std::memcpy(saved_, &saved, sizeof saved);
}

SignalsHeldScope::~SignalsHeldScope() {
    sigset_t saved;
    std::memcpy(&saved, saved_, sizeof saved);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}
