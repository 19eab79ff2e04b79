// A fake audio system: answers from fakeAudio and logs every call.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "fakes.h"
#include "fsound.h"

FakeAudio fakeAudio;
int fakeLogFd = -1;

void fakeLog(const char* format, ...) {
    // fakeLogFd stays -1 unless a test sets it, so calls made outside a logged run write nothing.
    if (fakeLogFd < 0) return;
    char line[128];
    va_list args;
    va_start(args, format);
    // vsnprintf gets one byte less than the buffer, which keeps a byte free for the newline; n is
    // the full length the message would have had.
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    // This clamps n to the text actually stored: a 200-character message gives n = 200, cut to
    // 126, and with the newline 127 bytes are written.
    if (n > static_cast<int>(sizeof line) - 2) n = sizeof line - 2;
    line[n++] = '\n';
    // A short write aborts instead of leaving a partial line in the log.
    if (write(fakeLogFd, line, n) != n) std::abort();
}

float FSOUND_GetVersion() {
    fakeLog("GetVersion");
    return fakeAudio.version;
}

signed char FSOUND_SetOutput(int output) {
    fakeLog("SetOutput %d", output);
    // With reportSetOutput false, the requested code is only logged, and GetOutput keeps answering
    // the preset fakeAudio.output.
    if (fakeAudio.reportSetOutput) fakeAudio.output = output;
    return 1;
}

int FSOUND_GetOutput() {
    fakeLog("GetOutput");
    return fakeAudio.output;
}

int FSOUND_GetNumDrivers() {
    fakeLog("GetNumDrivers");
    return static_cast<int>(fakeAudio.drivers.size());
}

const char* FSOUND_GetDriverName(int driver) {
    fakeLog("GetDriverName %d", driver);
    // Out-of-range indexes get a marker text instead of an element of drivers.
    if (driver < 0 || driver >= static_cast<int>(fakeAudio.drivers.size())) return "<bad index>";
    return fakeAudio.drivers[driver];
}

signed char FSOUND_SetDriver(int driver) {
    fakeLog("SetDriver %d", driver);
    return 1;
}

signed char FSOUND_Init(int mixRate, int softwareChannels, unsigned int flags) {
    fakeLog("Init %d %d %u", mixRate, softwareChannels, flags);
    return fakeAudio.initResult;
}

int FSOUND_GetError() {
    fakeLog("GetError");
    return fakeAudio.error;
}
