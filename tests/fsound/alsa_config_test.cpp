// ALSA configurations that PortAudio's own device scan cannot cope with (it
// asserts and aborts the process on some): the audio system still lists the
// playable devices, possibly none, and initialisation fails with code 3
// where there is nothing to play on. Each case runs in a child process, so
// an abort fails the case instead of ending the test program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fsound.h"
#include "test_support.h"

using namespace fsound_test;

namespace {

struct Case {
    const char* what;
    const char* config;
    std::vector<std::string> drivers;  // what the driver list must show, in order
};

const Case kCases[] = {
    {"only a null PCM, which PortAudio never lists", "pcm.null { type null }\n", {}},
    {"an empty file", "", {}},
    {"a playable device but no default",
     "pcm.null { type null }\n"
     "pcm.capture { type file; slave.pcm \"null\"; file \"/dev/null\"; format \"raw\" }\n",
     {"capture"}},
    {"a syntax error, which stops PortAudio from starting", "pcm.broken {\n", {}},
};

// Child side: exits 0 when the driver list and Init behave as the case says.
[[noreturn]] void listAndInit(const Case& c, const std::string& path) {
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    FSOUND_SetOutput(OUTPUT_ALSA);
    std::vector<std::string> listed;
    for (int i = 0; i < FSOUND_GetNumDrivers(); ++i) {
        const char* name = FSOUND_GetDriverName(i);
        listed.push_back(name ? name : "(null)");
    }
    if (listed != c.drivers) {
        std::fprintf(stderr, "listed %zu drivers:", listed.size());
        for (const auto& name : listed) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        std::_Exit(1);
    }
    const bool initialised = FSOUND_Init(kRate, 32, 0) == 1;
    if (initialised != !c.drivers.empty() || (!initialised && FSOUND_GetError() != AUDIO_ERR_INIT)) {
        std::fprintf(stderr, "Init gave %d, error %d\n", initialised, FSOUND_GetError());
        std::_Exit(2);
    }
    FSOUND_Close();
    std::_Exit(0);
}

}  // namespace

TEST(AlsaConfig, ConfigurationsThatPortAudioCannotScanGiveADriverListNotAnAbort) {
    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("alsa.conf");
        std::ofstream(path) << c.config;
        EXPECT_EXIT(listAndInit(c, path), ::testing::ExitedWithCode(0), "");
    }
}
