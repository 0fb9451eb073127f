// SDL for the platform tests: the dummy video driver, so windows, the cursor and the event
// queue work without a display, and SDL shut down after the last test.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class SdlEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override { SDL_Quit(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

}  // namespace

// SDL's video subsystem opens a D-Bus connection whose buffers libdbus keeps until the process
// ends (SDL 2.26 never calls dbus_shutdown); not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
