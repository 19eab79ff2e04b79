// Marks for code that runs on the audio thread. Placed after a function's
// parameter list: under clang's RealtimeSanitizer, a call from such a
// function that allocates, locks or blocks aborts the run; other compilers
// ignore it.
#pragma once

#if defined(__clang__) && __clang_major__ >= 20
#define KEYSYNTH_NONBLOCKING [[clang::nonblocking]]
#else
#define KEYSYNTH_NONBLOCKING
#endif
