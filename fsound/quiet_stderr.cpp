// The libraries' hooks, and stderr sent to /dev/null and back.
#include "quiet_stderr.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "jack_library.h"

namespace {

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void silenceLibraries() noexcept {
    snd_lib_error_set_handler(ignoreAlsaMessage);
    // PortAudio's JACK host API shares our libjack, and with it the hooks
    // that loading it set.
    loadJack();
}

QuietStderr::QuietStderr() noexcept {
    std::fflush(stderr);
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
}

QuietStderr::~QuietStderr() {
    std::fflush(stderr);
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
}
