// The audio system's operations: version, output codes and their fallback,
// the driver list, and the error code of every misuse.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "console_lines.h"
#include "fsound.h"
#include "test_support.h"

using namespace fsound_test;

namespace {

// Ignores the buffer and returns 1, so it serves wherever a valid callback is needed to get past
// the null check; what it leaves in the buffer is never looked at here.
signed char silence(FSOUND_STREAM*, void*, int, void*) { return 1; }

// Every test starts with nothing initialised, on output 0, with no sound
// server, and with the test ALSA configuration, whose playable devices are
// capture, mulaw, default.
class AudioApi : public ::testing::Test {
protected:
    // The environment is set before any audio call of the test: no sound server, the test ALSA
    // configuration, and the capture device's output thrown away in /dev/null.
    void SetUp() override {
        setenv("PULSE_SERVER", kNoServer, 1);
        setenv("ALSA_CONFIG_PATH", alsaConfig("test.conf").c_str(), 1);
        setenv("KEYSYNTH_CAPTURE_FILE", "/dev/null", 1);
        // Tests switch to ALSA and TearDown only closes, so without this reset a test would start
        // on whatever output the previous one chose.
        FSOUND_SetOutput(OUTPUT_NOSOUND);
    }
    // Close is needed for the next test's Init to succeed, since a second Init fails with code 1
    // until Close.
    void TearDown() override { FSOUND_Close(); }
};

}  // namespace

// An exact float comparison, so the version must come back as the same float that 3.74f is.
TEST_F(AudioApi, ReportsVersion374) { EXPECT_EQ(FSOUND_GetVersion(), 3.74f); }

// Output 0 needs no device: one driver with a non-empty name, and choosing it and Init both
// succeed.
TEST_F(AudioApi, NoSoundOffersOneDriver) {
    EXPECT_EQ(FSOUND_GetOutput(), OUTPUT_NOSOUND);
    EXPECT_EQ(FSOUND_GetNumDrivers(), 1);
    ASSERT_NE(FSOUND_GetDriverName(0), nullptr);
    EXPECT_STRNE(FSOUND_GetDriverName(0), "");
    EXPECT_EQ(FSOUND_SetDriver(0), 1);
    EXPECT_EQ(FSOUND_Init(44100, 32, 0), 1);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_OK);
}

#ifdef __linux__
// With PULSE_SERVER pointing at no server, each of these codes is accepted with 1, yet the output
// read back is ALSA.
TEST_F(AudioApi, WithoutASoundServerTheCodesThePlatformLacksFallBackToAlsa) {
    for (const int code : {OUTPUT_WAVEOUT, OUTPUT_DIRECTSOUND, OUTPUT_ASIO, OUTPUT_ESD, OUTPUT_ALSA}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(FSOUND_SetOutput(code), 1);
        EXPECT_EQ(FSOUND_GetOutput(), OUTPUT_ALSA);
    }
    // OSS where PortAudio was built with it, else the same fallback.
    FSOUND_SetOutput(OUTPUT_OSS);
    EXPECT_TRUE(FSOUND_GetOutput() == OUTPUT_OSS || FSOUND_GetOutput() == OUTPUT_ALSA);
}

// The order follows the devices of test.conf; the count is asked twice to show that asking again
// gives the same list.
TEST_F(AudioApi, AlsaDriversAreThePlayableDevicesByTheirNamesAskedAnew) {
    FSOUND_SetOutput(OUTPUT_ALSA);
    ASSERT_EQ(FSOUND_GetNumDrivers(), 3);
    EXPECT_STREQ(FSOUND_GetDriverName(0), "capture");
    EXPECT_STREQ(FSOUND_GetDriverName(1), "mulaw");
    EXPECT_STREQ(FSOUND_GetDriverName(2), "default");
    EXPECT_EQ(FSOUND_GetNumDrivers(), 3);
    // Index 3 is one past the end: null, and the error becomes code 14.
    EXPECT_EQ(FSOUND_GetDriverName(3), nullptr);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INVALID_PARAM);
    // Back to output 0, the list is its own again.
    FSOUND_SetOutput(OUTPUT_NOSOUND);
    EXPECT_EQ(FSOUND_GetNumDrivers(), 1);
}

// The mulaw device is listed as playable, so only Init's own check of the format finds that it
// does not fit.
TEST_F(AudioApi, InitChecksTheChosenDevice) {
    FSOUND_SetOutput(OUTPUT_ALSA);
    ASSERT_EQ(FSOUND_SetDriver(driverNamed("mulaw")), 1);  // refuses 16-bit samples
    EXPECT_EQ(FSOUND_Init(44100, 32, 0), 0);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_FORMAT);
    // Still not initialised: another driver may be chosen and tried.
    ASSERT_EQ(FSOUND_SetDriver(driverNamed("capture")), 1);
    EXPECT_EQ(FSOUND_Init(44100, 32, 0), 1);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_OK);
}

