// pollWindow on SDL's dummy video driver, fed with pushed events: the z
// gate, Escape's exit, and the events that must do nothing; and the
// surface clear that the renderer runs.
#include "window.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "patch.h"
#include "screen.h"

namespace {

// The video mode is set once for the whole suite. Each test starts from a fresh patch and an empty
// event queue.
class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
        ASSERT_NE(SDL_SetVideoMode(640, 800, 0, SDL_ANYFORMAT), nullptr) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    // Tests read env.active and env.segment, so each starts from the state createPatch leaves.
    void SetUp() override {
        createPatch();
        pollWindow();  // whatever SDL queued on its own at start
    }

    static void pushKey(Uint8 type, SDLKey sym) {
        SDL_Event e{};
        e.type = type;
        e.key.type = type;
        // The state field follows the type, pressed for a key-down and released for a key-up.
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        ASSERT_EQ(SDL_PushEvent(&e), 0) << SDL_GetError();
    }

    // Runs one pollWindow and returns what it printed. The fflush pushes buffered output into the
    // capture before the capture ends.
    static std::string drain() {
        ::testing::internal::CaptureStdout();
        pollWindow();
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(Window, ZPressTriggersAndReleaseReleases) {
    pushKey(SDL_KEYDOWN, SDLK_z);
    // A press prints a blank line before TRIG, but a release prints only UNTRIG.
    EXPECT_EQ(drain(), "\nTRIG\n");
    EXPECT_EQ(env.active, 1);
    EXPECT_EQ(env.segment, SEGMENT_ATTACK);

    pushKey(SDL_KEYUP, SDLK_z);
    EXPECT_EQ(drain(), "UNTRIG\n");
    EXPECT_EQ(env.segment, SEGMENT_RELEASED);
}

TEST_F(Window, EveryWaitingEventIsHandledInOneCall) {
    pushKey(SDL_KEYDOWN, SDLK_z);
    pushKey(SDL_KEYUP, SDLK_z);
    pushKey(SDL_KEYDOWN, SDLK_z);
    // All three events are handled in one call, in the order they were pushed. The second drain
    // shows that the queue was emptied.
    EXPECT_EQ(drain(), "\nTRIG\nUNTRIG\n\nTRIG\n");
    EXPECT_EQ(drain(), "");
}

TEST_F(Window, OtherKeysAndTheCloseRequestDoNothing) {
    for (SDLKey sym : {SDLK_a, SDLK_w, SDLK_PERIOD, SDLK_RETURN, SDLK_SPACE}) {
        pushKey(SDL_KEYDOWN, sym);
        pushKey(SDL_KEYUP, sym);
    }
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 0);
    EXPECT_EQ(drain(), "");
    // Neither field moves from its fresh-patch value.
    EXPECT_EQ(env.active, 0);
    EXPECT_EQ(env.segment, SEGMENT_ATTACK);
}

TEST_F(Window, EscapeEndsTheProcessWithStatusZeroLeavingLaterEventsUnhandled) {
    // The threadsafe style runs each death test in a fresh run of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (Uint8 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        EXPECT_EXIT(
            {
                std::fflush(stdout);
                dup2(STDERR_FILENO, STDOUT_FILENO);  // a stray TRIG fails the match
                pushKey(type, SDLK_ESCAPE);
                pushKey(SDL_KEYDOWN, SDLK_z);  // must not be reached
                pollWindow();
                std::fprintf(stderr, "pollWindow returned\n");
                std::_Exit(3);
            },
            ::testing::ExitedWithCode(0), "^$");
    }
}

// Each byte of the first w*4 bytes of each row must be zero. Bytes past those, up to the pitch,
// are not checked. The null call must return without a fault.
TEST(Screen, ClearBlackensEveryRowUpToItsWidthAndSkipsNull) {
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, 64, 8, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    ASSERT_NE(s, nullptr);
    std::memset(s->pixels, 0x7F, static_cast<std::size_t>(s->pitch) * s->h);
    clearScreen(s);
    clearScreen(nullptr);
    const auto* px = static_cast<const unsigned char*>(s->pixels);
    for (int y = 0; y < s->h; ++y)
        for (int x = 0; x < s->w * 4; ++x) ASSERT_EQ(px[y * s->pitch + x], 0) << x << "," << y;
    SDL_FreeSurface(s);
}

}  // namespace
