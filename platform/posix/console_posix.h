// What the POSIX input wait and signal handlers need of the console.
#pragma once

// Descriptor to poll for key input (-1 when there is none). Poll it only
// while consoleKeyWaiting() is false.
int consoleFd();

// Put the terminal back while key mode is still wanted (a stop, or a death
// by a signal), and take key mode again if it is. Async-signal-safe.
void consoleSuspendKeyMode() noexcept;
void consoleResumeKeyMode() noexcept;
