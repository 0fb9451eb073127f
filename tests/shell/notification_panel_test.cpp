// The notification panel's rules without a window: the 10 s display, the
// slides, the error that ends the program once seen, and the placement.

#include "shell/notification_panel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace hexar {
namespace {

using Phase = NotificationPanelState::Phase;
namespace anim = panel_animation;

TEST(NotificationPanelStateTest, MessageSlidesInStaysTenSecondsAndSlidesOut) {
    NotificationPanelState state;
    state.ShowNotification("Connected", 100.0);
    EXPECT_EQ(state.Current(100.1).phase, Phase::SlidingIn);
    EXPECT_NEAR(state.Current(100.1).shownFraction, 0.5, 1e-9);

    EXPECT_FALSE(state.Advance(100.2));
    EXPECT_EQ(state.Current(100.2).phase, Phase::Shown);
    EXPECT_EQ(state.Current(100.2).text, "Connected");
    EXPECT_EQ(state.Current(100.2).textColour, kNotificationTextColour);

    EXPECT_FALSE(state.Advance(109.99));
    EXPECT_EQ(state.Current(109.99).phase, Phase::Shown);
    EXPECT_FALSE(state.Advance(110.0));
    EXPECT_EQ(state.Current(110.1).phase, Phase::SlidingOut);
    EXPECT_NEAR(state.Current(110.1).shownFraction, 0.5, 1e-9);

    EXPECT_FALSE(state.Advance(110.2));
    EXPECT_EQ(state.Current(110.2).phase, Phase::Hidden);
    EXPECT_EQ(state.Current(110.2).text, "");
    EXPECT_FALSE(state.IsVisible());
}

TEST(NotificationPanelStateTest, NewMessageReplacesTextAndRestartsTheTenSeconds) {
    NotificationPanelState state;
    state.ShowNotification("first", 0.0);
    EXPECT_FALSE(state.Advance(9.0));
    state.ShowNotification("second", 9.0);
    // Still fully in: no new slide for a panel already shown.
    EXPECT_EQ(state.Current(9.0).phase, Phase::Shown);
    EXPECT_EQ(state.Current(9.0).text, "second");

    EXPECT_FALSE(state.Advance(18.99));
    EXPECT_EQ(state.Current(18.99).phase, Phase::Shown);
    EXPECT_FALSE(state.Advance(19.0));
    EXPECT_EQ(state.Current(19.0).phase, Phase::SlidingOut);
}

TEST(NotificationPanelStateTest, MessageWhileSlidingOutTurnsBackFromWhereItIs) {
    NotificationPanelState state;
    state.ShowNotification("first", 0.0);
    EXPECT_FALSE(state.Advance(10.0));
    // A quarter of the way out.
    state.ShowNotification("second", 10.05);
    const NotificationPanelState::View view = state.Current(10.05);
    EXPECT_EQ(view.phase, Phase::SlidingIn);
    EXPECT_NEAR(view.shownFraction, 0.75, 1e-9);
    EXPECT_FALSE(state.Advance(10.11));
    EXPECT_EQ(state.Current(10.11).phase, Phase::Shown);
    EXPECT_FALSE(state.Advance(20.04));
    EXPECT_EQ(state.Current(20.04).phase, Phase::Shown);
}

TEST(NotificationPanelStateTest, HidingANotificationNeverEndsTheProgram) {
    NotificationPanelState state;
    EXPECT_FALSE(state.HideMessage(0.0));  // nothing shown: nothing to do
    state.ShowNotification("note", 1.0);
    EXPECT_FALSE(state.HideMessage(1.5));
    EXPECT_EQ(state.Current(1.5).phase, Phase::SlidingOut);
    EXPECT_FALSE(state.Advance(1.71));
    EXPECT_FALSE(state.IsVisible());
}

TEST(NotificationPanelStateTest, FirstErrorStaysAgainstLaterErrorsAndNotifications) {
    NotificationPanelState state;
    state.ShowNotification("note", 0.0);
    EXPECT_TRUE(state.ShowError("Game connection lost", 1.0));
    EXPECT_EQ(state.Current(1.0).text, "Game connection lost");
    EXPECT_EQ(state.Current(1.0).textColour, kErrorTextColour);
    EXPECT_TRUE(state.Current(1.0).error);

    EXPECT_FALSE(state.ShowError("Render connection lost", 2.0));
    EXPECT_FALSE(state.ShowNotification("note again", 3.0));
    const NotificationPanelState::View view = state.Current(3.0);
    EXPECT_EQ(view.text, "Game connection lost");
    EXPECT_EQ(view.textColour, kErrorTextColour);
    // The later attempts did not restart the error's 10 s either.
    EXPECT_TRUE(state.Advance(11.0));
}

TEST(NotificationPanelStateTest, ErrorEndsTheProgramOnceWhenDismissed) {
    NotificationPanelState state;
    ASSERT_TRUE(state.ShowError("Lobby connection lost", 0.0));
    EXPECT_FALSE(state.Advance(0.5));
    EXPECT_TRUE(state.HideMessage(0.5));
    EXPECT_FALSE(state.HideMessage(0.6));
    EXPECT_FALSE(state.Advance(20.0));
    EXPECT_FALSE(state.ShowError("after the end", 21.0));
}

TEST(NotificationPanelStateTest, ErrorEndsTheProgramOnceWhenItsTimeIsUp) {
    NotificationPanelState state;
    ASSERT_TRUE(state.ShowError("Lobby connection lost", 5.0));
    EXPECT_FALSE(state.Advance(14.99));
    EXPECT_TRUE(state.IsVisible());
    EXPECT_TRUE(state.Advance(15.0));
    EXPECT_FALSE(state.Advance(15.1));
}

constexpr PanelPlacement kStart = PanelPlacement::Start;
constexpr PanelPlacement kCentre = PanelPlacement::Centre;
constexpr PanelPlacement kEnd = PanelPlacement::End;

TEST(NotificationPanelStateTest, TopRightUntilPlacedElsewhere) {
    NotificationPanelState state;
    EXPECT_EQ(state.Vertical(), kStart);
    EXPECT_EQ(state.Horizontal(), kEnd);
    state.SetPlacement(kEnd, kCentre);
    EXPECT_EQ(state.Vertical(), kEnd);
    EXPECT_EQ(state.Horizontal(), kCentre);
}

struct PlacementCase {
    ViewRect view;
    int width, height;
    PanelPlacement vertical, horizontal;
    PanelPoint expected;
};

TEST(PlacePanelTest, FollowsTheViewRectangle) {
    const ViewRect view{100, 50, 1380, 770};  // a 1280 x 720 view
    const PlacementCase cases[] = {
        {view, 170, 86, kStart, kEnd, {1210, 50}},      // the frame's set-up: top right
        {view, 170, 86, kStart, kStart, {100, 50}},     // top left
        {view, 170, 86, kCentre, kCentre, {655, 367}},  // centre: (1280-170)/2, (720-86)/2
        {view, 170, 86, kEnd, kEnd, {1210, 684}},       // bottom right
        {view, 171, 87, kCentre, kCentre, {654, 366}},  // odd remainders round down
        // A panel wider than the view: the shift rounds towards the left.
        {{0, 0, 100, 50}, 171, 87, kCentre, kCentre, {-36, -19}},
        {{0, 0, 100, 50}, 171, 87, kEnd, kEnd, {-71, -37}},
    };
    for (const PlacementCase& c : cases) {
        EXPECT_EQ(PlacePanel(c.view, c.width, c.height, c.vertical, c.horizontal), c.expected)
            << "vertical " << int(c.vertical) << " horizontal " << int(c.horizontal) << " size "
            << c.width << "x" << c.height;
    }
}

struct AnimationCase {
    PanelPlacement horizontal, vertical;
    uint32_t show, hide;
    // Direction the content moves in while showing (the hide moves it on in
    // the opposite direction); both 0 for the centre's grow.
    int moveX, moveY;
};

TEST(PanelAnimationTest, FlagsAndSlideDirectionsFollowThePlacement) {
    const AnimationCase cases[] = {
        {kStart, kStart, 0x40001, 0x50002, +1, 0},  // left: in from the left, out to the left
        {kStart, kEnd, 0x40001, 0x50002, +1, 0},
        {kCentre, kStart, 0x40004, 0x50008, 0, +1},  // centre top: down from the top, back up
        {kCentre, kCentre, 0x00010, 0x10010, 0, 0},  // centre: grows from its middle
        {kCentre, kEnd, 0x40008, 0x50004, 0, -1},    // centre bottom: up from the bottom, back down
        {kEnd, kStart, 0x40002, 0x50001, -1, 0},     // right: in from the right, out to the right
        {kEnd, kCentre, 0x40002, 0x50001, -1, 0},
    };
    const PanelArea panel{500, 40, 170, 86};
    for (const AnimationCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "horizontal " << int(c.horizontal) << " vertical " << int(c.vertical));
        const uint32_t show = PanelAnimationFlags(c.horizontal, c.vertical, true);
        const uint32_t hide = PanelAnimationFlags(c.horizontal, c.vertical, false);
        EXPECT_EQ(show, c.show);
        EXPECT_EQ(hide, c.hide);

        // Showing: the content comes from the side opposite its movement.
        const PanelAnimationFrame in1 = AnimatePanel(panel, show, 0.25);
        const PanelAnimationFrame in2 = AnimatePanel(panel, show, 0.75);
        EXPECT_EQ(std::signbit(in2.offsetX - in1.offsetX), c.moveX < 0);
        EXPECT_EQ(in2.offsetX - in1.offsetX == 0, c.moveX == 0);
        EXPECT_EQ(std::signbit(in2.offsetY - in1.offsetY), c.moveY < 0);
        EXPECT_EQ(in2.offsetY - in1.offsetY == 0, c.moveY == 0);
        // Hiding: it leaves the way it came.
        const PanelAnimationFrame out1 = AnimatePanel(panel, hide, 0.75);
        const PanelAnimationFrame out2 = AnimatePanel(panel, hide, 0.25);
        EXPECT_EQ(std::signbit(out2.offsetX - out1.offsetX), c.moveX > 0);
        EXPECT_EQ(std::signbit(out2.offsetY - out1.offsetY), c.moveY > 0);

        const PanelAnimationFrame full = AnimatePanel(panel, show, 1.0);
        EXPECT_EQ(full.offsetX, 0);
        EXPECT_EQ(full.offsetY, 0);
        EXPECT_EQ(full.visible.width, panel.width);
        EXPECT_EQ(full.visible.height, panel.height);
        if (c.show == anim::Centre) {
            EXPECT_FLOAT_EQ(in1.visible.width, panel.width * 0.25f);
            EXPECT_FLOAT_EQ(in1.visible.x + in1.visible.width * 0.5f, panel.x + panel.width * 0.5f);
        } else {
            // A slide shows the content only inside the panel's own place.
            EXPECT_EQ(in1.visible.x, panel.x);
            EXPECT_EQ(in1.visible.width, panel.width);
        }
    }
}

