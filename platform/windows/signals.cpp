// The console's control events (Ctrl-C, Ctrl-Break, the console closed),
// handled here and nowhere else; Windows runs the handler on a thread of
// its own, never on an audio thread, so nothing needs holding back.
#include "signals.h"

#include <windows.h>

#include <atomic>

#include "console.h"
#include "signals_windows.h"

namespace {

struct Row {
    DWORD event;
    int exitStatus;
};

// The same statuses as the signals of a terminal: 128 + SIGINT for Ctrl-C,
// + SIGQUIT for Ctrl-Break (the keyboard's other way to stop a program), and
// 0 once the console is gone (an ordinary end, as after a hang-up).
constexpr Row TABLE[] = {
    {CTRL_C_EVENT, 130},    {CTRL_BREAK_EVENT, 131},  {CTRL_CLOSE_EVENT, 0},
    {CTRL_LOGOFF_EVENT, 0}, {CTRL_SHUTDOWN_EVENT, 0},
};

const Row* rowOf(DWORD event) {
    for (const Row& row : TABLE)
        if (row.event == event) return &row;
    return nullptr;
}

std::atomic<int> playing{0};  // catchStopSignals has run
std::atomic<int> noted{-1};   // the event noted last, -1 for none
HANDLE stopped = nullptr;
bool handlerInstalled = false;

BOOL WINAPI onControl(DWORD event) {
    const Row* row = rowOf(event);
    if (row == nullptr) return FALSE;
    if (!playing) {
        // No stream yet: put the console back and end here, as a terminal's
        // signal would.
        consoleRestore();
        ExitProcess(static_cast<UINT>(row->exitStatus));
    }
    noted = static_cast<int>(event);
    SetEvent(stopped);
    // Windows ends the process once this returns for a closing console:
    // the main loop gets the time it is given (5 s) to shut down, and its
    // exit ends this thread first.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
    return TRUE;
}

void install() {
    if (handlerInstalled) return;
    handlerInstalled = SetConsoleCtrlHandler(onControl, TRUE) != 0;
}

}  // namespace

// Writes to a closed pipe fail on Windows: there is no signal to catch. The
// program's first step takes the control events, so that Ctrl-C at a menu
// ends it with the same status whether or not its keys come from the console.
void catchBrokenPipe() { install(); }

void beginKeyModeSignals() { install(); }

void catchStopSignals() {
    if (stopped == nullptr) stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    playing = 1;
    install();
}

bool stopRequested() { return noted.load() >= 0; }

int stopExitStatus() {
    const int event = noted.load();
    const Row* row = event >= 0 ? rowOf(static_cast<DWORD>(event)) : nullptr;
    return row != nullptr ? row->exitStatus : 0;
}

HANDLE stopEvent() { return stopped; }

SignalsHeldScope::SignalsHeldScope(bool) noexcept {}

SignalsHeldScope::~SignalsHeldScope() {}
