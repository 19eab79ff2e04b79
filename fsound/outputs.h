// The ways an output code can be served, each made by its own backend: the
// dispatcher (fsound.cpp) knows the backends by these names alone, and
// which code each serves, in which order of fallback, from its table.
#pragma once

#include <memory>
#include <optional>

#include "output.h"

enum class OutputKind { kNoSound, kSoundServer, kJack, kPortAudio, kCount };

// What making outputs for one choice has found out about the machine's
// servers: whether each takes connections and never answers. A client that
// waits on such a server without a bound (ALSA's pulse and jack plugins)
// would hang, so PortAudio's device scan leaves out what reaches one. Each
// server is asked at most once per choice.
class ServerFindings {
public:
    // From what making its output found, else asked of the server now.
    bool silent(OutputKind server) noexcept;
    void found(OutputKind server, bool silent) noexcept { known_[static_cast<int>(server)] = silent; }

private:
    std::optional<bool> known_[static_cast<int>(OutputKind::kCount)];
};

// Each backend's maker: an output that serves `code` now, or null when its
// server does not answer (`found` then says whether it is silent).
std::unique_ptr<AudioOutput> makeNoSoundOutput(int code, ServerFindings& found) noexcept;
std::unique_ptr<AudioOutput> makePortAudioOutput(int code, ServerFindings& found) noexcept;
std::unique_ptr<AudioOutput> makeSoundServerOutput(int code, ServerFindings& found) noexcept;
std::unique_ptr<AudioOutput> makeJackOutput(int code, ServerFindings& found) noexcept;

// Each server's probe: true when it takes connections but says nothing in
// time.
bool soundServerSilent() noexcept;
bool jackServerSilent() noexcept;
