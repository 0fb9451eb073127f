/*
 * Checks SdlInputTranslator, which turns SDL events for its window into window messages delivered
 * through a callback. Each keyboard or mouse input is preceded by a kInput message that carries a
 * raw input record. The fixture's Translate collects what one event delivers and copies each raw
 * record during the callback. The window-7 scale function doubles pointer points and window sizes.
 * The tests trace the key flags packed into lParam, point scaling and packing, double clicks by
 * click count, wheel units with a carried remainder, and the order of window event messages. They
 * also cover messages posted from other threads, and modifier queries during delivery that follow
 * the event rather than SDL's current keyboard state.
 */
#include "platform/sdl_input_translation.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "input/key_codes.h"
#include "input/window_messages.h"

namespace hexar::platform {
namespace {

constexpr uint32_t kWindowId = 7;

struct Delivered {
    WindowMessage message;
    std::optional<RawInputData> raw;  // a copy: the original lives only during delivery
};

// A translator for window 7 on a HiDPI screen: 1280 x 720 window units, 2560 x 1440 pixels.
class SdlInputTranslationTest : public ::testing::Test {
protected:
    std::vector<Delivered> Translate(const SDL_Event& event) {
        std::vector<Delivered> out;
        // The callback runs once for each message, in order, while Translate runs.
        translator.Translate(event, [&](const WindowMessage& message) {
            Delivered delivered{message, std::nullopt};
            if (message.message == wm::kInput) {
                // RawInputOf is read only during delivery, and every kInput message is expected to
                // carry a record.
                delivered.raw = *RawInputOf(message);
            }
            out.push_back(delivered);
        });
        return out;
    }

    // Mod defaults to Num Lock on, so keypad keys translate as digits unless a test passes another
    // mod.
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
        // mouseX 10 scales to pixel 20, the x that the wheel tests expect in lParam.
        event.wheel.mouseX = 10;
        event.wheel.mouseY = 20;
        return event;
    }

    static SDL_Event WindowEvent(uint8_t which) {
        SDL_Event event{};
        event.window.type = SDL_WINDOWEVENT;
        event.window.windowID = kWindowId;
        event.window.event = which;
        return event;
    }

    // Any event not for window 7 delivers nothing.
    SdlInputTranslator translator{kWindowId, [] { return WindowScale{1280, 720, 2560, 1440}; }};
};

TEST_F(SdlInputTranslationTest, KeyPressIsRawInputThenKeyMessage) {
    const auto out = Translate(Key(SDL_KEYDOWN, SDL_SCANCODE_A));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].message.message, wm::kInput);
    // The kInput message and its record both carry kForeground in wParam.
    EXPECT_EQ(out[0].message.wParam, rawinput::kForeground);
    ASSERT_TRUE(out[0].raw);
    const RawInputData& raw = *out[0].raw;
    EXPECT_EQ(raw.type, rawinput::kTypeKeyboard);
    // The expected size of a keyboard record; mouse records are 40 in the motion test.
    EXPECT_EQ(raw.size, 32u);
    EXPECT_EQ(raw.wParam, rawinput::kForeground);
    EXPECT_EQ(raw.keyboard.makeCode, 0x1E);
    // A press sets kKeyMake; a release has kKeyBreak instead, as in
    // RawKeyboardRecordOfAReleasedPrefixedKey.
    EXPECT_EQ(raw.keyboard.flags, rawinput::kKeyMake);
    EXPECT_EQ(raw.keyboard.vKey, 'A');
    EXPECT_EQ(raw.keyboard.message, wm::kKeyDown);

    EXPECT_EQ(out[1].message.message, wm::kKeyDown);
    EXPECT_EQ(out[1].message.wParam, uint64_t('A'));
    // lParam packs a repeat count of 1 in the low word and make code 0x1E in bits 16 to 23.
    EXPECT_EQ(out[1].message.lParam, 0x001E0001);
}

