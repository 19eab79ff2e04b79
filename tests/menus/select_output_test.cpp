// The start-up dialogue against a fake audio system and scripted keys. Each
// run happens in a child process, since Escape and the end of input leave
// the process from inside selectOutput.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "fakes.h"
#include "menus.h"

namespace {

using keysynth_test::ChildProcess;
using keysynth_test::exitCode;
using keysynth_test::termSignal;

// Fifty-seven dashes and a newline frame both menus above and below the title and again before the
// prompt.
const std::string SEP = std::string(57, '-') + "\n";
const std::string PROMPT = "Press a corresponding number or ESC to quit\n";
// The entries are listed in key order; MenuKeysMapToOutputCodes shows which output code each key
// sets.
const std::string OUTPUT_MENU = SEP + "Output Type\n" + SEP +
                                "1 - Direct Sound\n"
                                "2 - Windows Multimedia Waveout\n"
                                "3 - ASIO\n"
                                "4 - NoSound\n" +
                                SEP + PROMPT;
// The two end-of-input messages are expected on standard error, while WRONG_VERSION is expected on
// standard output.
const std::string NO_OUTPUT_CHOSEN = "keysynth: the console input ended before an audio output was chosen\n";
const std::string NO_DRIVER_CHOSEN = "keysynth: the console input ended before a driver was chosen\n";
const std::string WRONG_VERSION = "Error : You are using the wrong DLL version!  You should be using FMOD 3.74\n";

// This builds the expected driver menu, numbering names from 1 in vector order. Two drivers give
// "1 - Speakers" and "2 - Headphones" between the separators, and an empty list gives the title's
// separator followed straight by the closing one.
std::string driverMenu(const std::string& outputName, const std::vector<std::string>& drivers) {
    std::string text = SEP + outputName + " Driver list\n" + SEP;
    for (std::size_t i = 0; i < drivers.size(); ++i) text += std::to_string(i + 1) + " - " + drivers[i] + "\n";
    return text + SEP + PROMPT;
}

// Each char goes through unsigned char so that bytes above 127 become 128..255, the key range
// FakeConsole uses, instead of negative values.
std::vector<int> keys(const std::string& bytes) {
    std::vector<int> values;
    for (char c : bytes) values.push_back(static_cast<unsigned char>(c));
    return values;
}

// How one run of selectOutput ended.
struct Outcome {
    std::string out;               // standard output
    std::string err;               // standard error
    std::vector<std::string> log;  // calls to the fakes, in order
    // runSelectOutput sets just one of returned, exitStatus and signal; the other two keep these
    // defaults.
    int returned = -1;             // selectOutput's result, if it returned
    int exitStatus = -1;           // the status, if it left the process itself
    int signal = 0;                // nonzero if the child was killed (a hang)

    // Whole log lines are compared, so "SetOutput 2" does not also count a line such as "SetOutput
    // 20".
    long count(const std::string& call) const { return std::count(log.begin(), log.end(), call); }
};

// A result of 1 gives status 101 and is read back as returned = 1; statuses below 100 are taken as
// selectOutput leaving the process itself.
constexpr int RETURNED = 100;  // child's status is RETURNED + result when selectOutput returns

// Standard output comes from the child helper, the fake-call log from one pipe, and standard error
// from a second pipe. A failed pipe is only recorded as a test failure.
Outcome runSelectOutput() {
    int logPipe[2];
    int errPipe[2];
    if (pipe(logPipe) != 0 || pipe(errPipe) != 0) ADD_FAILURE() << "pipe";
    ChildProcess child = ChildProcess::run([&] {
        // The child closes its read ends and the parent its write ends, so each pipe reaches end
        // of file once the child is gone; otherwise readToEnd would wait out its whole limit.
        close(logPipe[0]);
        close(errPipe[0]);
        fakeLogFd = logPipe[1];
        dup2(errPipe[1], STDERR_FILENO);
        close(errPipe[1]);
        alarm(20);  // a run that never decides is killed rather than hanging the suite
        // The returned value comes back as the child's exit status, which the code below decodes.
        return RETURNED + selectOutput();
    });
    close(logPipe[1]);
    close(errPipe[1]);
    std::string log;
    std::string err;
    child.readToEnd(60, {{logPipe[0], &log}, {errPipe[0], &err}});  // the alarm has ended it long before
    close(logPipe[0]);
    close(errPipe[0]);
    // The child is reaped only after its pipes are drained, so it never stays blocked on a full
    // pipe.
    const int status = child.wait();

    Outcome outcome;
    outcome.out = child.output();
    outcome.err = err;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) outcome.log.push_back(line);
    // A signal, such as the alarm killing a run that never decided, is checked first because such
    // a child has no exit code.
    if (termSignal(status) != 0) {
        outcome.signal = termSignal(status);
    } else if (exitCode(status) >= RETURNED) {
        outcome.returned = exitCode(status) - RETURNED;
    } else {
        outcome.exitStatus = exitCode(status);
    }
    return outcome;
}

