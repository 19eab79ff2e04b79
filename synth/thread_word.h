// A 64-bit word of each thread's own, zero until the thread first sets it.
// mingw-w64's GCC only emulates thread_local, and a thread's first use of an
// emulated one allocates it and may take a lock; the audio thread must do
// neither. There the word lives in a Windows TLS slot instead, taken at
// start-up, which holds a pointer-sized value of its own.
#pragma once

#include <cstdint>

#ifdef _WIN32
class ThreadWord {
public:
    ThreadWord() noexcept;
    ThreadWord(const ThreadWord&) = delete;
    ThreadWord& operator=(const ThreadWord&) = delete;
    std::uint64_t get() const noexcept;
    void set(std::uint64_t value) const noexcept;

private:
    unsigned long slot_;
};
#endif
