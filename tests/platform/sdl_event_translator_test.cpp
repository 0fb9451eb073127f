/*
 * Checks SdlEventTranslator, which turns an SDL event for its own window into an optional
 * WindowEvent: an InputEvent for keys, pointer motion, buttons, wheel, focus or the pointer
 * leaving, or else a ViewResized or CloseRequested. The fixture builds events for window 7 and
 * gives the translator a fixed scale function: a 1280 x 720 window drawn as 2560 x 1440 pixels, so
 * pointer points come out doubled. TranslateInput unwraps both variant levels and turns an event
 * of the wrong kind into a test failure. The file also checks that PostWindowMessage and
 * PostedWindowMessage carry a message through SDL's event queue from another thread. A last test
 * builds a translator on a real hidden window.
 */
#include "platform/sdl_event_translator.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "input/window_messages.h"
#include "platform/posted_messages.h"

namespace hexar::platform {
namespace {

constexpr uint32_t kWindowId = 7;

// A translator for window 7 on a HiDPI screen: 1280 x 720 window units, 2560 x 1440 pixels.
class SdlEventTranslatorTest : public ::testing::Test {
protected:
    // The input event of `event`, or nothing when it gives none.
    template <typename T>
    std::optional<T> TranslateInput(const SDL_Event& event) {
        // Events the translator ignores come back empty, which callers check with EXPECT_FALSE or
        // ASSERT_TRUE.
        const std::optional<WindowEvent> out = translator.Translate(event);
        if (!out) {
            return std::nullopt;
        }
        const auto* input = std::get_if<InputEvent>(&*out);
        // ADD_FAILURE instead of an ASSERT keeps the function's return type; the empty result then
        // stops the caller at its own ASSERT_TRUE.
        if (input == nullptr) {
            ADD_FAILURE() << "not an input event";
            return std::nullopt;
        }
        const T* typed = std::get_if<T>(input);
        if (typed == nullptr) {
            ADD_FAILURE() << "an input event of another kind";
            return std::nullopt;
        }
        return *typed;
    }

    // Mod defaults to Num Lock on, so keypad keys read as digits; sym is SDL's key for the
    // scancode under the current layout.
    static SDL_Event Key(uint32_t type, SDL_Scancode scancode, uint16_t mod = KMOD_NUM,
                         uint8_t repeat = 0) {
        SDL_Event event{};
        event.key.type = type;
        event.key.windowID = kWindowId;
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.repeat = repeat;
        event.key.keysym = {scancode, SDL_GetKeyFromScancode(scancode), mod, 0};
        return event;
    }

    static SDL_Event Button(uint32_t type, uint8_t button, uint8_t clicks, int x, int y) {
        SDL_Event event{};
        event.button.type = type;
        event.button.windowID = kWindowId;
        event.button.button = button;
        event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = clicks;
        event.button.x = x;
        event.button.y = y;
        return event;
    }

    static SDL_Event Wheel(int x, int y, float preciseX, float preciseY) {
        SDL_Event event{};
        event.wheel.type = SDL_MOUSEWHEEL;
        event.wheel.windowID = kWindowId;
        event.wheel.x = x;
        event.wheel.y = y;
        event.wheel.preciseX = preciseX;
        event.wheel.preciseY = preciseY;
        event.wheel.mouseX = 10;
        event.wheel.mouseY = 20;
        return event;
    }

    static SDL_Event OfWindow(uint8_t which) {
        SDL_Event event{};
        event.window.type = SDL_WINDOWEVENT;
        event.window.windowID = kWindowId;
        event.window.event = which;
        return event;
    }