// selectOutput runs in a child with its own copy of the fakes, so a run's reads and log never
// reach the next run. Each run starts again from the first scripted key.
class SelectOutputTest : public testing::Test {
protected:
    // fakeAudio.drivers holds pointers into these strings, so the names must be replaced only
    // through useDrivers and must stay alive across runs.
    std::vector<std::string> driverNames = {"Speakers", "Headphones"};

    void SetUp() override {
        // The fakes are globals, so each test starts from defaults instead of the previous test's
        // script and settings.
        fakeAudio = FakeAudio{};
        fakeConsole = FakeConsole{};
        useDrivers(driverNames);
    }
    void useDrivers(const std::vector<std::string>& names) {
        driverNames = names;
        fakeAudio.drivers.clear();
        for (const std::string& name : driverNames) fakeAudio.drivers.push_back(name.c_str());
    }
    Outcome run(const std::vector<int>& script) {
        fakeConsole.keys = script;
        return runSelectOutput();
    }
    Outcome run(const std::string& script) { return run(keys(script)); }
};

TEST_F(SelectOutputTest, ChoosesOutputAndDriverThenInitialises) {
    Outcome r = run("12");
    EXPECT_EQ(r.returned, 1);
    EXPECT_EQ(r.out, OUTPUT_MENU + driverMenu("Direct Sound", driverNames));
    // Trace of "12": '1' sets output code 2. The driver count is asked before each name and once
    // more to end the list, then again for the key read. '2' becomes index 1.
    std::vector<std::string> calls = {
        "GetVersion",    "consoleOpen",     "ReadKey",       "SetOutput 2",     "GetOutput",
        "GetNumDrivers", "GetDriverName 0", "GetNumDrivers", "GetDriverName 1", "GetNumDrivers",
        "ReadKey",       "GetNumDrivers",   "SetDriver 1",   "Init 44100 32 0",
    };
    EXPECT_EQ(r.log, calls);
}

TEST_F(SelectOutputTest, MenuKeysMapToOutputCodes) {
    struct Case {
        char key;
        int output;
        const char* name;
    };
    // The second key '1' picks the first driver, so every case ends by returning 1.
    for (Case c : {Case{'1', 2, "Direct Sound"}, Case{'2', 1, "Windows Multimedia Waveout"}, Case{'3', 7, "ASIO"},
                   Case{'4', 0, "NoSound"}}) {
        Outcome r = run(std::string{c.key, '1'});
        EXPECT_EQ(r.returned, 1) << c.key;
        EXPECT_EQ(r.count("SetOutput " + std::to_string(c.output)), 1) << c.key;
        EXPECT_EQ(r.out, OUTPUT_MENU + driverMenu(c.name, driverNames)) << c.key;
    }
}

TEST_F(SelectOutputTest, OtherKeysAtTheOutputMenuDoNothing) {
    // Letters, digits outside the menu, Enter, and the two values of a cursor key.
    std::vector<int> script = keys("abcA0 5689\r\n\x7f");
    for (int key : {0, 59, 224, 72, 128, 177, 255}) script.push_back(key);
    script.push_back('4');
    script.push_back('1');
    Outcome r = run(script);
    EXPECT_EQ(r.returned, 1);
    EXPECT_EQ(r.out, OUTPUT_MENU + driverMenu("NoSound", driverNames));
    // Only the final '4' reaches the audio system; none of the ignored keys sets or reads an
    // output.
    EXPECT_EQ(r.count("SetOutput 0"), 1);
    EXPECT_EQ(r.count("GetOutput"), 1);
}

