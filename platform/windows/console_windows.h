// What the Windows input wait and control handler need of the console.
#pragma once

#include <windows.h>

// The handle that is signalled while console keys (or the end of input)
// may be waiting; nullptr when there is nothing to wait on. Wait on it only
// while consoleKeyWaiting() is false.
HANDLE consoleWaitHandle();
