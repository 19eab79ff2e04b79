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

// A thread that writes the audio thread's lines out while nobody else
// prints, from the stream's start until stopAudioLineTeller, which writes
// out what is left (whether or not the thread ran). It takes the caller's
// signal mask; a second start does nothing.
void startAudioLineTeller();
void stopAudioLineTeller();
