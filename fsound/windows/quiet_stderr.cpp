// On Windows PortAudio's host APIs print nothing while probing: nothing to
// keep off the console.
#include "quiet_stderr.h"

void silenceLibraries() noexcept {}

QuietStderr::QuietStderr() noexcept : saved_(-1) {}

QuietStderr::~QuietStderr() {}
