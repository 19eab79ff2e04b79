// The input wait on Windows: the console (or the pipe reader's event), the
// control handler's stop event and the thread's window messages.
#include "input_wait.h"

#include <windows.h>

#include "console.h"
#include "console_windows.h"
#include "signals_windows.h"

Wake waitForInput(WaitHandle window, int timeoutMs) {
    if (consoleKeyWaiting()) return Wake::Input;
    HANDLE handles[2];
    DWORD n = 0;
    if (HANDLE console = consoleWaitHandle()) handles[n++] = console;
    if (HANDLE stop = stopEvent()) handles[n++] = stop;
    // The window's messages come to this thread's queue; MWMO_INPUTAVAILABLE
    // also counts those already there but not yet taken.
    const DWORD wakeMask = window != NO_WAIT_HANDLE ? QS_ALLINPUT : 0;
    const DWORD r = MsgWaitForMultipleObjectsEx(n, handles, timeoutMs < 0 ? INFINITE : DWORD(timeoutMs), wakeMask,
                                                MWMO_INPUTAVAILABLE);
    if (r == WAIT_TIMEOUT) return Wake::Timeout;
    return r == WAIT_OBJECT_0 + n ? Wake::Window : Wake::Input;
}
