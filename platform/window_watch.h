// The window system seen from the main loop: what announces the window's
// events, and a display connection that breaks under the program.
#pragma once

#include "wait_handle.h"

// What becomes readable when window events arrive; NO_WAIT_HANDLE when
// there is none (no window, or a window system that offers none).
WaitHandle windowWaitHandle();

// True when there is a window whose events nothing announces: the main
// loop must look at it often.
bool windowNeedsPumping();

// From now on, a broken connection to the display ends the program with
// status 1 and one line on stderr, through the ordinary exit (the stream
// stopped, the terminal restored) but without SDL_Quit.
void watchDisplay();

// True once the display's connection has broken: SDL_Quit would wait on it
// for ever.
bool displayLost();
