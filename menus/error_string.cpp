// The audio system's error codes as one-line messages.
#include "menus.h"

namespace {

// Indexed by error code.
constexpr const char* MESSAGES[] = {
    "No errors",
    "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first.",
    "This command failed because FSOUND_Init was not called",
    "Error initializing output device.",
    "The output device is already in use and cannot be reused.",
    "Playing the sound failed.",
    "Soundcard does not support the features needed for this soundsystem (16bit stereo output)",
    "Error setting cooperative level for hardware.",
    "Error creating hardware sound buffer.",
    "File not found",
    "Unknown file format",
    "Error loading file",
    "Not enough memory ",  // the trailing blank is part of the message
    "The version number of this file format is not supported",
    "An invalid parameter was passed to this function",
    "Tried to use an EAX command on a non EAX enabled channel or output.",
    "Failed to allocate a new channel",
    "Recording not supported on this device",
    "Required Mediaplayer codec is not installed",
};
// Derived from the table, so a message added at its end widens the valid codes; with the 19 here
// they are 0..18.
constexpr int MESSAGE_COUNT = sizeof(MESSAGES) / sizeof(MESSAGES[0]);

}  // namespace

// Any code from 0 to MESSAGE_COUNT - 1 indexes MESSAGES directly, so the table's order must follow
// the error codes' numbering. Anything outside, such as -1 or 19, gets "Unknown error", which
// keeps the result from ever being null.
const char* audioErrorString(int code) {
    if (code < 0 || code >= MESSAGE_COUNT) return "Unknown error";
    return MESSAGES[code];
}
