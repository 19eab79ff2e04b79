// Console key input on Windows: the console's own key events where standard
// input is a console (no line editing, no echo, the mode restored on every
// way out), else the bytes of a pipe or file, read by a thread of their own
// so that the main loop can wait on them.
#include "console.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "console_keys.h"
#include "console_windows.h"
#include "key_queue.h"
#include "signals_windows.h"

namespace {

bool started = false;
HANDLE in = nullptr;  // standard input, or nullptr when there is none
bool isConsole = false;
bool ended = false;  // end of input seen: -1 from now on

// Key values not yet read; a console read brings at most kRecords events,
// each at most two values, repeated.
constexpr int kRecords = 32;
constexpr int kQueue = 4096;
KeyQueue<kQueue> queue;

// The console's mode, put back at exit and by the control handler, which
// runs on a thread of its own.
DWORD savedMode = 0;
std::atomic<int> keyModeOn{0};

// A pipe or file: its reader thread's bytes, handed over under the lock.
std::mutex pipeLock;
unsigned char pipeBytes[4096];
int pipeLen = 0;
bool pipeEnded = false;
HANDLE pipeReady = nullptr;  // manual reset: set while bytes or the end wait

DWORD WINAPI readPipe(void*) {
    unsigned char chunk[256];
    for (;;) {
        DWORD got = 0;
        const BOOL ok = ReadFile(in, chunk, sizeof chunk, &got, nullptr);
        std::lock_guard<std::mutex> lock(pipeLock);
        if (!ok || got == 0) {
            pipeEnded = true;
            SetEvent(pipeReady);
            return 0;
        }
        // The main loop drains the buffer; a full one waits for it.
        DWORD copied = 0;
        while (copied < got) {
            while (pipeLen == int(sizeof pipeBytes)) {
                pipeLock.unlock();
                Sleep(1);
                pipeLock.lock();
            }
            const DWORD room = DWORD(sizeof pipeBytes) - DWORD(pipeLen);
            const DWORD n = got - copied < room ? got - copied : room;
            std::memcpy(pipeBytes + pipeLen, chunk + copied, n);
            pipeLen += int(n);
            copied += n;
            SetEvent(pipeReady);
        }
    }
}

void start() {
    if (started) return;
    started = true;
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        ended = true;
        return;
    }
    in = h;
    DWORD mode = 0;
    isConsole = GetConsoleMode(in, &mode) != 0;
    if (isConsole) return;
    pipeReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = pipeReady ? CreateThread(nullptr, 0, readPipe, nullptr, 0, nullptr) : nullptr;
    if (thread == nullptr) {
        ended = true;
        return;
    }
    CloseHandle(thread);
}

// A key event's values: its character, or the two values of a key without
// one, as often as the key repeated.
void takeKey(const KEY_EVENT_RECORD& k) {
    const auto ch = static_cast<unsigned char>(k.uChar.AsciiChar);
    // A character typed as Alt + digits on the keypad arrives with Alt's
    // release.
    if (!k.bKeyDown) {
        if (k.wVirtualKeyCode == VK_MENU && ch != 0) queue.push(ch);
        return;
    }
    const KeyDecode d = ch != 0 ? KeyDecode{0, 1, {ch, 0}} : decodeVirtualKey(k.wVirtualKeyCode);
    for (int r = 0; r < (k.wRepeatCount > 0 ? k.wRepeatCount : 1); ++r)
        for (int i = 0; i < d.count; ++i) queue.push(d.values[i]);
}

// Reads the console's waiting events without blocking.
bool readConsoleEvents() {
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(in, &waiting)) {
        ended = true;
        return true;
    }
    if (waiting == 0) return false;
    INPUT_RECORD records[kRecords];
    DWORD got = 0;
    if (!ReadConsoleInputA(in, records, kRecords, &got)) {
        ended = true;
        return true;
    }
    for (DWORD i = 0; i < got; ++i)
        if (records[i].EventType == KEY_EVENT) takeKey(records[i].Event.KeyEvent);
    return true;
}

// Moves the reader thread's bytes into the queue; each byte is a key.
bool readPipeBytes() {
    std::lock_guard<std::mutex> lock(pipeLock);
    const bool any = pipeLen > 0 || pipeEnded;
    for (int i = 0; i < pipeLen; ++i) queue.push(pipeBytes[i]);
    pipeLen = 0;
    if (pipeEnded) ended = true;
    if (!pipeEnded) ResetEvent(pipeReady);
    return any;
}

// Fills the queue if it is empty, waiting for a key only when `wait`.
void pump(bool wait) {
    start();
    while (queue.empty() && !ended) {
        const bool read = isConsole ? readConsoleEvents() : readPipeBytes();
        if (!queue.empty() || ended) return;
        if (read) continue;  // events without keys: look again
        if (!wait) return;
        WaitForSingleObject(consoleWaitHandle(), INFINITE);
    }
}

// Puts the console back if a crash ends the process.
LONG WINAPI restoreOnCrash(EXCEPTION_POINTERS*) {
    consoleRestore();
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void consoleOpen() {
    start();
    if (!isConsole || keyModeOn || !GetConsoleMode(in, &savedMode)) return;
    DWORD mode = savedMode & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT |
                                    ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT);
    mode |= ENABLE_PROCESSED_INPUT;  // Ctrl-C stays a control event
    keyModeOn = 1;
    std::atexit(consoleRestore);
    SetUnhandledExceptionFilter(restoreOnCrash);
    beginKeyModeSignals();
    SetConsoleMode(in, mode);
}

bool consoleKeyWaiting() {
    pump(false);
    return !queue.empty() || ended;
}

int consoleReadKey() {
    pump(true);
    return queue.pop();
}

void consoleRestore() noexcept {
    if (keyModeOn.exchange(0)) SetConsoleMode(in, savedMode);
}

HANDLE consoleWaitHandle() {
    start();
    if (ended) return nullptr;
    return isConsole ? in : pipeReady;
}