    // The arguments are the window id and a function giving window and drawable sizes; events
    // carrying any other windowID give nothing.
    SdlEventTranslator translator{kWindowId, [] { return WindowScale{1280, 720, 2560, 1440}; }};
};

TEST_F(SdlEventTranslatorTest, KeysKeepSdlsKeyAndModifiers) {
    struct Case {
        const char* what;
        SDL_Event event;
        bool pressed, repeat;
    };
    // AGAIN has no virtual key (0 in the key translation table), yet a KeyEvent is still made,
    // because the keysym is carried as SDL gave it.
    const Case cases[] = {
        {"press", Key(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_LSHIFT), true, false},
        {"repeat", Key(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_NONE, 1), true, true},
        {"release", Key(SDL_KEYUP, SDL_SCANCODE_RALT, KMOD_NONE), false, false},
        {"a key the game has no name for", Key(SDL_KEYDOWN, SDL_SCANCODE_AGAIN), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto key = TranslateInput<KeyEvent>(c.event);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->keysym.scancode, c.event.key.keysym.scancode);
        EXPECT_EQ(key->keysym.sym, c.event.key.keysym.sym);
        EXPECT_EQ(key->keysym.mod, c.event.key.keysym.mod);
        EXPECT_EQ(key->pressed, c.pressed);
        EXPECT_EQ(key->repeat, c.repeat);
    }
}

TEST_F(SdlEventTranslatorTest, EventsWithoutAWindowEvent) {
    SDL_Event text{};
    text.text.type = SDL_TEXTINPUT;
    text.text.windowID = kWindowId;
    SDL_strlcpy(text.text.text, "a", sizeof(text.text.text));
    // Text input gives nothing, even though it names window 7.
    EXPECT_FALSE(translator.Translate(text));

    // Pointer enter and minimizing give nothing, unlike the focus, leave, resize, restore and
    // close events in WindowChanges.
    EXPECT_FALSE(translator.Translate(OfWindow(SDL_WINDOWEVENT_ENTER)));
    EXPECT_FALSE(translator.Translate(OfWindow(SDL_WINDOWEVENT_MINIMIZED)));

    SDL_Event otherWindow = Key(SDL_KEYDOWN, SDL_SCANCODE_A);
    otherWindow.key.windowID = kWindowId + 1;
    EXPECT_FALSE(translator.Translate(otherWindow));

    // A controller button event gives nothing.
    SDL_Event controller{};
    controller.cbutton.type = SDL_CONTROLLERBUTTONDOWN;
    EXPECT_FALSE(translator.Translate(controller));

    // The main window handles quitting itself, before any window's events.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_FALSE(translator.Translate(quit));

    // Button 9 lies beyond X2, the last button with a PointerButton, so it gives nothing.
    EXPECT_FALSE(translator.Translate(Button(SDL_MOUSEBUTTONDOWN, 9, 1, 0, 0))) << "button 9";
}

TEST_F(SdlEventTranslatorTest, MotionInDrawablePixelsWithTheDevicesMovement) {
    SDL_Event motion{};
    motion.motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = kWindowId;
    motion.motion.x = 100;
    motion.motion.y = 50;
    motion.motion.xrel = -3;
    motion.motion.yrel = 4;
    motion.motion.state = SDL_BUTTON_LMASK;
    const auto moved = TranslateInput<PointerMotion>(motion);
    ASSERT_TRUE(moved);
    // The position is scaled by 2, so (100, 50) becomes (200, 100), while the relative movement
    // -3, 4 stays in device units.
    EXPECT_EQ(moved->x, 200);
    EXPECT_EQ(moved->y, 100);
    EXPECT_EQ(moved->deltaX, -3);
    EXPECT_EQ(moved->deltaY, 4);

    // Outside the window while a button holds the pointer: negative points.
    motion.motion.x = -3;
    motion.motion.y = -1;
    motion.motion.xrel = motion.motion.yrel = 0;
    const auto outside = TranslateInput<PointerMotion>(motion);
    ASSERT_TRUE(outside);
    // The negative window point is scaled as well, from (-3, -1) to (-6, -2), and is not clamped
    // to the window.
    EXPECT_EQ(outside->x, -6);
    EXPECT_EQ(outside->y, -2);
    EXPECT_EQ(outside->deltaX, 0);
}

TEST_F(SdlEventTranslatorTest, ButtonsWithTheirClicks) {
    struct Case {
        uint8_t sdlButton;
        PointerButton button;
    };
    const Case cases[] = {
        {SDL_BUTTON_LEFT, PointerButton::Left},     {SDL_BUTTON_RIGHT, PointerButton::Right},
        {SDL_BUTTON_MIDDLE, PointerButton::Middle}, {SDL_BUTTON_X1, PointerButton::Extra1},
        {SDL_BUTTON_X2, PointerButton::Extra2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.sdlButton));
        // The click count 2 is passed through unchanged, and (30, 40) becomes (60, 80).
        const auto down =
            TranslateInput<PointerButtonEvent>(Button(SDL_MOUSEBUTTONDOWN, c.sdlButton, 2, 30, 40));
        ASSERT_TRUE(down);
        EXPECT_EQ(down->button, c.button);
        EXPECT_TRUE(down->pressed);
        EXPECT_EQ(down->clicks, 2);
        EXPECT_EQ(down->x, 60);
        EXPECT_EQ(down->y, 80);
        const auto up =
            TranslateInput<PointerButtonEvent>(Button(SDL_MOUSEBUTTONUP, c.sdlButton, 1, 30, 40));
        ASSERT_TRUE(up);
        EXPECT_FALSE(up->pressed);
    }
}

TEST_F(SdlEventTranslatorTest, WheelNotchesInWheelUnits) {
    struct Case {
        const char* what;
        SDL_Event event;
        int vertical, horizontal;
    };
    // Each notch is 120 units. Precise 0.5 with a whole count of 0 gives 60, and precise 0 with a
    // whole count of 1 gives 120, so the whole count stands in when the precise value is 0. 1000
    // notches would be 120000 units, which is clamped to INT16_MAX.
    const Case cases[] = {
        {"forward", Wheel(0, 1, 0.0f, 1.0f), 120, 0},
        {"two back", Wheel(0, -2, 0.0f, -2.0f), -240, 0},
        {"whole only", Wheel(0, 1, 0.0f, 0.0f), 120, 0},
        {"half notch", Wheel(0, 0, 0.0f, 0.5f), 60, 0},
        {"tilt right", Wheel(1, 0, 1.0f, 0.0f), 0, 120},
        {"tilt left", Wheel(-1, 0, -1.0f, 0.0f), 0, -120},
        {"both", Wheel(1, 1, 1.0f, 1.0f), 120, 120},
        {"huge", Wheel(0, 1000, 0.0f, 1000.0f), INT16_MAX, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto wheel = TranslateInput<WheelEvent>(c.event);
        ASSERT_TRUE(wheel);
        EXPECT_EQ(wheel->vertical, c.vertical);
        EXPECT_EQ(wheel->horizontal, c.horizontal);
    }
}

TEST_F(SdlEventTranslatorTest, SmallPreciseScrollingAddsUp) {
    // Dividing by kWheelDelta turns units into notches, the scale of preciseY.
    const float step = 0.4f / wm::kWheelDelta;  // 0.4 wheel units
    int events = 0;
    int total = 0;
    for (int i = 0; i < 5; ++i) {  // 2 units in all
        // The remainder must carry between calls: five steps add up to 2 units, which arrive as
        // two events of 1 unit each, and the other calls return nothing.
        if (const auto wheel = TranslateInput<WheelEvent>(Wheel(0, 0, 0.0f, step))) {
            ++events;
            total += wheel->vertical;
        }
    }
    EXPECT_EQ(total, 2);
    EXPECT_EQ(events, 2) << "less than a unit gives no event";
}

TEST_F(SdlEventTranslatorTest, WindowChanges) {
    const auto gained = TranslateInput<FocusChange>(OfWindow(SDL_WINDOWEVENT_FOCUS_GAINED));
    ASSERT_TRUE(gained);
    EXPECT_TRUE(gained->focused);
    const auto lost = TranslateInput<FocusChange>(OfWindow(SDL_WINDOWEVENT_FOCUS_LOST));
    ASSERT_TRUE(lost);
    EXPECT_FALSE(lost->focused);
    EXPECT_TRUE(TranslateInput<PointerLeft>(OfWindow(SDL_WINDOWEVENT_LEAVE)));

    // The event's data1 and data2 are left at zero, so the 2560 x 1440 can only come from the
    // scale function.
    for (const uint8_t which : {SDL_WINDOWEVENT_SIZE_CHANGED, SDL_WINDOWEVENT_RESTORED}) {
        const auto out = translator.Translate(OfWindow(which));
        ASSERT_TRUE(out);
        const auto* resized = std::get_if<ViewResized>(&*out);
        ASSERT_NE(resized, nullptr) << int(which);
        EXPECT_EQ(resized->width, 2560) << "drawable pixels";
        EXPECT_EQ(resized->height, 1440);
    }
    const auto close = translator.Translate(OfWindow(SDL_WINDOWEVENT_CLOSE));
    ASSERT_TRUE(close);
    // Close is not an InputEvent, so it is checked on the outer variant.
    EXPECT_TRUE(std::holds_alternative<CloseRequested>(*close));
}

TEST(PostedMessagesTest, MessagesPostedFromOtherThreadsComeBackOut) {
    // Flushing first keeps events left over from earlier tests out of the count.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    std::thread poster([] {
        EXPECT_TRUE(PostWindowMessage(wm::kAppShowCursor, 1, -5));
        // Extreme values check that the full 64 bits of both parameters survive the queue; 2030 is
        // a message number with no name.
        EXPECT_TRUE(PostWindowMessage(2030, 0xFFFFFFFF00000001ull, INT64_MIN));
    });
    // Joining before polling means both posts are already in the queue, in order, when the loop
    // drains it.
    poster.join();

