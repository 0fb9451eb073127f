/*
 * Tests how platform key, pointer button, motion and wheel events become game key records and raw
 * input records: the message and virtual key a key gets, its scan code and prefix flags, the
 * modifiers taken from the event itself, double-click parity, and mouse button and wheel flags.
 * Each table-driven test runs its cases under SCOPED_TRACE so a failure names the case that broke.
 * One test changes SDL's global modifier state and puts it back to none at its end, so later tests
 * are not affected.
 */
#include "shell/view_input_records.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "input/key_codes.h"
#include "input/window_messages.h"

namespace hexar {
namespace {

// The key code is derived from the scancode by SDL, so each case only names a scancode. The
// modifier defaults to KMOD_NUM (num lock on); the "keypad 8" case passes KMOD_NONE to get the
// arrow key instead.
platform::KeyEvent Key(SDL_Scancode scancode, uint16_t mod = KMOD_NUM, bool pressed = true) {
    platform::KeyEvent key;
    key.keysym = {scancode, SDL_GetKeyFromScancode(scancode), mod, 0};
    key.pressed = pressed;
    return key;
}

// Which keys are "system" keys (their records name the system key messages), by the window
// system's rule: Alt held without Ctrl, the Alt key itself, or F10.
TEST(ViewInputRecordsTest, KeyMessagesOfRawKeyboardRecords) {
    // One case: a label for the trace, the event, and the message and virtual key the record must
    // carry.
    struct Case {
        const char* what;
        platform::KeyEvent key;
        uint32_t message;
        uint8_t virtualKey;
    };
    // Cases chosen around the system-key rule: "ctrl+alt+f6" stays a plain key down because Ctrl
    // is held, "f10" is a system key with no modifier, "f4 released under alt" keeps the system
    // message on release, and "alt released" is still a system key with no modifiers left because
    // it is the Alt key itself.
    const Case cases[] = {
        {"press", Key(SDL_SCANCODE_A), wm::kKeyDown, 'A'},
        {"release", Key(SDL_SCANCODE_A, KMOD_NUM, false), wm::kKeyUp, 'A'},
        {"alt itself", Key(SDL_SCANCODE_LALT, KMOD_LALT), wm::kSysKeyDown, vk::kMenu},
        {"alt released", Key(SDL_SCANCODE_LALT, KMOD_NONE, false), wm::kSysKeyUp, vk::kMenu},
        {"right alt", Key(SDL_SCANCODE_RALT, KMOD_RALT), wm::kSysKeyDown, vk::kMenu},
        {"alt+f4", Key(SDL_SCANCODE_F4, KMOD_LALT), wm::kSysKeyDown, vk::kF4},
        {"f4 released under alt", Key(SDL_SCANCODE_F4, KMOD_LALT, false), wm::kSysKeyUp, vk::kF4},
        {"alt+enter", Key(SDL_SCANCODE_RETURN, KMOD_RALT), wm::kSysKeyDown, vk::kReturn},
        {"f10", Key(SDL_SCANCODE_F10, KMOD_NONE), wm::kSysKeyDown, vk::FunctionKey(10)},
        {"ctrl+alt+f6", Key(SDL_SCANCODE_F6, KMOD_LCTRL | KMOD_LALT), wm::kKeyDown, vk::kF6},
        {"right ctrl", Key(SDL_SCANCODE_RCTRL, KMOD_RCTRL), wm::kKeyDown, vk::kControl},
        {"keypad enter", Key(SDL_SCANCODE_KP_ENTER), wm::kKeyDown, vk::kReturn},
        {"keypad 8, num lock off", Key(SDL_SCANCODE_KP_8, KMOD_NONE), wm::kKeyDown, vk::kUp},
        {"pause", Key(SDL_SCANCODE_PAUSE), wm::kKeyDown, vk::kPause},
        {"num lock", Key(SDL_SCANCODE_NUMLOCKCLEAR), wm::kKeyDown, vk::kNumLock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GameKey key = GameKeyOf(c.key);
        EXPECT_EQ(key.virtualKey, c.virtualKey);
        // The raw keyboard record must carry the same virtual key as the game record.
        EXPECT_EQ(key.raw.vKey, c.virtualKey);
        EXPECT_EQ(key.raw.message, c.message);
        // The system flag is not listed per case; it must agree with whether the expected message
        // is one of the two system key messages.
        EXPECT_EQ(key.system, c.message == wm::kSysKeyDown || c.message == wm::kSysKeyUp);
        EXPECT_EQ(key.pressed, c.key.pressed);
    }
}

// Right Ctrl and Pause expect the same make code in this table and are told apart only by the E0
// and E1 prefix flags; a release adds the break flag on top of any prefix.
TEST(ViewInputRecordsTest, RawKeyboardRecordsCarryScanCodeAndPrefix) {
    struct Case {
        const char* what;
        platform::KeyEvent key;
        uint16_t makeCode, flags;
    };
    const Case cases[] = {
        {"A", Key(SDL_SCANCODE_A), 0x1E, rawinput::kKeyMake},
        {"A released", Key(SDL_SCANCODE_A, KMOD_NUM, false), 0x1E, rawinput::kKeyBreak},
        {"right ctrl released", Key(SDL_SCANCODE_RCTRL, KMOD_NONE, false), 0x1D,
         rawinput::kKeyBreak | rawinput::kKeyE0},
        {"pause", Key(SDL_SCANCODE_PAUSE), 0x1D, rawinput::kKeyE1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GameKey key = GameKeyOf(c.key);
        EXPECT_EQ(key.raw.makeCode, c.makeCode);
        EXPECT_EQ(key.raw.flags, c.flags);
    }
    // A scancode with no virtual key mapping must give virtual key 0.
    EXPECT_EQ(GameKeyOf(Key(SDL_SCANCODE_AGAIN)).virtualKey, 0) << "a key without a code";
}

// The modifiers are those the key event carries, not the keyboard's now: a quick Alt+Enter has
// been let go of by the time its queued event is handled.
TEST(ViewInputRecordsTest, ModifiersAreThoseOfTheKeyEvent) {
    // Each case pairs the modifier bits at the event with the flags expected; the KMOD_NUM case
    // shows that num lock alone counts as no modifier.
    struct Case {
        uint16_t atEvent;
        bool alt, control, shift;
    };
    const Case cases[] = {
        {KMOD_NONE, false, false, false},
        {KMOD_LALT, true, false, false},
        {KMOD_RALT, true, false, false},
        {KMOD_RCTRL | KMOD_LSHIFT, false, true, true},
        {KMOD_LALT | KMOD_LCTRL | KMOD_RSHIFT, true, true, true},
        {KMOD_NUM, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atEvent);
        // The live keyboard state is set opposite to the event's Alt, so a result read from the
        // keyboard instead of the event would fail the Alt check.
        SDL_SetModState(c.alt ? KMOD_NONE : KMOD_LALT);  // the keyboard now: the opposite
        const GameKey key = GameKeyOf(Key(SDL_SCANCODE_RETURN, c.atEvent));
        EXPECT_EQ(key.alt, c.alt);
        EXPECT_EQ(key.control, c.control);
        EXPECT_EQ(key.shift, c.shift);
        // AllModifiers holds only when Alt, Ctrl and Shift are all set, NoModifiers only when none
        // is; the last two cases cover each.
        EXPECT_EQ(key.AllModifiers(), c.alt && c.control && c.shift);
        EXPECT_EQ(key.NoModifiers(), !c.alt && !c.control && !c.shift);
    }
    // Resets SDL's global state so later tests start with nothing held.
    SDL_SetModState(KMOD_NONE);
}

// The click count numbers the presses in a series: counts 2 and 4 are double clicks, 1, 3 and 5
// are not.
TEST(ViewInputRecordsTest, EverySecondPressOfASeriesIsADoubleClick) {
    for (int clicks = 1; clicks <= 5; ++clicks) {
        SCOPED_TRACE(clicks);
        platform::PointerButtonEvent press{platform::PointerButton::Right, true, clicks, 0, 0};
        EXPECT_EQ(IsDoubleClick(press), clicks % 2 == 0);
        press.pressed = false;
        EXPECT_FALSE(IsDoubleClick(press)) << "releases never are";
    }
}

// Both extra pointer buttons map to the single game Extra button, yet their raw records keep the
// distinct button 4 and button 5 flags.
TEST(ViewInputRecordsTest, RawMouseRecords) {
    struct Case {
        platform::PointerButton button;
        uint16_t down, up;
        MouseButton game;
    };
    const Case cases[] = {
        {platform::PointerButton::Left, rawinput::kMouseLeftButtonDown,
         rawinput::kMouseLeftButtonUp, MouseButton::Left},
        {platform::PointerButton::Right, rawinput::kMouseRightButtonDown,
         rawinput::kMouseRightButtonUp, MouseButton::Right},
        {platform::PointerButton::Middle, rawinput::kMouseMiddleButtonDown,
         rawinput::kMouseMiddleButtonUp, MouseButton::Middle},
        {platform::PointerButton::Extra1, rawinput::kMouseButton4Down, rawinput::kMouseButton4Up,
         MouseButton::Extra},
        {platform::PointerButton::Extra2, rawinput::kMouseButton5Down, rawinput::kMouseButton5Up,
         MouseButton::Extra},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.button));
        const RawInputEvent down = RawMouseButton(c.button, true);
        EXPECT_EQ(down.rawType, rawinput::kTypeMouse);
        // Every mouse button record reports the same record size.
        EXPECT_EQ(down.rawSize, 40u);
        EXPECT_EQ(down.mouse.buttonFlags, c.down);
        EXPECT_EQ(RawMouseButton(c.button, false).mouse.buttonFlags, c.up);
        EXPECT_EQ(GameMouseButtonOf(c.button), c.game);
    }

    // Motion is relative, carries its deltas as given, and sets no button flags.
    const RawInputEvent motion = RawMouseMotion(-3, 4);
    EXPECT_EQ(motion.mouse.flags, rawinput::kMouseMoveRelative);
    EXPECT_EQ(motion.mouse.lastX, -3);
    EXPECT_EQ(motion.mouse.lastY, 4);
    EXPECT_EQ(motion.mouse.buttonFlags, 0);

    // The second argument selects the horizontal wheel; buttonData holds the delta as an unsigned
    // 16-bit field, so it is read back through int16_t to recover -120.
    const RawInputEvent tilt = RawMouseWheel(-120, true);
    EXPECT_EQ(tilt.mouse.buttonFlags, rawinput::kMouseHorizontalWheel);
    EXPECT_EQ(int16_t(tilt.mouse.buttonData), -120);
    EXPECT_EQ(RawMouseWheel(240, false).mouse.buttonFlags, rawinput::kMouseWheel);
}

}  // namespace
}  // namespace hexar
