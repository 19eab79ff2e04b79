// What the POSIX console and input wait need of the signal handling.
#pragma once

// The console has put a terminal into key mode: from now on the signals that
// end the program restore it first, and Ctrl-Z gives it back while stopped.
// Only signals still at their default action are taken.
void beginKeyModeSignals();

// Readable from the moment a signal has been noted, so that a poll() that
// starts just after the signal still returns at once; -1 if it could not be
// made (the signal then only cuts a poll short that has already begun).
int stopSignalFd();