    std::vector<PostedMessage> received;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (const auto posted = PostedWindowMessage(event)) {
            received.push_back(*posted);
        }
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].message, wm::kAppShowCursor);
    EXPECT_EQ(received[0].first, 1u);
    EXPECT_EQ(received[0].second, -5);
    EXPECT_EQ(received[1].message, 2030u);
    EXPECT_EQ(received[1].first, 0xFFFFFFFF00000001ull);
    EXPECT_EQ(received[1].second, INT64_MIN);

    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    // An ordinary SDL event is not a posted message.
    EXPECT_FALSE(PostedWindowMessage(key));
}

// With a real window the translator takes its id and asks SDL for its scale.
TEST(SdlEventTranslatorWindowTest, FollowsItsWindow) {
    SDL_Window* window = SDL_CreateWindow("input", 0, 0, 320, 200, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    // QueryWindowScale asks SDL for the window size and the drawable size; for this window the
    // test expects them to be equal.
    const WindowScale scale = QueryWindowScale(window);
    EXPECT_EQ(scale.windowWidth, 320);
    EXPECT_EQ(scale.drawableWidth, 320);
    EXPECT_EQ(scale.drawableHeight, 200);

    // The resize below reports the window's own 320 x 200, not the fixture's numbers.
    SdlEventTranslator translator(window);
    SDL_Event event{};
    event.window.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    event.window.windowID = SDL_GetWindowID(window);
    const auto out = translator.Translate(event);
    ASSERT_TRUE(out);
    const auto* resized = std::get_if<ViewResized>(&*out);
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(resized->width, 320);
    EXPECT_EQ(resized->height, 200);

    event.window.windowID += 1;
    // One past the window's id names another window, so nothing comes out.
    EXPECT_FALSE(translator.Translate(event));
    SDL_DestroyWindow(window);
}

}  // namespace
}  // namespace hexar::platform