TEST_F(SelectOutputTest, ConfirmationNamesTheOutputInEffect) {
    struct Case {
        int output;
        std::string name;
    };
    fakeAudio.reportSetOutput = false;  // the audio system may settle on another output than the one asked for
    // Codes 4, 5 and 6 are not in the menu but still have names. Code 3, codes past 7, negatives
    // and the int limits show an empty name in the title.
    for (const Case& c :
         {Case{0, "NoSound"}, Case{1, "Windows Multimedia Waveout"}, Case{2, "Direct Sound"},
          Case{4, "Open Sound System"}, Case{5, "Enlightment Sound Daemon"}, Case{6, "Alsa"}, Case{7, "ASIO"},
          Case{3, ""}, Case{8, ""}, Case{9, ""}, Case{-1, ""}, Case{INT_MIN, ""}, Case{INT_MAX, ""}}) {
        fakeAudio.output = c.output;
        Outcome r = run("11");
        EXPECT_EQ(r.returned, 1) << c.output;
        EXPECT_EQ(r.out, OUTPUT_MENU + driverMenu(c.name, driverNames)) << c.output;
    }
}

TEST_F(SelectOutputTest, DriverKeysOutOfRangeAreIgnoredAndTheCountAskedEachTime) {
    // '0' is index -1 (count not needed), '3' index 2 (one past the end), 255 is -1 as a signed char.
    Outcome r = run(std::vector<int>{'1', '0', '3', 255, 'a', '2'});
    EXPECT_EQ(r.returned, 1);
    EXPECT_EQ(r.out, OUTPUT_MENU + driverMenu("Direct Sound", driverNames));
    // Trace: '0' and 255 give negative indexes and are rejected without asking the count. '3'
    // (index 2) and 'a' (index 48) are checked against the count of 2 and rejected. '2' is index 1
    // and is taken.
    std::vector<std::string> afterList(r.log.end() - 11, r.log.end());
    std::vector<std::string> calls = {
        "GetNumDrivers",  // the one that ends the list
        "ReadKey",       "ReadKey", "GetNumDrivers", "ReadKey",     "ReadKey",
        "GetNumDrivers", "ReadKey", "GetNumDrivers", "SetDriver 1", "Init 44100 32 0",
    };
    EXPECT_EQ(afterList, calls);
}

TEST_F(SelectOutputTest, NoDrivers) {
    useDrivers({});
    // '1' picks the output. With no drivers, '1', '2' and '9' do nothing, and Escape ends the
    // process with status 0 after the message on standard error.
    Outcome r = run("1129\x1b");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, OUTPUT_MENU + SEP + "Direct Sound Driver list\n" + SEP + SEP + PROMPT);
    EXPECT_EQ(r.err,
              "keysynth: the Direct Sound driver list is empty: no sound server or device answered "
              "(Escape quits; 4 - NoSound plays without one)\n");
    EXPECT_EQ(r.count("SetDriver 0"), 0);
    EXPECT_EQ(r.count("GetDriverName 0"), 0);
}

TEST_F(SelectOutputTest, TenthDriverIsTheKeyAfterNine) {
    useDrivers({"d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10"});
    // ';' is index 10, one past the end, and is ignored; ':' is '1' + 9, index 9, and picks d10.
    Outcome r = run("1;:");  // ';' would be the eleventh
    EXPECT_EQ(r.returned, 1);
    EXPECT_EQ(r.out, OUTPUT_MENU + driverMenu("Direct Sound", driverNames));
    EXPECT_NE(r.out.find("\n10 - d10\n"), std::string::npos);
    EXPECT_EQ(r.count("SetDriver 9"), 1);
    EXPECT_EQ(r.count("Init 44100 32 0"), 1);
}

TEST_F(SelectOutputTest, KeysAbove127NeverPickADriver) {
    // Enough drivers that an unsigned key minus '1' would be in range.
    std::vector<std::string> names;
    // With 256 drivers, an index taken from an unsigned key would be in range, so only reading
    // keys as signed keeps 128..255 out.
    for (int i = 0; i < 256; ++i) names.push_back("driver " + std::to_string(i));
    useDrivers(names);
    std::vector<int> script = {'1'};
    for (int key = 128; key <= 255; ++key) script.push_back(key);
    script.push_back('1');
    Outcome r = run(script);
    EXPECT_EQ(r.returned, 1);  // and 255 was not taken for the end of input
    EXPECT_EQ(r.count("SetDriver 0"), 1);
    EXPECT_EQ(r.count("Init 44100 32 0"), 1);
    // 130 reads are '1', the 128 high keys and the final '1'.
    EXPECT_EQ(r.count("ReadKey"), 130);
}