TEST(PanelAnimationTest, RightPanelEntersFromTheViewsRightEdge) {
    const PanelArea panel{1110, 0, 170, 86};  // flush with a 1280 px view's right edge
    const PanelAnimationFrame start =
        AnimatePanel(panel, PanelAnimationFlags(kEnd, kStart, true), 0.0);
    EXPECT_EQ(start.offsetX, panel.width);  // entirely beyond the right edge
    const PanelAnimationFrame gone =
        AnimatePanel(panel, PanelAnimationFlags(kEnd, kStart, false), 0.0);
    EXPECT_EQ(gone.offsetX, panel.width);
}

TEST(PanelLayoutTest, GrowsForLongTextsInsteadOfCuttingThem) {
    constexpr float kLine = 16.0f;
    constexpr float kCharWidth = 10.0f;
    // Text of `chars` characters broken into lines of whole characters.
    const auto textOf = [&](int chars) {
        return [=](float wrapWidth) {
            const int perLine = std::max(1, int(wrapWidth / kCharWidth));
            return float((chars + perLine - 1) / perLine) * kLine;
        };
    };
    const PanelLayout shortText = LayoutPanel(textOf(20), 640);
    EXPECT_EQ(shortText.width, 170);
    EXPECT_EQ(shortText.height, 86);

    // Too tall for the template at its width: widened until it fits.
    const PanelLayout medium = LayoutPanel(textOf(80), 640);
    EXPECT_GT(medium.width, 170);
    EXPECT_LE(medium.width, 640);
    EXPECT_EQ(medium.height, 86);
    EXPECT_LE(textOf(80)(medium.wrapWidth), 86 - 16);

    // At the widest allowed it grows downwards and keeps every line.
    const PanelLayout longText = LayoutPanel(textOf(1000), 640);
    EXPECT_EQ(longText.width, 640);
    EXPECT_GE(longText.height, textOf(1000)(longText.wrapWidth));
    EXPECT_GT(longText.height, 86);

    // A view narrower than the template keeps the template's width.
    EXPECT_EQ(LayoutPanel(textOf(1000), 100).width, 170);
}