TEST_F(SdlInputTranslationTest, KeyMessagesAndTheirFlags) {
    struct Case {
        const char* what;
        SDL_Event event;
        uint32_t message;
        uint64_t wParam;
        int64_t lParam;
    };
    // Against a plain press, 0x001E0001, the cases add 0x40000000 for a repeat, 0xC0000000 for a
    // release, 0x20000000 while Alt is down and 0x01000000 for an E0 key, so F4 released under Alt
    // is 0xE03E0001 and right Alt is 0x21380001. Alt alone, Alt with a key, and F10 even without
    // Alt give the sys messages; Ctrl+Alt+F6 keeps the Alt bit yet is a plain key down. Num Lock
    // sets 0x01000000 with no E0 prefix, and Pause shows 0x45, not the raw 0x1D.
    const Case cases[] = {
        {"repeat", Key(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_NONE, 1), wm::kKeyDown, 'A', 0x401E0001},
        {"release", Key(SDL_KEYUP, SDL_SCANCODE_A), wm::kKeyUp, 'A', 0xC01E0001},
        {"alt itself", Key(SDL_KEYDOWN, SDL_SCANCODE_LALT, KMOD_LALT), wm::kSysKeyDown, vk::kMenu,
         0x20380001},
        {"alt released", Key(SDL_KEYUP, SDL_SCANCODE_LALT, KMOD_NONE), wm::kSysKeyUp, vk::kMenu,
         0xC0380001},
        {"right alt", Key(SDL_KEYDOWN, SDL_SCANCODE_RALT, KMOD_RALT), wm::kSysKeyDown, vk::kMenu,
         0x21380001},
        {"alt+f4", Key(SDL_KEYDOWN, SDL_SCANCODE_F4, KMOD_LALT), wm::kSysKeyDown, vk::kF4,
         0x203E0001},
        {"f4 released under alt", Key(SDL_KEYUP, SDL_SCANCODE_F4, KMOD_LALT), wm::kSysKeyUp,
         vk::kF4, 0xE03E0001},
        {"alt+enter", Key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_RALT), wm::kSysKeyDown,
         vk::kReturn, 0x201C0001},
        {"f10", Key(SDL_KEYDOWN, SDL_SCANCODE_F10, KMOD_NONE), wm::kSysKeyDown, vk::FunctionKey(10),
         0x00440001},
        {"ctrl+alt+f6", Key(SDL_KEYDOWN, SDL_SCANCODE_F6, KMOD_LCTRL | KMOD_LALT), wm::kKeyDown,
         vk::kF6, 0x20400001},
        {"right ctrl", Key(SDL_KEYDOWN, SDL_SCANCODE_RCTRL, KMOD_RCTRL), wm::kKeyDown, vk::kControl,
         0x011D0001},
        {"keypad enter", Key(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER), wm::kKeyDown, vk::kReturn,
         0x011C0001},
        {"keypad 8, num lock off", Key(SDL_KEYDOWN, SDL_SCANCODE_KP_8, KMOD_NONE), wm::kKeyDown,
         vk::kUp, 0x00480001},
        {"pause", Key(SDL_KEYDOWN, SDL_SCANCODE_PAUSE), wm::kKeyDown, vk::kPause, 0x00450001},
        {"num lock", Key(SDL_KEYDOWN, SDL_SCANCODE_NUMLOCKCLEAR), wm::kKeyDown, vk::kNumLock,
         0x01450001},
    };
    for (const Case& c : cases) {
        const auto out = Translate(c.event);
        ASSERT_EQ(out.size(), 2u) << c.what;
        ASSERT_TRUE(out[0].raw) << c.what;
        // The raw record names the same message as the key message that follows it.
        EXPECT_EQ(out[0].raw->keyboard.message, c.message) << c.what;
        EXPECT_EQ(out[1].message.message, c.message) << c.what;
        EXPECT_EQ(out[1].message.wParam, c.wParam) << c.what;
        EXPECT_EQ(out[1].message.lParam, c.lParam) << std::hex << c.what;
    }
}

TEST_F(SdlInputTranslationTest, RawKeyboardRecordOfAReleasedPrefixedKey) {
    const auto out = Translate(Key(SDL_KEYUP, SDL_SCANCODE_RCTRL, KMOD_NONE));
    ASSERT_EQ(out.size(), 2u);
    ASSERT_TRUE(out[0].raw);
    EXPECT_EQ(out[0].raw->keyboard.makeCode, 0x1D);
    // A release of an E0 key combines both flags; the prefix stays in the flags on release.
    EXPECT_EQ(out[0].raw->keyboard.flags, rawinput::kKeyBreak | rawinput::kKeyE0);
    EXPECT_EQ(out[0].raw->keyboard.vKey, vk::kControl);

    const auto pause = Translate(Key(SDL_KEYDOWN, SDL_SCANCODE_PAUSE));
    ASSERT_TRUE(pause[0].raw);
    EXPECT_EQ(pause[0].raw->keyboard.makeCode, 0x1D);
    // Pause keeps E1 and has no break bit, because it is a press.
    EXPECT_EQ(pause[0].raw->keyboard.flags, rawinput::kKeyE1);
}

