// The window's events: its z key gates the envelope, Escape ends the
// program, everything else (the close button included) is ignored.
#pragma once

// Handles every waiting window event, then returns. On Escape it ends the
// process with status 0 instead.
void pollWindow();

// Descriptor of the window system's connection, readable when window
// events arrive; -1 when there is none (no window, or not X11).
int windowFd();

// True when there is a window whose events no descriptor announces (a
// window system other than X11): the main loop must look at it often.
bool windowNeedsPumping();

// From now on, a broken connection to the X display ends the program with
// status 1 and one line on stderr, through the ordinary exit (the stream
// stopped, the terminal restored) but without SDL_Quit.
void watchDisplay();

// True once the display's connection has broken: SDL_Quit would wait on it
// for ever.
bool displayLost();
