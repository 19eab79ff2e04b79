// Windows' TLS slots: reading or writing one of the first 64 touches only
// the thread's own block, with no allocation, lock or system call.
#include "thread_word.h"

#include <windows.h>

ThreadWord::ThreadWord() noexcept : slot_(TlsAlloc()) {}

std::uint64_t ThreadWord::get() const noexcept { return reinterpret_cast<std::uintptr_t>(TlsGetValue(slot_)); }

void ThreadWord::set(std::uint64_t value) const noexcept {
    TlsSetValue(slot_, reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)));
}