TEST_F(AudioApi, NothingAlsaJackOrPortAudioPrintsReachesStderr) {
    // A server name that cannot exist, so that JACK is asked and fails and its complaints have to
    // be kept off stderr.
    setenv("JACK_DEFAULT_SERVER", "keysynth-test-no-such-server", 1);
    StderrCapture err;
    // JACK asked, by the helper and by PortAudio's own client, with no
    // JACK server: libjack complains at length.
    FSOUND_SetOutput(OUTPUT_ASIO);
    FSOUND_SetOutput(OUTPUT_ALSA);
    FSOUND_GetNumDrivers();
    FSOUND_SetDriver(driverNamed("mulaw"));
    EXPECT_EQ(FSOUND_Init(44100, 32, 0), 0);  // PortAudio reports a failed check on stderr here
    EXPECT_EQ(err.text(), "");
}

// PortAudio's own complaints can only be kept off the console by pointing
// the whole process's stderr away while it starts: a line of ours that
// another thread writes meanwhile waits for that to end, and is not lost.
TEST_F(AudioApi, ALineOfOursWrittenWhilePortAudioStartsComesOut) {
    // The capture is taken first, so the identity of the file it put on stderr is known and any
    // change of stderr can be seen.
    StderrCapture err;
    struct stat capture {};
    ASSERT_EQ(fstat(STDERR_FILENO, &capture), 0);
    std::atomic<bool> done{false};
    std::atomic<bool> told{false};
    std::thread notices([&] {
        // Polls every 100 µs; an inode different from the capture's means stderr is pointed away
        // at that moment, and only then is our line written, once.
        for (struct stat now{}; !done.load(); std::this_thread::sleep_for(std::chrono::microseconds(100))) {
            if (fstat(STDERR_FILENO, &now) == 0 && now.st_ino != capture.st_ino) {
                // This call has to wait until stderr is pointed back; if it wrote at once the line
                // would go wherever PortAudio's complaints go and the final check would find
                // nothing.
                tellOnStderr("keysynth: sound back (while PortAudio started)\n");
                told.store(true);
                return;
            }
        }
    });
    // Each switch to ALSA starts PortAudio again; up to 50 tries give the polling thread a chance
    // to catch the short window.
    for (int i = 0; i < 50 && !told.load(); ++i) {
        FSOUND_SetOutput(OUTPUT_ALSA);  // PortAudio starts
        FSOUND_SetOutput(OUTPUT_NOSOUND);
    }
    // Stops the thread when it never saw stderr move, so the join cannot hang.
    done.store(true);
    notices.join();
    ASSERT_TRUE(told.load()) << "stderr never pointed away";
    EXPECT_EQ(err.text(), "keysynth: sound back (while PortAudio started)\n");
}

// Not in the fixture, so only the ALSA configuration is unset here; the results of the calls are
// ignored and only stderr is checked.
TEST(AudioApiSystemConfig, DiscoveryWithTheSystemAlsaConfigurationIsQuiet) {
    unsetenv("ALSA_CONFIG_PATH");  // the system's: dozens of complaints on a machine without sound card
    StderrCapture err;
    FSOUND_SetOutput(OUTPUT_ALSA);
    FSOUND_GetNumDrivers();
    FSOUND_Init(44100, 32, 0);
    FSOUND_Close();
    EXPECT_EQ(err.text(), "");
}

TEST(AudioApiNoDevice, InitWithoutAPlayableDeviceFailsWithCode3) {
    // The one PCM in empty.conf cannot be opened, so the list is empty and Init fails with code 3.
    setenv("ALSA_CONFIG_PATH", alsaConfig("empty.conf").c_str(), 1);
    FSOUND_SetOutput(OUTPUT_ALSA);
    EXPECT_EQ(FSOUND_GetNumDrivers(), 0);  // its one PCM cannot be opened
    EXPECT_EQ(FSOUND_GetDriverName(0), nullptr);
    EXPECT_EQ(FSOUND_Init(44100, 32, 0), 0);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INIT);
    FSOUND_Close();
}
#endif

TEST_F(AudioApi, InvalidChoicesFailWithCode14AndChangeNothing) {
    // Each refused code leaves the output at 0, as the third check shows.
    for (const int code : {3, -1, 8, 1000}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(FSOUND_SetOutput(code), 0);
        EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INVALID_PARAM);
        EXPECT_EQ(FSOUND_GetOutput(), OUTPUT_NOSOUND);
    }
    // On output 0 only driver 0 exists, so 1 and 99 are out of range as much as -1.
    for (const int driver : {-1, 1, 99}) {
        SCOPED_TRACE(driver);
        EXPECT_EQ(FSOUND_SetDriver(driver), 0);
        EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INVALID_PARAM);
        EXPECT_EQ(FSOUND_GetDriverName(driver), nullptr);
    }
    EXPECT_EQ(FSOUND_Init(48000, 32, 0), 0);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INVALID_PARAM);
    EXPECT_EQ(FSOUND_Init(44100, -1, 0), 0);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INVALID_PARAM);
    EXPECT_EQ(FSOUND_Init(44100, 32, 0), 1);  // the failures left it uninitialised
}

