// What the Windows console and input wait need of the control handling.
#pragma once

#include <windows.h>

// The console has been put into key mode: from now on Ctrl-C, Ctrl-Break
// and closing the console put it back before the process ends.
void beginKeyModeSignals();

// Signalled from the moment a stop has been noted (nullptr before
// catchStopSignals), so that a wait that starts after it returns at once.
HANDLE stopEvent();
