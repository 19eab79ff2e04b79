// The process's surroundings at start: its standard streams and its
// environment.
#pragma once

// Gives each closed standard stream (input, output, error) the null device:
// left closed, it would be the next one opened, the X display's socket or a
// sound device's, and the menus and status lines would be written into it.
void fillClosedStandardStreams();

// Sets an environment variable; one already set keeps its value unless
// `replace`.
void setEnvironment(const char* name, const char* value, bool replace);