// Before Init, the missing initialisation is reported ahead of any check of the arguments: Close
// of null gives code 2 here, but code 14 after Init.
TEST_F(AudioApi, StreamOperationsBeforeInitFailWithCode2) {
    EXPECT_EQ(FSOUND_Stream_Create(silence, kBlockBytes, kMode, kRate, nullptr), nullptr);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_NOT_INITIALISED);
    EXPECT_EQ(FSOUND_Stream_Play(0, nullptr), -1);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_NOT_INITIALISED);
    EXPECT_EQ(FSOUND_Stream_Close(nullptr), 0);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_NOT_INITIALISED);
}

// Init, SetOutput and SetDriver are all refused while initialised; Close is what makes them
// possible again.
TEST_F(AudioApi, ChoicesAfterInitFailWithCode1UntilClose) {
    ASSERT_EQ(FSOUND_Init(44100, 32, 0), 1);
    EXPECT_EQ(FSOUND_Init(44100, 32, 0), 0);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_ALREADY_INITIALISED);
    EXPECT_EQ(FSOUND_SetOutput(OUTPUT_NOSOUND), 0);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_ALREADY_INITIALISED);
    EXPECT_EQ(FSOUND_SetDriver(0), 0);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_ALREADY_INITIALISED);
    FSOUND_Close();
    EXPECT_EQ(FSOUND_Init(44100, 32, 0), 1);
}

// Each case changes exactly one thing from a valid stream, so the refusal can only come from that
// change; kBlockBytes + 2 leaves half of a 4-byte frame of 16-bit stereo.
TEST_F(AudioApi, InvalidStreamArgumentsFailWithCode14) {
    ASSERT_EQ(FSOUND_Init(44100, 32, 0), 1);
    struct Case {
        const char* what;
        FSOUND_STREAMCALLBACK callback;
        int length;
        unsigned mode;
        int rate;
    };
    const Case cases[] = {
        {"no callback", nullptr, kBlockBytes, kMode, kRate},
        {"length 0", silence, 0, kMode, kRate},
        {"negative length", silence, -kBlockBytes, kMode, kRate},
        {"length not whole frames", silence, kBlockBytes + 2, kMode, kRate},
        {"8-bit", silence, kBlockBytes, kMode & ~STREAM_16BITS, kRate},
        {"mono", silence, kBlockBytes, kMode & ~STREAM_STEREO, kRate},
        {"unsigned", silence, kBlockBytes, kMode & ~STREAM_SIGNED, kRate},
        {"rate 48000", silence, kBlockBytes, kMode, 48000},
        {"rate 0", silence, kBlockBytes, kMode, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FSOUND_Stream_Create(c.callback, c.length, c.mode, c.rate, nullptr), nullptr);
        EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INVALID_PARAM);
    }
}

// Play answers -1 on failure, 0 being a channel; channel -2 is refused even with a valid stream,
// and a closed stream counts as no stream.
TEST_F(AudioApi, PlayAndCloseRefuseWhatIsNotAnOpenStream) {
    ASSERT_EQ(FSOUND_Init(44100, 32, 0), 1);
    FSOUND_STREAM* s = FSOUND_Stream_Create(silence, kBlockBytes, kMode, kRate, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(FSOUND_Stream_Play(0, nullptr), -1);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INVALID_PARAM);
    EXPECT_EQ(FSOUND_Stream_Play(-2, s), -1);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INVALID_PARAM);
    EXPECT_EQ(FSOUND_Stream_Close(nullptr), 0);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INVALID_PARAM);
    EXPECT_EQ(FSOUND_Stream_Close(s), 1);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_OK);
    EXPECT_EQ(FSOUND_Stream_Close(s), 0);  // already closed
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INVALID_PARAM);
    EXPECT_EQ(FSOUND_Stream_Play(0, s), -1);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_INVALID_PARAM);
}

// After FSOUND_Close the stream is gone along with the initialisation, so closing it reports code
// 2, not code 14.
TEST_F(AudioApi, CloseEndsEveryStreamAndInitialisation) {
    ASSERT_EQ(FSOUND_Init(44100, 32, 0), 1);
    FSOUND_STREAM* s = FSOUND_Stream_Create(silence, kBlockBytes, kMode, kRate, nullptr);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(FSOUND_Stream_Play(0, s), 0);
    FSOUND_Close();
    EXPECT_EQ(FSOUND_Stream_Close(s), 0);
    EXPECT_EQ(FSOUND_GetError(), AUDIO_ERR_NOT_INITIALISED);
}
