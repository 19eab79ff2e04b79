// The spikes waveform's pseudo-random generator: one state per thread,
// 1 before the thread's first draw, never reseeded.
#pragma once

#include <cstdint>

#include "thread_word.h"

inline std::int32_t randomFrom(std::uint32_t& state) noexcept {
    state = state * 214013u + 2531011u;
    return static_cast<std::int32_t>((state >> 16) & 0x7FFFu);
}

#ifdef _WIN32
// The state kept as state ^ 1, so that a thread's zero word is the state 1.
inline ThreadWord randomWord;
struct ThreadRandomState {
    operator std::uint32_t() const noexcept { return static_cast<std::uint32_t>(randomWord.get()) ^ 1u; }
    ThreadRandomState& operator=(std::uint32_t state) noexcept {
        randomWord.set(state ^ 1u);
        return *this;
    }
};
inline ThreadRandomState randomState;

inline std::int32_t nextRandom() noexcept {
    std::uint32_t state = randomState;
    const std::int32_t value = randomFrom(state);
    randomState = state;
    return value;
}
#else
inline thread_local std::uint32_t randomState = 1;

// The next value, 0 to 32767, of this thread's generator.
inline std::int32_t nextRandom() noexcept { return randomFrom(randomState); }
#endif
