/*
 * Checks the command-line helpers without files or environment: whether the client runs windowed,
 * which argument is the launch link, and how the window title is built from the link, user and
 * game. Each test runs its cases straight through the function under test.
 */
#include "shell/launch_command_line.h"

#include <gtest/gtest.h>

#include "session/web_uri.h"

namespace hexar {
namespace {

// A "-w" anywhere gives windowed only if no "-f" appears anywhere, in either order. The match is
// case-sensitive, so "-W" does not count.
TEST(LaunchCommandLineTest, WindowedOnlyWithMinusWAndWithoutMinusF) {
    const struct {
        std::vector<std::string> arguments;
        bool windowed;
    } cases[] = {
        {{"qorvan://a@h/run"}, false},
        {{"-w", "qorvan://a@h/run"}, true},
        {{"-w", "-f", "qorvan://a@h/run"}, false},
        {{"-f", "qorvan://a@h/run", "-w"}, false},
        {{"-W", "qorvan://a@h/run"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(WantsWindowed(c.arguments), c.windowed);
    }
}

TEST(LaunchCommandLineTest, TheLinkIsTheFirstArgumentStartingWithTheScheme) {
    EXPECT_EQ(FindLaunchLink({"-w", "xqorvan://h/run", "qorvan://a@h/run", "qorvan://b@h/run"}),
              "qorvan://a@h/run");
    EXPECT_FALSE(FindLaunchLink({"-w", "xqorvan://h/run", "http://h/run"}));
    EXPECT_FALSE(FindLaunchLink({}));
}

// The bracketed suffix comes from the path after /run: "runGame" gives "[Game]" and "other" gives
// "[other]", while "run" or no path segment (a query instead) gives none.
TEST(LaunchCommandLineTest, TitleNamesUserGameAndTheSecondSegment) {
    const struct {
        const char* link;
        const char* user;
        const char* game;
        const char* title;
    } cases[] = {
        {"qorvan://bob@h/run/runGame", "bob", "runGame", "QorvanClient - bob@runGame [Game]"},
        {"qorvan://bob@h/run?Game=G", "bob", "G", "QorvanClient - bob@G"},
        {"qorvan://bob@h/run/other", "bob", "other", "QorvanClient - bob@other [other]"},
        {"qorvan://bob@h/run/run", "bob", "run", "QorvanClient - bob@run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(MakeWindowTitle(WebUri(c.link), c.user, c.game), c.title);
    }
}

}  // namespace
}  // namespace hexar