TEST_F(SdlInputTranslationTest, EventsWithoutMessages) {
    SDL_Event text{};
    text.text.type = SDL_TEXTINPUT;
    text.text.windowID = kWindowId;
    SDL_strlcpy(text.text.text, "a", sizeof(text.text.text));
    EXPECT_TRUE(Translate(text).empty());

    // AGAIN has no virtual key, so neither a raw record nor a key message is made, unlike the
    // KeyEvent that SdlEventTranslator produces.
    EXPECT_TRUE(Translate(Key(SDL_KEYDOWN, SDL_SCANCODE_AGAIN)).empty()) << "a key without code";
    EXPECT_TRUE(Translate(WindowEvent(SDL_WINDOWEVENT_ENTER)).empty());

    SDL_Event otherWindow = Key(SDL_KEYDOWN, SDL_SCANCODE_A);
    otherWindow.key.windowID = kWindowId + 1;
    EXPECT_TRUE(Translate(otherWindow).empty());

    SDL_Event controller{};
    controller.cbutton.type = SDL_CONTROLLERBUTTONDOWN;
    EXPECT_TRUE(Translate(controller).empty());
}

TEST_F(SdlInputTranslationTest, MotionIsRawRelativeMotionThenMoveInDrawablePixels) {
    SDL_Event motion{};
    motion.motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = kWindowId;
    motion.motion.x = 100;
    motion.motion.y = 50;
    motion.motion.xrel = -3;
    motion.motion.yrel = 4;
    motion.motion.state = SDL_BUTTON_LMASK;
    const auto out = Translate(motion);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_TRUE(out[0].raw);
    EXPECT_EQ(out[0].raw->type, rawinput::kTypeMouse);
    EXPECT_EQ(out[0].raw->size, 40u);
    // Relative motion with the device deltas, not scaled.
    EXPECT_EQ(out[0].raw->mouse.flags, rawinput::kMouseMoveRelative);
    EXPECT_EQ(out[0].raw->mouse.lastX, -3);
    EXPECT_EQ(out[0].raw->mouse.lastY, 4);
    // The held left button is not in the raw record: its flags are 0 even though the state mask
    // has the left button.
    EXPECT_EQ(out[0].raw->mouse.buttonFlags, 0);
    EXPECT_EQ(out[1].message.message, wm::kMouseMove);
    EXPECT_EQ(PointX(out[1].message.lParam), 200);
    EXPECT_EQ(PointY(out[1].message.lParam), 100);
    // The held button shows up in the move message's wParam instead, as kMouseKeyLeft.
    EXPECT_TRUE(out[1].message.wParam & kMouseKeyLeft);

    // Outside the window while a button holds the pointer: negative words.
    motion.motion.x = -3;
    motion.motion.y = -1;
    motion.motion.xrel = motion.motion.yrel = 0;
    const auto outside = Translate(motion);
    // With zero deltas only the move message comes, at the scaled point (-6, -2).
    ASSERT_EQ(outside.size(), 1u) << "no raw record without motion";
    EXPECT_EQ(PointX(outside[0].message.lParam), -6);
    EXPECT_EQ(PointY(outside[0].message.lParam), -2);
}

TEST_F(SdlInputTranslationTest, PointsPackAsSigned16BitWords) {
    // x goes in the low 16 bits and y in the next 16: (1, 2) gives 0x00020001, and (-1, -2) gives
    // the two's-complement words 0xFFFF and 0xFFFE.
    EXPECT_EQ(PackPoint(1, 2), 0x00020001);
    EXPECT_EQ(PackPoint(-1, -2), 0xFFFEFFFF);
    // Values beyond 16 bits are clamped rather than wrapped: -40000 becomes INT16_MIN and 40000
    // becomes INT16_MAX.
    EXPECT_EQ(PointX(PackPoint(-40000, 40000)), INT16_MIN);
    EXPECT_EQ(PointY(PackPoint(-40000, 40000)), INT16_MAX);
}

