// Standard output, shared by the audio thread and the rest of the program.
// The audio thread never writes it: a terminal held by Ctrl-S or a pipe
// nobody reads would stop the sound. It hands its lines over without
// waiting (a fixed ring: no allocation, no lock, no system call), and they
// come out from a thread that may wait, in the order the program produced
// its lines: every other line printed while a stream plays goes through
// sayInOrder, which writes out what the audio thread handed over first.
#pragma once

#include <cstdint>

#include "realtime.h"

// On the audio thread: printf's `format` (a literal with one %d) with
// `value`, later. When the ring is full (stdout has not moved for that
// many lines), the line is counted as lost instead, and the count is told
// on stderr once stdout moves again.
void sayFromAudioThread(const char* format, std::int32_t value) noexcept KEYSYNTH_NONBLOCKING;

// On any other thread: the audio thread's lines handed over so far, then
// this one, printf-style on stdout. May wait for stdout.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void sayInOrder(const char* format, ...);

// The audio thread's lines handed over so far, written out now.
void sayAudioLines();

// On any thread but the audio thread: one of the program's own lines on
// stderr ("keysynth: ..."), printf-style, whole. Never while a
// StderrElsewhere scope is open: such a line waits for its end rather than
// going where stderr was pointed.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void tellOnStderr(const char* format, ...);

// While a library that can only be silenced by pointing the whole
// process's stderr elsewhere runs: the program's own lines wait. Not on the
// audio thread; never across a wait for a thread that tells something.
class StderrElsewhere {
public:
    StderrElsewhere() noexcept;
    ~StderrElsewhere();
    StderrElsewhere(const StderrElsewhere&) = delete;
    StderrElsewhere& operator=(const StderrElsewhere&) = delete;
};

// A thread that writes the audio thread's lines out while nobody else
// prints, from the stream's start until stopAudioLineTeller, which writes
// out what is left (whether or not the thread ran). It takes the caller's
// signal mask; a second start does nothing.
void startAudioLineTeller();
void stopAudioLineTeller();