TEST_F(SelectOutputTest, NullDriverNameIsShownAsNull) {
    fakeAudio.drivers = {"Speakers", nullptr};
    Outcome r = run("12");
    EXPECT_EQ(r.returned, 1);
    // The null name is expected to appear as "(null)" and is still picked by key '2'.
    EXPECT_EQ(r.out, OUTPUT_MENU + driverMenu("Direct Sound", {"Speakers", "(null)"}));
    EXPECT_EQ(r.count("SetDriver 1"), 1);
}

// Names come from other programs. Each shows on a line of its own with no
// byte a terminal would act on but the line ends (none of these names' own
// UTF-8 has a byte in 0x80-0x9F), and its key picks it.
TEST_F(SelectOutputTest, HostileDriverNamesShowAsOneHarmlessLineEachAndStaySelectable) {
    struct Case {
        std::string name;
        std::string shown;
    };
    // Expected forms write each such byte as a backslash, x and two lowercase hex digits. Two-byte
    // UTF-8 for a C1 control and a cut-off sequence are escaped byte by byte, while valid accented
    // UTF-8 and a 300-byte name pass unchanged.
    const std::vector<Case> cases = {
        {"x\x1b]0;pwned\x07\x1b[2J", "x\\x1b]0;pwned\\x07\\x1b[2J"},
        {"Speakers\n2 - Forged", "Speakers\\x0a2 - Forged"},
        {"Speakers\rForged", "Speakers\\x0dForged"},
        {"bell\x07\x7f", "bell\\x07\\x7f"},
        {"\x9b"
         "31mraw C1\x85",
         "\\x9b31mraw C1\\x85"},
        {"\xc2\x9b"
         "31mUTF-8 C1\xc2\x85",
         "\\xc2\\x9b31mUTF-8 C1\\xc2\\x85"},
        {"cut \xe2\x82\x1b[H", "cut \\xe2\\x82\\x1b[H"},
        {std::string(300, 'n'), std::string(300, 'n')},
        {"Haut-parleurs int\xc3\xa9gr\xc3\xa9s", "Haut-parleurs int\xc3\xa9gr\xc3\xa9s"},
    };
    std::vector<std::string> names;
    std::vector<std::string> shown;
    for (const Case& c : cases) {
        names.push_back(c.name);
        shown.push_back(c.shown);
    }
    useDrivers(names);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // With nine cases the keys are '1' through '9', one per driver.
        Outcome r = run(std::string{'1', static_cast<char>('1' + i)});
        EXPECT_EQ(r.returned, 1) << i;
        EXPECT_EQ(r.out, OUTPUT_MENU + driverMenu("Direct Sound", shown)) << i;
        EXPECT_EQ(r.count("SetDriver " + std::to_string(i)), 1) << i;
        // This looks for any C0 control byte other than newline, DEL, or a byte in 0x80..0x9F
        // anywhere in standard output, the menus' own text included.
        const auto control = std::find_if(r.out.begin(), r.out.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return (byte < 0x20 && byte != '\n') || byte == 0x7F || (byte >= 0x80 && byte < 0xA0);
        });
        EXPECT_EQ(control, r.out.end()) << "a control byte at " << control - r.out.begin();
    }
}

TEST_F(SelectOutputTest, EscapeAtTheOutputMenuEndsWithStatusZero) {
    Outcome r =
        run("x\x1b"
            "1");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, OUTPUT_MENU);
    EXPECT_EQ(r.count("SetOutput 2"), 0);
}

TEST_F(SelectOutputTest, EscapeAtTheDriverMenuEndsWithStatusZero) {
    Outcome r =
        run("1x\x1b"
            "1");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, OUTPUT_MENU + driverMenu("Direct Sound", driverNames));
    EXPECT_EQ(r.count("SetDriver 0"), 0);
    EXPECT_EQ(r.count("Init 44100 32 0"), 0);
}