TEST_F(SdlInputTranslationTest, ButtonsAndDoubleClicks) {
    struct Case {
        uint8_t button;
        uint32_t down, up, doubleClick;
        uint16_t rawDown, rawUp;
        // extraWord is the high word of wParam: 0 for the three main buttons, and kExtraButton1 or
        // kExtraButton2 to tell apart the two X buttons, which share the extra-button messages.
        uint64_t extraWord;
    };
    const Case cases[] = {
        {SDL_BUTTON_LEFT, wm::kLeftButtonDown, wm::kLeftButtonUp, wm::kLeftButtonDoubleClick,
         rawinput::kMouseLeftButtonDown, rawinput::kMouseLeftButtonUp, 0},
        {SDL_BUTTON_RIGHT, wm::kRightButtonDown, wm::kRightButtonUp, wm::kRightButtonDoubleClick,
         rawinput::kMouseRightButtonDown, rawinput::kMouseRightButtonUp, 0},
        {SDL_BUTTON_MIDDLE, wm::kMiddleButtonDown, wm::kMiddleButtonUp,
         wm::kMiddleButtonDoubleClick, rawinput::kMouseMiddleButtonDown,
         rawinput::kMouseMiddleButtonUp, 0},
        {SDL_BUTTON_X1, wm::kExtraButtonDown, wm::kExtraButtonUp, wm::kExtraButtonDoubleClick,
         rawinput::kMouseButton4Down, rawinput::kMouseButton4Up, kExtraButton1},
        {SDL_BUTTON_X2, wm::kExtraButtonDown, wm::kExtraButtonUp, wm::kExtraButtonDoubleClick,
         rawinput::kMouseButton5Down, rawinput::kMouseButton5Up, kExtraButton2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.button));
        const auto down = Translate(Button(SDL_MOUSEBUTTONDOWN, c.button, 1, 30, 40));
        ASSERT_EQ(down.size(), 2u);
        ASSERT_TRUE(down[0].raw);
        EXPECT_EQ(down[0].raw->mouse.buttonFlags, c.rawDown);
        EXPECT_EQ(down[1].message.message, c.down);
        EXPECT_EQ(down[1].message.wParam >> 16, c.extraWord);
        // (30, 40) in window units is (60, 80) in pixels.
        EXPECT_EQ(PointX(down[1].message.lParam), 60);
        EXPECT_EQ(PointY(down[1].message.lParam), 80);

        const auto up = Translate(Button(SDL_MOUSEBUTTONUP, c.button, 1, 30, 40));
        ASSERT_EQ(up.size(), 2u);
        EXPECT_EQ(up[0].raw->mouse.buttonFlags, c.rawUp);
        EXPECT_EQ(up[1].message.message, c.up);

        // The second press of a quick series is a double click, the third a new first press.
        const auto second = Translate(Button(SDL_MOUSEBUTTONDOWN, c.button, 2, 30, 40));
        ASSERT_EQ(second.size(), 2u);
        EXPECT_EQ(second[0].raw->mouse.buttonFlags, c.rawDown);
        // The choice follows the parity of SDL's click count: 2 and 4 give a double click, 1 and 3
        // a plain press, and the raw record shows a plain down either way.
        EXPECT_EQ(second[1].message.message, c.doubleClick);
        // Releases use the plain up message whatever the click count.
        EXPECT_EQ(Translate(Button(SDL_MOUSEBUTTONUP, c.button, 2, 30, 40))[1].message.message,
                  c.up);
        EXPECT_EQ(Translate(Button(SDL_MOUSEBUTTONDOWN, c.button, 3, 30, 40))[1].message.message,
                  c.down);
        EXPECT_EQ(Translate(Button(SDL_MOUSEBUTTONDOWN, c.button, 4, 30, 40))[1].message.message,
                  c.doubleClick);
    }
}

