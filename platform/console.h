// Console key input: single keys without echo and without waiting for
// Enter. The terminal's settings are restored on every way out. What follows
// describes a terminal (posix/); on Windows (windows/) the keys come from the
// console's key events, the console's mode stands for the terminal's
// settings, Ctrl-C and the console's other control events for the signals,
// and the bytes of a pipe or file are keys as they are.
#pragma once

// Puts a terminal on standard input into key-at-a-time mode (no canonical
// mode, no echo, signals kept) and arranges its restoration at exit, on the
// signals that end the program and around a Ctrl-Z stop (signals.h says
// which and when). Harmless when standard input is not a terminal or
// absent; a closed standard input is replaced by the null device so nothing
// else takes its place.
void consoleOpen();

// True when consoleReadKey would not wait: a key value is ready, or input
// has ended (the read then gives -1). Never waits for a key; right after an
// ESC byte it waits at most ~30 ms for the rest of an escape sequence.
// When it returns false, nothing is held back that the input wait
// (input_wait.h) would not see.
bool consoleKeyWaiting();

// The next key value, 0..255, waiting for it if need be; -1 at the end of
// input (EOF, hang-up, no standard input), then on every later call.
// Cursor and function keys arrive as two values: a prefix (0 or 224) and
// the key's code (console_keys.h says which sequences are known). A lone
// ESC is the Escape key, 27. Standard input that is not a terminal is read
// the same way, byte by byte as it comes.
int consoleReadKey();

// Puts the terminal back as it was. Async-signal-safe; idempotent.
void consoleRestore() noexcept;
