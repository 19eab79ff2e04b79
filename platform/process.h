// The process's surroundings: its standard streams, its environment and
// its console's screen.
#pragma once

// Gives each closed standard stream (input, output, error) the null device:
// left closed, it would be the next one opened, the X display's socket or a
// sound device's, and the menus and status lines would be written into it.
void fillClosedStandardStreams();

// Standard output reaches a pipe or a file at the end of each line at the
// latest.
void writeStdoutByLine();

// Sets an environment variable; one already set keeps its value unless
// `replace`.
void setEnvironment(const char* name, const char* value, bool replace);

// Clears the console with the system's own command (clear, cls); what it
// prints goes where standard output goes, and its result does not matter.
void clearConsole();