TEST_F(SdlInputTranslationTest, WheelNotchesInWheelUnits) {
    struct Case {
        const char* what;
        SDL_Event event;
        int vertical, horizontal;  // 0: no message
    };
    // 120 units per notch, clamped to INT16_MAX, as for the event translator.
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
        const auto out = Translate(c.event);
        std::vector<Delivered> wheels;
        // Raw records are split from wheel messages so the count check below can require one
        // record per message.
        for (const Delivered& d : out) {
            if (d.message.message == wm::kInput) {
                ASSERT_TRUE(d.raw);
                EXPECT_TRUE(d.raw->mouse.buttonFlags &
                            (rawinput::kMouseWheel | rawinput::kMouseHorizontalWheel));
            } else {
                wheels.push_back(d);
            }
        }
        ASSERT_EQ(out.size(), 2 * wheels.size()) << "each wheel message follows its raw record";
        size_t next = 0;
        if (c.vertical != 0) {
            ASSERT_LT(next, wheels.size());
            EXPECT_EQ(wheels[next].message.message, wm::kMouseWheel);
            // The delta is the signed high word of wParam.
            EXPECT_EQ(int16_t(wheels[next].message.wParam >> 16), c.vertical);
            // Records and messages alternate, so index 2 * next is the record just before this
            // message, and its buttonData holds the same delta.
            EXPECT_EQ(int16_t(out[2 * next].raw->mouse.buttonData), c.vertical);
            // x in lParam is mouseX 10 scaled to 20.
            EXPECT_EQ(PointX(wheels[next].message.lParam), 20);
            ++next;
        }
        // In the "both" case the horizontal pair comes after the vertical pair.
        if (c.horizontal != 0) {
            ASSERT_LT(next, wheels.size());
            EXPECT_EQ(wheels[next].message.message, wm::kMouseHorizontalWheel);
            EXPECT_EQ(int16_t(wheels[next].message.wParam >> 16), c.horizontal);
            // For horizontal scrolling the flags are exactly kMouseHorizontalWheel, with no
            // vertical bit.
            EXPECT_EQ(out[2 * next].raw->mouse.buttonFlags, rawinput::kMouseHorizontalWheel);
            ++next;
        }
        EXPECT_EQ(next, wheels.size());
    }
}

TEST_F(SdlInputTranslationTest, SmallPreciseScrollingAddsUp) {
    const float step = 0.4f / wm::kWheelDelta;  // 0.4 wheel units
    int messages = 0;
    int total = 0;
    for (int i = 0; i < 5; ++i) {  // 2 units in all
        // Five events of 0.4 units must give two messages of 1 unit, so the remainder carries
        // across Translate calls.
        for (const Delivered& d : Translate(Wheel(0, 0, 0.0f, step))) {
            if (d.message.message == wm::kMouseWheel) {
                ++messages;
                total += int16_t(d.message.wParam >> 16);
            }
        }
    }
    EXPECT_EQ(total, 2);
    EXPECT_EQ(messages, 2);
}

TEST_F(SdlInputTranslationTest, WindowEvents) {
    struct Case {
        uint8_t event;
        std::vector<WindowMessage> expected;
    };
    // Focus gained sends activate with wParam 1 and then set focus; focus lost sends kill focus
    // first and then activate with 0. Size messages put the drawable width in the low word and the
    // height in the high word, 2560 | 1440 << 16. Minimizing sends a size message with
    // kSizeMinimized and lParam 0.
    const Case cases[] = {
        {SDL_WINDOWEVENT_FOCUS_GAINED, {{wm::kActivate, 1, 0}, {wm::kSetFocus, 0, 0}}},
        {SDL_WINDOWEVENT_FOCUS_LOST, {{wm::kKillFocus, 0, 0}, {wm::kActivate, 0, 0}}},
        {SDL_WINDOWEVENT_LEAVE, {{wm::kMouseLeave, 0, 0}}},
        {SDL_WINDOWEVENT_SIZE_CHANGED, {{wm::kSize, kSizeRestored, 2560 | (1440 << 16)}}},
        {SDL_WINDOWEVENT_RESTORED, {{wm::kSize, kSizeRestored, 2560 | (1440 << 16)}}},
        {SDL_WINDOWEVENT_MINIMIZED, {{wm::kSize, kSizeMinimized, 0}}},
        {SDL_WINDOWEVENT_CLOSE, {{wm::kClose, 0, 0}}},
    };
    for (const Case& c : cases) {
        const auto out = Translate(WindowEvent(c.event));
        ASSERT_EQ(out.size(), c.expected.size()) << int(c.event);
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].message.message, c.expected[i].message) << int(c.event);
            EXPECT_EQ(out[i].message.wParam, c.expected[i].wParam) << int(c.event);
            EXPECT_EQ(out[i].message.lParam, c.expected[i].lParam) << int(c.event);
        }
    }

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // Quit becomes kQuit here, whereas SdlEventTranslator returns nothing for it.
    const auto out = Translate(quit);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message.message, wm::kQuit);
}

