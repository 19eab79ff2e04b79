// The audio system's error codes and their messages.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "menus.h"

namespace {

// The test checks every message byte for byte, so a changed or missing character in any message
// fails the test.
TEST(AudioErrorString, EveryKnownCode) {
    // The array is indexed by code: entry i is the exact text for code i, so its 19 entries cover
    // codes 0 through 18 with no gaps.
    const char* expected[] = {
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
        "Not enough memory ",
        "The version number of this file format is not supported",
        "An invalid parameter was passed to this function",
        "Tried to use an EAX command on a non EAX enabled channel or output.",
        "Failed to allocate a new channel",
        "Recording not supported on this device",
        "Required Mediaplayer codec is not installed",
    };
    for (int code = 0; code <= 18; ++code) EXPECT_STREQ(audioErrorString(code), expected[code]) << code;
    // Code 12's text ends in a space, and this checks that it is returned as it stands rather than
    // trimmed.
    EXPECT_EQ(std::string(audioErrorString(12)).back(), ' ');
}

TEST(AudioErrorString, AnyOtherCodeIsUnknown) {
    // These are values just outside 0..18 on both sides, further out, and at both int limits.
    for (int code : {-1, 19, 20, 100, INT_MIN, INT_MAX}) {
        EXPECT_STREQ(audioErrorString(code), "Unknown error") << code;
    }
}

}  // namespace
