/*
 * Tests WindowTimers, which keeps timers by id, hands back the ids due at a given time and says
 * how long a loop may wait for the next one. Every call takes the time explicitly from a fixed
 * start point, so no test depends on the real clock.
 */
#include "shell/window_timers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hexar {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

// Due ids come back in id order, as the 2024, 2026 expectation requires.
TEST(WindowTimersTest, EachTimerFiresOncePerIntervalAndNeverCatchesUp) {
    const WindowTimers::Clock::time_point start{};
    WindowTimers timers;
    timers.SetTimer(2024, 1ms, start);   // render tick
    timers.SetTimer(2026, 50ms, start);  // ping

    // A timer first fires one interval after it is set, so nothing is due at the start itself.
    EXPECT_THAT(timers.TakeDue(start), IsEmpty());
    EXPECT_EQ(timers.TimeUntilNext(start, 100ms), 1ms);
    EXPECT_THAT(timers.TakeDue(start + 1ms), ElementsAre(2024u));

    // A loop that was held up for 60 ms (a vsync wait, a dialog) fires each
    // timer once, and the tick's next firing is one interval later.
    EXPECT_THAT(timers.TakeDue(start + 61ms), ElementsAre(2024u, 2026u));
    // Taking the due timers reschedules them, so a second call at the same time returns nothing.
    EXPECT_THAT(timers.TakeDue(start + 61ms), IsEmpty());
    // The tick's next firing is counted from 61 ms, when it fired, not from the slots it missed.
    EXPECT_EQ(timers.TimeUntilNext(start + 61ms, 100ms), 1ms);
    EXPECT_EQ(timers.TimeUntilNext(start + 62ms, 100ms), 0ms);
}

TEST(WindowTimersTest, WaitsAreRoundedUpAndCappedWhenNothingRuns) {
    const WindowTimers::Clock::time_point start{};
    WindowTimers timers;
    EXPECT_EQ(timers.TimeUntilNext(start, 100ms), 100ms);

    timers.SetTimer(2025, 5000ms, start);  // session time-out
    // 0.9 ms left is rounded up to a whole 1 ms.
    EXPECT_EQ(timers.TimeUntilNext(start + 4999ms + 100us, 100ms), 1ms);
    // A 5000 ms wait is capped at the 100 ms limit.
    EXPECT_EQ(timers.TimeUntilNext(start, 100ms), 100ms);
}

TEST(WindowTimersTest, SettingAgainRestartsAndKillingStops) {
    const WindowTimers::Clock::time_point start{};
    WindowTimers timers;
    timers.SetTimer(1, 10ms, start);
    // Setting the same id again at 8 ms moves its firing to 18 ms, so 10 ms finds nothing due.
    timers.SetTimer(1, 10ms, start + 8ms);
    EXPECT_THAT(timers.TakeDue(start + 10ms), IsEmpty());
    EXPECT_THAT(timers.TakeDue(start + 18ms), ElementsAre(1u));

    timers.KillTimer(1);
    EXPECT_FALSE(timers.HasTimer(1));
    EXPECT_THAT(timers.TakeDue(start + 1s), IsEmpty());
}

}  // namespace
}  // namespace hexar