TEST_F(SdlInputTranslationTest, MessagesPostedFromOtherThreadsComeBackOut) {
    // Drains events left from earlier tests so only the two posted ones are read.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    std::thread poster([] {
        EXPECT_TRUE(PostWindowMessage(wm::kAppShowCursor, 1, -5));
        EXPECT_TRUE(PostWindowMessage(2030, 0xFFFFFFFF00000001ull, INT64_MIN));
    });
    poster.join();

    std::vector<WindowMessage> received;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // Posted messages go through Translate like any other event and come out as they were
        // posted, one message each with no raw record.
        for (const Delivered& d : Translate(event)) {
            received.push_back(d.message);
        }
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].message, wm::kAppShowCursor);
    EXPECT_EQ(received[0].wParam, 1u);
    EXPECT_EQ(received[0].lParam, -5);
    EXPECT_EQ(received[1].message, 2030u);
    EXPECT_EQ(received[1].wParam, 0xFFFFFFFF00000001ull);
    EXPECT_EQ(received[1].lParam, INT64_MIN);

    EXPECT_FALSE(PostedWindowMessage(Key(SDL_KEYDOWN, SDL_SCANCODE_A)));
}

// The modifiers are those of the key event being handled: a quick Alt+Enter has been let go of
// (SDL's keyboard state says so) by the time its queued events are translated.
TEST_F(SdlInputTranslationTest, ModifiersAreThoseOfTheTranslatedKeyEvent) {
    struct Case {
        SDL_Keymod atEvent;
        bool alt, control, shift;
    };
    const Case cases[] = {
        {KMOD_NONE, false, false, false},
        {KMOD_LALT, true, false, false},
        {KMOD_RALT, true, false, false},
        {SDL_Keymod(KMOD_RCTRL | KMOD_LSHIFT), false, true, true},
        {SDL_Keymod(KMOD_LALT | KMOD_LCTRL | KMOD_RSHIFT), true, true, true},
        {KMOD_NUM, false, false, false},
    };
    for (const Case& c : cases) {
        // The keyboard now: the opposite of the event.
        SDL_SetModState(c.alt ? KMOD_NONE : KMOD_LALT);
        std::vector<bool> seen;
        translator.Translate(Key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, c.atEvent),
                             [&](const WindowMessage&) {
                                 // Asked inside the callback while the event's messages are being
                                 // delivered; left and right Alt, Ctrl and Shift all count as the
                                 // generic codes, and Num Lock counts as none of them.
                                 seen = {translator.IsModifierDown(vk::kMenu),
                                         translator.IsModifierDown(vk::kControl),
                                         translator.IsModifierDown(vk::kShift)};
                             });
        EXPECT_EQ(seen, (std::vector<bool>{c.alt, c.control, c.shift})) << int(c.atEvent);
        // A non-modifier code such as 'A' reports false.
        EXPECT_FALSE(translator.IsModifierDown('A'));
    }
    // A focus loss lets go of everything.
    Translate(Key(SDL_KEYDOWN, SDL_SCANCODE_LALT, KMOD_LALT));
    // The modifier state remains after Translate returns.
    EXPECT_TRUE(translator.IsModifierDown(vk::kMenu));
    Translate(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
    EXPECT_FALSE(translator.IsModifierDown(vk::kMenu));
    // Restores SDL's global modifier state so later tests start with no modifiers.
    SDL_SetModState(KMOD_NONE);
}

// With a real window the translator takes its id and asks SDL for its scale.
TEST(SdlInputTranslatorWindowTest, FollowsItsWindow) {
    SDL_Window* window = SDL_CreateWindow("input", 0, 0, 320, 200, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    const WindowScale scale = QueryWindowScale(window);
    EXPECT_EQ(scale.windowWidth, 320);
    EXPECT_EQ(scale.drawableWidth, 320);
    EXPECT_EQ(scale.drawableHeight, 200);

    // The scale comes from the window, so the size message below carries 320 | 200 << 16.
    SdlInputTranslator translator(window);
    SDL_Event event{};
    event.window.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    event.window.windowID = SDL_GetWindowID(window);
    std::vector<WindowMessage> out;
    translator.Translate(event, [&](const WindowMessage& m) { out.push_back(m); });
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].lParam, 320 | (200 << 16));

    // A different window id delivers nothing.
    event.window.windowID += 1;
    out.clear();
    translator.Translate(event, [&](const WindowMessage& m) { out.push_back(m); });
    EXPECT_TRUE(out.empty());
    SDL_DestroyWindow(window);
}

}  // namespace
}  // namespace hexar::platform