class FakeClockPanel {
public:
    FakeClockPanel() : panel([this] { ++exits; }, [this] { return now.load(); }) {}

    std::atomic<double> now{0.0};
    std::atomic<int> exits{0};
    NotificationPanel panel;
};

TEST(CNotificationPanelTest, ErrorTimeOutEndsTheProgramThroughTheCallback) {
    FakeClockPanel fixture;
    EXPECT_TRUE(fixture.panel.ShowError("Render connection lost"));
    fixture.now = 9.0;
    fixture.panel.Tick();
    EXPECT_EQ(fixture.exits, 0);
    fixture.now = 10.0;
    fixture.panel.Tick();
    EXPECT_EQ(fixture.exits, 1);
    fixture.panel.Tick();
    fixture.panel.HideMessage();
    EXPECT_EQ(fixture.exits, 1);
}

TEST(CNotificationPanelTest, DismissingAnErrorEndsTheProgramAtOnce) {
    FakeClockPanel fixture;
    fixture.panel.ShowNotification("hello");
    fixture.panel.HideMessage();
    EXPECT_EQ(fixture.exits, 0);
    fixture.now = 1.0;
    EXPECT_TRUE(fixture.panel.ShowError("Game connection lost"));
    fixture.panel.HideMessage();
    EXPECT_EQ(fixture.exits, 1);
}

TEST(CNotificationPanelTest, OnlyOneOfManyConcurrentErrorsIsShown) {
    FakeClockPanel fixture;
    std::atomic<int> shown{0};
    std::vector<std::thread> reporters;
    for (int i = 0; i < 8; ++i) {
        reporters.emplace_back([&, i] {
            if (fixture.panel.ShowError("error " + std::to_string(i))) {
                ++shown;
            }
        });
    }
    for (std::thread& reporter : reporters) {
        reporter.join();
    }
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(fixture.panel.IsErrorShown());
}

}  // namespace
}  // namespace hexar