// One line on stderr naming what was left unanswered; where the driver list
// was empty, the line that said so is the only one.
TEST_F(SelectOutputTest, EndOfInputAtEitherMenuEndsWithStatusOneAndOneLineOnStderr) {
    // 'x' is ignored, and the second read gives -1, which ends the run.
    Outcome atOutput = run("x");
    EXPECT_EQ(atOutput.exitStatus, 1);
    EXPECT_EQ(atOutput.out, OUTPUT_MENU);
    EXPECT_EQ(atOutput.err, NO_OUTPUT_CHOSEN);
    EXPECT_EQ(atOutput.count("ReadKey"), 2);  // no read after the end was seen
    EXPECT_EQ(atOutput.count("SetOutput 2"), 0);

    // Three reads here: '1' picks the output, 'x' is ignored, and the third read gives -1.
    Outcome atDriver = run("1x");
    EXPECT_EQ(atDriver.exitStatus, 1);
    EXPECT_EQ(atDriver.out, OUTPUT_MENU + driverMenu("Direct Sound", driverNames));
    EXPECT_EQ(atDriver.err, NO_DRIVER_CHOSEN);
    EXPECT_EQ(atDriver.count("ReadKey"), 3);
    EXPECT_EQ(atDriver.count("Init 44100 32 0"), 0);

    useDrivers({});
    fakeAudio.reportSetOutput = false;  // the output in effect: ALSA, where no server answered
    fakeAudio.output = 6;
    // '1' picks the output. '1', 'w' and '.' do nothing at the empty list, and the end of input
    // then gives status 1 with the empty-list line alone.
    Outcome atEmptyList = run("11w.");
    EXPECT_EQ(atEmptyList.exitStatus, 1);
    EXPECT_EQ(atEmptyList.out, OUTPUT_MENU + SEP + "Alsa Driver list\n" + SEP + SEP + PROMPT);
    EXPECT_EQ(atEmptyList.err,
              "keysynth: the Alsa driver list is empty: no sound server or device answered "
              "(Escape quits; 4 - NoSound plays without one)\n");
}

TEST_F(SelectOutputTest, KeysAreReadOnlyAfterTheConsoleIsOpened) {
    Outcome r = run("12");
    EXPECT_EQ(r.count("ReadKey before consoleOpen"), 0);
    EXPECT_EQ(r.count("consoleOpen"), 1);
}

TEST_F(SelectOutputTest, VersionBelowRequiredIsRefusedBeforeAnyMenu) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A NaN fails every comparison, so these cases check that NaN of either sign is refused like
    // 3.73, 0 and minus infinity. Each is refused before the console is opened.
    for (float version : {3.73f, std::nextafter(3.74f, 0.0f), 0.0f, -inf, nan, -nan}) {
        fakeAudio.version = version;
        Outcome r = run("12");
        EXPECT_EQ(r.returned, 0) << version;
        EXPECT_EQ(r.out, WRONG_VERSION) << version;
        EXPECT_EQ(r.log, std::vector<std::string>{"GetVersion"}) << version;
    }
    // Exactly 3.74, the next float above it, larger values and infinity are all accepted.
    for (float version : {3.74f, std::nextafter(3.74f, 4.0f), 3.75f, 100.0f, inf}) {
        fakeAudio.version = version;
        Outcome r = run("12");
        EXPECT_EQ(r.returned, 1) << version;
        EXPECT_EQ(r.out.find("Error"), std::string::npos) << version;
    }
}

TEST_F(SelectOutputTest, InitialisationFailureReportsTheError) {
    struct Case {
        signed char initResult;
        int error;
        std::string printed;  // after the driver menu
        int returned;
    };
    // An init result of 0 means failure: "Error!" is printed, then the text for the error code,
    // and selectOutput returns 0. Code 12 keeps its trailing space, and 99 gives "Unknown error".
    for (const Case& c : {
             Case{0, 3, "Error!\nError initializing output device.\n", 0},
             Case{0, 6,
                  "Error!\nSoundcard does not support the features needed for this soundsystem (16bit stereo output)\n",
                  0},
             Case{0, 12, "Error!\nNot enough memory \n", 0}, Case{0, 99, "Error!\nUnknown error\n", 0},
             Case{-1, 3, "", 1},  // any nonzero result means ready
         }) {
        fakeAudio.initResult = c.initResult;
        fakeAudio.error = c.error;
        Outcome r = run("12");
        EXPECT_EQ(r.returned, c.returned) << c.error;
        EXPECT_EQ(r.out, OUTPUT_MENU + driverMenu("Direct Sound", driverNames) + c.printed) << c.error;
        EXPECT_EQ(r.count("GetError"), c.returned ? 0 : 1) << c.error;
        EXPECT_EQ(r.count("SetDriver 1"), 1);
    }
}

}  // namespace
