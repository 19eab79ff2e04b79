// What the input wait can watch: a descriptor on POSIX systems, wide enough
// for a handle on others.
#pragma once

#include <cstdint>

using WaitHandle = std::intptr_t;

// No source to watch (an invalid descriptor or handle everywhere).
constexpr WaitHandle NO_WAIT_HANDLE = -1;
