/*
 * Tests WindowInputCapture between a window and a game session: HandleInput takes translated
 * platform events, turns them into the records the fake sink keeps as strings, and returns whether
 * the event goes on to the window. A RecordingHost stands in for the window and records each
 * resize, fullscreen, cursor and filter call; a FakeGamepads supplies controller states for
 * TickGamepads, and a lambda gives the current GUI mode on each event. Calls from other threads go
 * through PostCursorRequest, and only DeliverPosted, run on the test thread that plays the UI
 * thread, hands them back through HandleCursorRequest. Each check reads sink or host output
 * drained by an earlier call, so it sees only what the step under test produced.
 */
#include "shell/input_capture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_input_sink.h"
#include "foundation/text_format.h"
#include "input/key_codes.h"
#include "platform/sdl_event_translator.h"

namespace hexar {
namespace {

// The window side, recording what input capture asks of it.
class RecordingHost : public IInputCaptureHost {
public:
    // Every host call below except PostCursorRequest becomes one text line in calls_, so a test
    // compares a whole sequence of calls with one vector.
    void ResizeClientArea(int width, int height, bool centre) override {
        Record(FormatString("resize %dx%d centre %d", width, height, int(centre)));
    }
    bool IsFullscreen() const override { return fullscreen; }
    void SetFullscreen(bool on) override {
        fullscreen = on;
        Record(FormatString("fullscreen %d", int(on)));
    }
    void ToggleVsync() override { Record("vsync"); }
    void ToggleStatistics() override { Record("statistics"); }
    void CycleVideoFilter() override { Record("video filter"); }
    ViewportInfo GetViewport() const override { return viewport; }
    // Requests are queued apart from calls_ and change nothing until the test hands them back
    // through DeliverPosted, which is how the cross-thread tests tell storing a wish from applying
    // it.
    void PostCursorRequest(const CursorRequest& request) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(request);
    }
    void ShowSystemCursor(bool show) override { Record(FormatString("show %d", int(show))); }
    void ConfineCursor(const CursorClipRect& r) override {
        Record(FormatString("confine %d,%d,%d,%d", r.left, r.top, r.right, r.bottom));
    }
    void ReleaseCursor() override { Record("release"); }
    void WarpCursor(int x, int y) override { Record(FormatString("warp %d,%d", x, y)); }

    // The calls since the last time, and which thread made them.
    std::vector<std::string> TakeCalls() {
        std::lock_guard lock(mutex_);
        // std::exchange returns the gathered calls and leaves calls_ empty, so each take sees only
        // the calls made since the previous one.
        return std::exchange(calls_, {});
    }
    bool CalledOffUiThread() const {
        std::lock_guard lock(mutex_);
        return calledOffUiThread_;
    }
    std::vector<CursorRequest> TakePosted() {
        std::lock_guard lock(mutex_);
        return std::exchange(posted_, {});
    }

    bool fullscreen = false;
    ViewportInfo viewport;
    // Captured when the fixture builds the host, on the test thread, which the tests treat as the
    // UI thread.
    const std::thread::id uiThread = std::this_thread::get_id();

private:
    // The mutex is needed because socket or lobby threads in the tests may reach the host; the
    // flag, once set, stays set for the rest of the test.
    void Record(std::string call) {
        std::lock_guard lock(mutex_);
        calledOffUiThread_ |= std::this_thread::get_id() != uiThread;
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<CursorRequest> posted_;
    bool calledOffUiThread_ = false;
};

class FakeGamepads : public platform::IGamepadSource {
public:
    // Every call counts as a read, including those for empty slots, so NoGamepadWorkAfterQuitting
    // can tell whether the slots were polled at all.
    bool ReadGamepad(uint32_t index, platform::GamepadState& state) override {
        ++reads;
        // An index past the four slots, or an empty slot, reads as a disconnected controller.
        if (index >= pads.size() || !pads[index]) {
            return false;
        }
        state = *pads[index];
        return true;
    }

    std::array<std::optional<platform::GamepadState>, 4> pads;
    int reads = 0;
};

// Modifier sets of key events.
constexpr uint16_t kNoMods = KMOD_NONE;
// Left-side modifiers only; the RawInput cases use KMOD_RALT to give a right-hand key.
constexpr uint16_t kAlt = KMOD_LALT;
constexpr uint16_t kCtrl = KMOD_LCTRL;
constexpr uint16_t kShift = KMOD_LSHIFT;
constexpr uint16_t kAllThree = KMOD_LALT | KMOD_LCTRL | KMOD_LSHIFT;

// The keycode is left unknown, so only the scancode and modifiers carry the key into capture;
// repeat marks an auto-repeated key down.
platform::InputEvent Key(SDL_Scancode scancode, uint16_t mods = kNoMods, bool pressed = true,
                         bool repeat = false) {
    platform::KeyEvent key;
    key.keysym = {scancode, SDLK_UNKNOWN, mods, 0};
    key.pressed = pressed;
    key.repeat = repeat;
    return key;
}

platform::InputEvent KeyUp(SDL_Scancode scancode, uint16_t mods = kNoMods) {
    return Key(scancode, mods, false);
}

platform::InputEvent Move(int x, int y, int deltaX = 0, int deltaY = 0) {
    return platform::PointerMotion{x, y, deltaX, deltaY};
}

// clicks is the press's place in a series: 2 for the second press of a double click, 3 for a third
// press.
platform::InputEvent Press(platform::PointerButton button, int x, int y, int clicks = 1) {
    return platform::PointerButtonEvent{button, true, clicks, x, y};
}

platform::InputEvent Release(platform::PointerButton button, int x, int y) {
    return platform::PointerButtonEvent{button, false, 1, x, y};
}

// Whole wheel steps come in multiples of 120; vertical is the turn and horizontal the tilt, and
// the record order (turn before tilt) is checked in EventTable.
platform::InputEvent Wheel(int16_t vertical, int16_t horizontal = 0) {
    return platform::WheelEvent{vertical, horizontal};
}

platform::InputEvent Focus(bool focused) {
    return platform::FocusChange{focused};
}

bool IsRaw(const std::string& record) {
    // rfind starting at position 0 only matches at the start, so this is a prefix test for the raw
    // input records.
    return record.rfind("raw ", 0) == 0;
}

// Input capture on a recording input sink; the test thread plays the UI thread.
class InputCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Letterboxed: the video is 1.5 times the view's pixels, 80 pixels in from the left.
        host.viewport.renderedWidth = 1920;
        host.viewport.renderedHeight = 1080;
        host.viewport.offsetX = 80;
        host.viewport.offsetY = 0;
        host.viewport.displayToRendered = 1.5f;
        // The fixture starts with the pointer over the view; the host calls this produces are
        // dropped so that no test sees them.
        capture.SetMouseInside(true);
        host.TakeCalls();
    }

    // What the game would have received since the last call, in order.
    std::vector<std::string> Received() { return sink.TakeSent(); }

    // The same, only the raw input records, or only the others.
    std::vector<std::string> ReceivedRaw() { return Filtered(true); }
    std::vector<std::string> ReceivedRecords() { return Filtered(false); }

    // True means the event goes on to the window's own handling; false means capture swallowed it.
    bool Handle(const platform::InputEvent& event) { return capture.HandleInput(event); }

    // The UI thread's event loop: hands posted cursor requests back to input capture.
    void DeliverPosted() {
        for (const CursorRequest& request : host.TakePosted()) {
            capture.HandleCursorRequest(request);
        }
    }

    // Puts capture in a state without sending anything the next check would see.
    void Arrange(GuiMode mode, bool focused, bool inside) {
        guiMode = mode;
        capture.SetFocused(focused);
        capture.SetMouseInside(inside);
        Received();
        host.TakeCalls();
    }

    testing_support::FakeInputSink sink;
    RecordingHost host;
    FakeGamepads gamepads;
    GuiMode guiMode = GuiMode::Playing;
    // Declared last because it is built from sink, host and gamepads; it reads guiMode through the
    // lambda on each event, so changing guiMode takes effect without resetting capture.
    WindowInputCapture capture{sink, host, [this] { return guiMode; }, gamepads};

private:
    // Drains everything received, so a single call of ReceivedRaw or ReceivedRecords also throws
    // away the records of the other kind.
    std::vector<std::string> Filtered(bool raw) {
        std::vector<std::string> kept;
        for (std::string& record : Received()) {
            if (IsRaw(record) == raw) {
                kept.push_back(std::move(record));
            }
        }
        return kept;
    }
};

using platform::PointerButton;

// The game's records of each kind of input event (raw input records aside, see RawInput), in
// each mode, with and without the focus and the pointer over the view.
TEST_F(InputCaptureTest, EventTable) {
    constexpr GuiMode kNone = GuiMode::None, kStarting = GuiMode::Starting,
                      kPlaying = GuiMode::Playing;
    struct Case {
        const char* what;
        GuiMode mode;
        bool focused, inside;
        // Events sent to the game must be neither swallowed nor sent twice; goesOn is
        // HandleInput's result and sent the records other than raw ones.
        platform::InputEvent event;
        bool goesOn;
        std::vector<std::string> sent;
    };
    // Key records carry the virtual key, as CtrlAltShiftShortcuts builds them from the key's code;
    // pointer cases use the SetUp viewport, e.g. Press at (84, 2) gives ((84-80)*1.5, 2*1.5) = (6,
    // 3). Moves outside the video still give negative coordinates, and both extra buttons are
    // recorded as button 3. Under Alt, key downs and key ups are swallowed but still sent, except
    // Alt+F4; a second press of a series sends nothing, and a turned-and-tilted wheel gives two
    // records.
    const Case cases[] = {
        {"key down", kPlaying, true, true, Key(SDL_SCANCODE_A), true, {"key down 65"}},
        {"key down before the game", kStarting, true, true, Key(SDL_SCANCODE_A), true, {}},
        {"key down unfocused", kPlaying, false, true, Key(SDL_SCANCODE_A), true, {}},
        {"a key without a code", kPlaying, true, true, Key(SDL_SCANCODE_AGAIN), true, {}},
        {"key up", kPlaying, true, false, KeyUp(SDL_SCANCODE_A), true, {"key up 65"}},
        {"key up before the game", kNone, true, true, KeyUp(SDL_SCANCODE_A), true, {}},
        {"key up unfocused", kPlaying, false, true, KeyUp(SDL_SCANCODE_A), true, {}},
        {"alt+f4 goes on to close",
         kPlaying,
         true,
         true,
         Key(SDL_SCANCODE_F4, kAlt),
         true,
         {"key down 115"}},
        {"alt+x is swallowed",
         kPlaying,
         true,
         true,
         Key(SDL_SCANCODE_X, kAlt),
         false,
         {"key down 88"}},
        {"f10 without alt", kPlaying, true, true, Key(SDL_SCANCODE_F10), true, {"key down 121"}},
        {"alt+x before the game", kStarting, true, true, Key(SDL_SCANCODE_X, kAlt), true, {}},
        {"alt+x unfocused", kPlaying, false, true, Key(SDL_SCANCODE_X, kAlt), true, {}},
        {"key up under alt",
         kPlaying,
         true,
         true,
         KeyUp(SDL_SCANCODE_X, kAlt),
         false,
         {"key up 88"}},
        {"alt released", kPlaying, true, true, KeyUp(SDL_SCANCODE_LALT), true, {"key up 18"}},
        {"key up under alt unfocused",
         kPlaying,
         false,
         true,
         KeyUp(SDL_SCANCODE_X, kAlt),
         false,
         {}},
        {"key up under alt before the game",
         kStarting,
         true,
         true,
         KeyUp(SDL_SCANCODE_X, kAlt),
         true,
         {}},
        {"move", kPlaying, true, true, Move(100, 40), true, {"move 30,60"}},
        {"move left of the video", kPlaying, true, true, Move(-20, -2), true, {"move -150,-3"}},
        {"move before the game", kStarting, true, true, Move(1, 1), true, {}},
        {"move unfocused", kPlaying, false, true, Move(1, 1), true, {}},
        {"left down",
         kPlaying,
         true,
         true,
         Press(PointerButton::Left, 80, 10),
         true,
         {"mouse down 0 at 0,15"}},
        {"left up",
         kPlaying,
         true,
         true,
         Release(PointerButton::Left, 80, 10),
         true,
         {"mouse up 0 at 0,15"}},
        {"right down",
         kPlaying,
         true,
         true,
         Press(PointerButton::Right, 82, 0),
         true,
         {"mouse down 1 at 3,0"}},
        {"right up",
         kPlaying,
         true,
         true,
         Release(PointerButton::Right, 82, 0),
         true,
         {"mouse up 1 at 3,0"}},
        {"middle down",
         kPlaying,
         true,
         true,
         Press(PointerButton::Middle, 84, 2),
         true,
         {"mouse down 2 at 6,3"}},
        {"middle up",
         kPlaying,
         true,
         true,
         Release(PointerButton::Middle, 84, 2),
         true,
         {"mouse up 2 at 6,3"}},
        {"extra 1 down",
         kPlaying,
         true,
         true,
         Press(PointerButton::Extra1, 80, 0),
         true,
         {"mouse down 3 at 0,0"}},
        {"extra 2 up",
         kPlaying,
         true,
         true,
         Release(PointerButton::Extra2, 80, 0),
         true,
         {"mouse up 3 at 0,0"}},
        {"button outside the view",
         kPlaying,
         true,
         false,
         Press(PointerButton::Left, 1, 1),
         true,
         {}},
        {"button before the game", kNone, true, true, Press(PointerButton::Left, 1, 1), true, {}},
        {"double click", kPlaying, true, true, Press(PointerButton::Left, 1, 1, 2), true, {}},
        {"right double click",
         kPlaying,
         true,
         true,
         Press(PointerButton::Right, 1, 1, 2),
         true,
         {}},
        {"third press of a series",
         kPlaying,
         true,
         true,
         Press(PointerButton::Left, 80, 0, 3),
         true,
         {"mouse down 0 at 0,0"}},
        {"wheel forward", kPlaying, true, true, Wheel(120), true, {"wheel 0,120"}},
        {"wheel back two", kPlaying, true, true, Wheel(-240), true, {"wheel 0,-240"}},
        {"tilt left", kPlaying, true, true, Wheel(0, -120), true, {"wheel -120,0"}},
        {"turned and tilted",
         kPlaying,
         true,
         true,
         Wheel(120, 240),
         true,
         {"wheel 0,120", "wheel 240,0"}},
        {"wheel outside the view", kPlaying, true, false, Wheel(120), true, {}},
        {"wheel before the game", kStarting, true, true, Wheel(120), true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Arrange drains whatever setting the mode, focus and pointer produced, so each case
        // compares only the records its own event produced.
        Arrange(c.mode, c.focused, c.inside);
        EXPECT_EQ(Handle(c.event), c.goesOn);
        EXPECT_EQ(ReceivedRecords(), c.sent);
    }
}

TEST_F(InputCaptureTest, AutoRepeatedKeyDownsAreEachSent) {
    // The first press is a fresh key down and the next two are auto-repeats; each of the three is
    // sent with the same key code.
    for (int i = 0; i < 3; ++i) {
        Handle(Key(SDL_SCANCODE_W, kNoMods, true, i > 0));
    }
    EXPECT_EQ(ReceivedRecords(),
              (std::vector<std::string>{"key down 87", "key down 87", "key down 87"}));
}

TEST_F(InputCaptureTest, CtrlAltShiftShortcuts) {
    struct Case {
        const char* what;
        SDL_Scancode key;
        unsigned virtualKey;
        bool developer;
        bool forwarded;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"0: the video's size", SDL_SCANCODE_0, '0', false, false, {"resize 1920x1080 centre 0"}},
        {"1 is not a shortcut", SDL_SCANCODE_1, '1', true, true, {}},
        {"2 is not a shortcut", SDL_SCANCODE_2, '2', true, true, {}},
        {"3 is not a shortcut", SDL_SCANCODE_3, '3', true, true, {}},
        {"4", SDL_SCANCODE_4, '4', false, false, {"resize 720x480 centre 0"}},
        {"5", SDL_SCANCODE_5, '5', true, false, {"resize 1024x576 centre 0"}},
        {"6", SDL_SCANCODE_6, '6', false, false, {"resize 800x600 centre 0"}},
        {"7", SDL_SCANCODE_7, '7', true, false, {"resize 1280x720 centre 0"}},
        {"8 is not a shortcut", SDL_SCANCODE_8, '8', true, true, {}},
        {"C shows the cursor", SDL_SCANCODE_C, 'C', true, false, {"show 1"}},
        {"C without developer keys", SDL_SCANCODE_C, 'C', false, false, {}},
        {"I", SDL_SCANCODE_I, 'I', true, false, {}},
        {"I without developer keys", SDL_SCANCODE_I, 'I', false, false, {}},
        {"V", SDL_SCANCODE_V, 'V', false, false, {"vsync"}},
        {"X hides the cursor", SDL_SCANCODE_X, 'X', true, false, {"show 0"}},
        {"X without developer keys", SDL_SCANCODE_X, 'X', false, false, {}},
        {"F cycles the video filter", SDL_SCANCODE_F, 'F', true, false, {"video filter"}},
        {"F without developer keys", SDL_SCANCODE_F, 'F', false, false, {}},
        {"F1 without developer keys", SDL_SCANCODE_F1, vk::kF1, false, false, {}},
        {"E without developer keys", SDL_SCANCODE_E, 'E', false, true, {}},
        {"Z is not a shortcut", SDL_SCANCODE_Z, 'Z', true, true, {}},
        {"F2 is outside the range", SDL_SCANCODE_F2, vk::FunctionKey(2), true, true, {}},
        {"Insert is not a statistics key with all three",
         SDL_SCANCODE_INSERT,
         vk::kInsert,
         true,
         true,
         {}},
    };
    // Holding all three has freed the cursor already (see ClipRules).
    capture.SetCursorClipEnabled(false);
    host.TakeCalls();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.developerShortcuts = c.developer;
        EXPECT_EQ(Handle(Key(c.key, kAllThree)), true);
        EXPECT_EQ(host.TakeCalls(), c.calls);
        std::vector<std::string> sent;
        if (c.forwarded) {
            // A forwarded key is sent as a key down holding its virtual key code, e.g. '1' for
            // SDL_SCANCODE_1.
            sent.push_back(FormatString("key down %u", c.virtualKey));
        }
        EXPECT_EQ(ReceivedRecords(), sent);
    }
}

TEST_F(InputCaptureTest, F1AsksTheLobbyForItsStatusWithDeveloperKeysOnly) {
    sink.developerShortcuts = false;
    // The first press, without developer keys, makes no request; the check after the second press
    // also covers the first, since no records were drained in between.
    Handle(Key(SDL_SCANCODE_F1, kAllThree));
    EXPECT_TRUE(sink.TakeRequests().empty());
    sink.developerShortcuts = true;
    Handle(Key(SDL_SCANCODE_F1, kAllThree));
    EXPECT_EQ(sink.TakeRequests(), std::vector<std::string>{"lobby status"});
    EXPECT_TRUE(ReceivedRecords().empty());
}

TEST_F(InputCaptureTest, EStartsAndStopsARecordingWithTheDefaultName) {
    Handle(Key(SDL_SCANCODE_E, kAllThree));
    EXPECT_TRUE(sink.IsRecording());
    // A key pressed while recording is both sent to the game and passed to the recording.
    Handle(Key(SDL_SCANCODE_Q));  // recorded as well as sent
    Handle(Key(SDL_SCANCODE_E, kAllThree));
    EXPECT_FALSE(sink.IsRecording());
    EXPECT_EQ(ReceivedRecords(), (std::vector<std::string>{"key down 81"}));
    // An empty name is the session's default one.
    EXPECT_EQ(sink.TakeRequests(),
              (std::vector<std::string>{"start recording ''", "stop recording"}));
}

TEST_F(InputCaptureTest, DeveloperKeysWithoutAllThreeModifiers) {
    struct Case {
        const char* what;
        uint16_t mods;
        SDL_Scancode key;
        unsigned virtualKey;
        bool developer;
        std::vector<std::string> calls;
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {"Insert", kNoMods, SDL_SCANCODE_INSERT, vk::kInsert, true, {"statistics"}, {}},
        {"Delete", kShift, SDL_SCANCODE_DELETE, vk::kDelete, true, {"statistics"}, {}},
        {"Insert without developer keys", kNoMods, SDL_SCANCODE_INSERT, vk::kInsert, false, {}, {}},
        {"Ctrl+Alt+F6", kCtrl | kAlt, SDL_SCANCODE_F6, vk::kF6, true, {}, {"bandwidth test"}},
        {"Ctrl+F6", kCtrl, SDL_SCANCODE_F6, vk::kF6, true, {}, {"qos toggle"}},
        {"Ctrl+F6 without developer keys", kCtrl, SDL_SCANCODE_F6, vk::kF6, false, {}, {}},
        {"F6 alone", kNoMods, SDL_SCANCODE_F6, vk::kF6, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.developerShortcuts = c.developer;
        EXPECT_EQ(Handle(Key(c.key, c.mods)), true);
        EXPECT_EQ(host.TakeCalls(), c.calls);
        EXPECT_EQ(ReceivedRecords(),
                  std::vector<std::string>{FormatString("key down %u", c.virtualKey)})
            << "still forwarded";
        EXPECT_EQ(sink.TakeRequests(), c.requests);
    }
}

TEST_F(InputCaptureTest, AltEnterTogglesFullscreenInEveryMode) {
    for (const GuiMode mode :
         {GuiMode::None, GuiMode::Starting, GuiMode::Playing, GuiMode::Stopping}) {
        SCOPED_TRACE(int(mode));
        guiMode = mode;
        const bool before = host.fullscreen;
        // Fullscreen flips in every mode; only in Playing is Alt+Enter also sent to the game, and
        // it is swallowed there, while in the other modes it goes on to the window.
        const bool goesOn = Handle(Key(SDL_SCANCODE_RETURN, kAlt));
        EXPECT_NE(host.fullscreen, before);
        const bool inGame = mode == GuiMode::Playing;
        EXPECT_EQ(goesOn, !inGame);
        EXPECT_EQ(ReceivedRecords(),
                  inGame ? std::vector<std::string>{"key down 13"} : std::vector<std::string>{});
    }
    Handle(Key(SDL_SCANCODE_RETURN));  // Enter without Alt: no toggle
    // Starting from windowed, the four modes give four alternating toggles; the plain Enter adds
    // no fifth call.
    EXPECT_EQ(host.TakeCalls(), (std::vector<std::string>{"fullscreen 1", "fullscreen 0",
                                                          "fullscreen 1", "fullscreen 0"}));
}

// Raw input records go before the record of the same event, in every mode: keys while the view
// has the focus, the mouse while the pointer is also over the view.
TEST_F(InputCaptureTest, RawInput) {
    // Expected texts as the sink formats raw records; the motion record carries the deltas of
    // Move(5, 5, -4, 9).
    const std::string rightAlt = "raw key 0x38 flags 2 vkey 18 mapped 165 size 32";
    const std::string motion = "raw mouse buttons 0 data 0 move -4,9";
    struct Case {
        const char* what;
        GuiMode mode;
        bool focused, inside;
        platform::InputEvent event;
        std::vector<std::string> sent;
    };
    // Raw keys need only the focus and raw mouse records need the pointer over the view too, in
    // any mode. A key with no code and a move with zero deltas give no raw record; a second press
    // of a series still gives one, and a wheel turned and tilted gives one raw record per
    // direction.
    const Case cases[] = {
        {"keyboard in game",
         GuiMode::Playing,
         true,
         false,
         Key(SDL_SCANCODE_RALT, KMOD_RALT),
         {rightAlt}},
        {"keyboard in every mode",
         GuiMode::None,
         true,
         false,
         Key(SDL_SCANCODE_RALT, KMOD_RALT),
         {rightAlt}},
        {"keyboard unfocused",
         GuiMode::Playing,
         false,
         true,
         Key(SDL_SCANCODE_RALT, KMOD_RALT),
         {}},
        {"a key without a code", GuiMode::Playing, true, true, Key(SDL_SCANCODE_AGAIN), {}},
        {"mouse over the view", GuiMode::Starting, true, true, Move(5, 5, -4, 9), {motion}},
        {"mouse outside the view", GuiMode::Playing, true, false, Move(5, 5, -4, 9), {}},
        {"no movement", GuiMode::Playing, true, true, Move(5, 5), {}},
        {"button",
         GuiMode::None,
         true,
         true,
         Press(PointerButton::Extra2, 1, 1),
         {"raw mouse buttons 0x100 data 0 move 0,0"}},
        {"second press of a series",
         GuiMode::Playing,
         true,
         true,
         Press(PointerButton::Left, 1, 1, 2),
         {"raw mouse buttons 0x1 data 0 move 0,0"}},
        {"button unfocused", GuiMode::Playing, false, true, Press(PointerButton::Left, 1, 1), {}},
        {"wheel both ways",
         GuiMode::Playing,
         true,
         true,
         Wheel(-120, 240),
         {"raw mouse buttons 0x400 data -120 move 0,0",
          "raw mouse buttons 0x800 data 240 move 0,0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Arrange(c.mode, c.focused, c.inside);
        Handle(c.event);
        EXPECT_EQ(ReceivedRaw(), c.sent);
    }

    // In order: each raw record before its own record.
    Arrange(GuiMode::Playing, true, true);
    Handle(Wheel(120, -120));
    // A wheel turned and tilted gives two event records, each directly after its own raw record,
    // vertical first.
    EXPECT_EQ(Received(), (std::vector<std::string>{
                              "raw mouse buttons 0x400 data 120 move 0,0", "wheel 0,120",
                              "raw mouse buttons 0x800 data -120 move 0,0", "wheel -120,0"}));
}

TEST_F(InputCaptureTest, FocusLossSendsANeutralGamepadAndReleasesTheCursor) {
    const int32_t rect[4] = {10, 20, 300, 400};
    // On the UI thread the rectangle applies at once, unlike from the socket thread in ClipRules.
    capture.SetCursorClipRect(rect);
    EXPECT_EQ(host.TakeCalls(), std::vector<std::string>{"confine 10,20,300,400"});
    ASSERT_TRUE(sink.active);

    EXPECT_TRUE(Handle(Focus(false)));
    EXPECT_FALSE(capture.IsFocused());
    EXPECT_FALSE(sink.active);
    const std::string neutral = "pad 0 buttons 0 triggers 0,0 left 0,0 right 0,0";
    // Losing focus tells the game the client is inactive and then sends a neutral state for pad 0
    // so no buttons stay held.
    EXPECT_EQ(Received(), (std::vector<std::string>{"activate 0", neutral}));
    EXPECT_EQ(host.TakeCalls(), (std::vector<std::string>{"release", "show 1"}));

    // Back: confined again, the cursor as the server wants it.
    capture.SetCursorVisible(false);
    EXPECT_TRUE(Handle(Focus(true)));
    EXPECT_TRUE(capture.IsFocused());
    EXPECT_TRUE(sink.active);
    EXPECT_EQ(Received(), (std::vector<std::string>{"activate 1"}));
    EXPECT_EQ(host.TakeCalls(), (std::vector<std::string>{"confine 10,20,300,400",
                                                          "confine 10,20,300,400", "show 0"}));
}

TEST_F(InputCaptureTest, FocusChangesWithoutFocusNotifications) {
    // With focus notifications off, no activate records are sent, but losing focus still sends the
    // neutral pad record.
    sink.focusNotifications = false;
    Handle(Focus(false));
    Handle(Focus(true));
    EXPECT_EQ(Received(),
              std::vector<std::string>{"pad 0 buttons 0 triggers 0,0 left 0,0 right 0,0"});
}

TEST_F(InputCaptureTest, ClipRules) {
    // From the socket thread: stored, then applied by the UI thread.
    std::thread socketThread([&] {
        // Called on a thread other than the one that built the host: the rectangle is stored and
        // the confine call waits in the posted queue.
        const int32_t rect[4] = {10, 20, 300, 400};
        capture.SetCursorClipRect(rect);
    });
    socketThread.join();
    EXPECT_TRUE(capture.HasClipRect());
    EXPECT_TRUE(host.TakeCalls().empty());
    DeliverPosted();
    EXPECT_EQ(host.TakeCalls(), std::vector<std::string>{"confine 10,20,300,400"});

    // Ctrl+Alt+Shift held (as a key event says) frees it; letting go of one confines it again.
    Handle(Key(SDL_SCANCODE_LSHIFT, kAllThree));
    EXPECT_FALSE(capture.IsClipEnabled());
    Handle(Key(SDL_SCANCODE_LSHIFT, kAllThree, true, true));  // auto-repeat: no change
    // Releasing Shift with Ctrl and Alt still held is enough to confine the cursor again.
    Handle(KeyUp(SDL_SCANCODE_LSHIFT, kAlt | kCtrl));
    EXPECT_TRUE(capture.IsClipEnabled());
    EXPECT_EQ(host.TakeCalls(), (std::vector<std::string>{"release", "confine 10,20,300,400"}));

    // The mouse does not change it.
    Handle(Move(5, 5, 1, 1));
    EXPECT_TRUE(capture.IsClipEnabled());

    // The pointer leaving re-applies it; the view then counts the pointer as outside.
    Handle(platform::PointerLeft{});
    EXPECT_FALSE(capture.IsMouseInside());
    EXPECT_EQ(host.TakeCalls(), (std::vector<std::string>{"confine 10,20,300,400", "show 1"}));

    // The server's "no confinement".
    const int32_t none[4] = {kNoClipValue, kNoClipValue, kNoClipValue, kNoClipValue};
    capture.SetCursorClipRect(none);
    EXPECT_FALSE(capture.HasClipRect());
    EXPECT_EQ(host.TakeCalls(), std::vector<std::string>{"release"});
    // Drains what the events above sent so nothing is left behind.
    Received();
}

TEST_F(InputCaptureTest, SessionEventsFromOtherThreadsReachTheCursorThroughTheUiThread) {
    const int32_t rect[4] = {1, 2, 3, 4};
    capture.SetCursorClipRect(rect);
    host.TakeCalls();

    // From another thread, clipping is turned off at once, but the release and show calls reach
    // the host only through the posted queue.
    std::thread lobbyThread([&] { capture.OnSessionEvent(OnStoppingGame); });
    lobbyThread.join();
    EXPECT_FALSE(capture.IsClipEnabled());
    DeliverPosted();
    EXPECT_EQ(host.TakeCalls(), (std::vector<std::string>{"release", "show 1"}));

    // Set on the UI thread; the queue is delivered and the host calls drained so that the
    // OnGameStarted check below starts clean.
    capture.SetCursorVisible(false);
    DeliverPosted();
    host.TakeCalls();
    // On the UI thread, the game starting applies the stored wish to hide the cursor directly;
    // OnConnectedGame causes no host call.
    capture.OnSessionEvent(OnGameStarted);
    EXPECT_EQ(host.TakeCalls(), std::vector<std::string>{"show 0"});
    capture.OnSessionEvent(OnConnectedGame);
    EXPECT_TRUE(host.TakeCalls().empty());
    // No host call in this test came from the lobby thread; the cross-thread work reached the host
    // only through DeliverPosted.
    EXPECT_FALSE(host.CalledOffUiThread());
}

TEST_F(InputCaptureTest, CursorRequestsOfTheGameServer) {
    std::thread socketThread([&] {
        capture.SetCursorVisible(false);
        capture.SetCursorPosition(-5, 700);
    });
    socketThread.join();
    // The wish is visible to queries at once, while the host changes only when the posted requests
    // are delivered, in the order they were made.
    EXPECT_FALSE(capture.WantsCursorVisible());
    EXPECT_TRUE(host.TakeCalls().empty());
    DeliverPosted();
    EXPECT_EQ(host.TakeCalls(), (std::vector<std::string>{"show 0", "warp -5,700"}));

    // Requests that arrive while the pointer is elsewhere change nothing now; the wish is kept.
    capture.SetMouseInside(false);
    host.TakeCalls();
    std::thread later([&] {
        capture.SetCursorVisible(true);
        capture.SetCursorPosition(1, 1);
        capture.SetCursorVisible(false);
    });
    later.join();
    // With the pointer outside, none of the three requests is posted; on re-entry only the last
    // visibility wish is applied, and the position is not.
    EXPECT_TRUE(host.TakePosted().empty());
    capture.SetMouseInside(true);
    EXPECT_EQ(host.TakeCalls(), std::vector<std::string>{"show 0"});

    // A position posted just before the pointer left is dropped.
    std::thread beforeLeaving([&] { capture.SetCursorPosition(2, 2); });
    beforeLeaving.join();
    capture.SetMouseInside(false);
    host.TakeCalls();
    // The MoveTo posted while the pointer was inside is delivered after it left and makes no warp.
    DeliverPosted();
    EXPECT_TRUE(host.TakeCalls().empty());

    // On the UI thread itself the pointer moves at once.
    capture.SetMouseInside(true);
    host.TakeCalls();
    // On the UI thread the warp is made directly, with nothing posted.
    capture.SetCursorPosition(3, 4);
    EXPECT_EQ(host.TakeCalls(), std::vector<std::string>{"warp 3,4"});
    EXPECT_FALSE(host.CalledOffUiThread());
}

TEST_F(InputCaptureTest, FirstMoveMarksThePointerInside) {
    capture.SetMouseInside(false);
    capture.SetCursorVisible(false);
    host.TakeCalls();
    // The first move only marks the pointer inside, as the view's hover tracking does.
    Handle(Move(80, 0));
    // The first move produces no game record; its only effect is the stored "hidden" wish reaching
    // the host.
    EXPECT_TRUE(capture.IsMouseInside());
    EXPECT_EQ(host.TakeCalls(), std::vector<std::string>{"show 0"});
    // Now inside, a move is sent: ((82-80)*1.5, 0) = (3, 0).
    Handle(Move(82, 0));
    EXPECT_EQ(Received(), std::vector<std::string>{"move 3,0"});
}

// Events from SDL, through the translator and input capture, to what the game receives.
TEST_F(InputCaptureTest, SdlEventsToTheWire) {
    // The translator serves window 3 only, and every SDL event below carries that id; the scale
    // gives a 640x360 window with a 1280x720 drawable area, so window coordinates double.
    platform::SdlEventTranslator translator(3, [] {
        return platform::WindowScale{640, 360, 1280, 720};
    });
    // Every SDL event used here must translate into an input event and not another kind of
    // translated result.
    const auto feed = [&](const SDL_Event& event) {
        const auto translated = translator.Translate(event);
        ASSERT_TRUE(translated);
        const auto* input = std::get_if<platform::InputEvent>(&*translated);
        ASSERT_NE(input, nullptr);
        Handle(*input);
    };
    SDL_Event event{};
    event.button.type = SDL_MOUSEBUTTONDOWN;
    event.button.windowID = 3;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.x = 60;  // 120 drawable pixels, 40 into the video: 60 of its pixels
    // y: 10 window pixels are 20 drawable pixels, 20 * 1.5 = 30 in the video, with no vertical
    // offset.
    event.button.y = 10;
    for (uint8_t clicks : {1, 2}) {
        event.button.type = SDL_MOUSEBUTTONDOWN;
        event.button.clicks = clicks;
        feed(event);
        event.button.type = SDL_MOUSEBUTTONUP;
        feed(event);
    }
    const std::string press = "raw mouse buttons 0x1 data 0 move 0,0";
    const std::string release = "raw mouse buttons 0x2 data 0 move 0,0";
    // The second down has clicks 2, so like other later presses of a series it gives only its raw
    // record.
    EXPECT_EQ(Received(), (std::vector<std::string>{press, "mouse down 0 at 60,30", release,
                                                    "mouse up 0 at 60,30", press, release,
                                                    "mouse up 0 at 60,30"}))
        << "a double click reaches the game as down, up, up";

    SDL_Event key{};
    key.key.type = SDL_KEYDOWN;
    key.key.windowID = 3;
    key.key.keysym = {SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, KMOD_RSHIFT, 0};
    feed(key);
    key.key.type = SDL_KEYUP;
    // The key up carries no modifiers, as SDL reports once the right Shift is released.
    key.key.keysym.mod = KMOD_NONE;
    feed(key);
    EXPECT_EQ(Received(), (std::vector<std::string>{
                              "raw key 0x36 flags 0 vkey 16 mapped 161 size 32", "key down 16",
                              "raw key 0x36 flags 1 vkey 16 mapped 161 size 32", "key up 16"}));

    SDL_Event wheel{};
    wheel.wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = 3;
    // One wheel notch back becomes -120 in both the raw record and the wheel record.
    wheel.wheel.y = -1;
    wheel.wheel.preciseY = -1.0f;
    feed(wheel);
    EXPECT_EQ(Received(), (std::vector<std::string>{"raw mouse buttons 0x400 data -120 move 0,0",
                                                    "wheel 0,-120"}));
}

TEST_F(InputCaptureTest, GamepadChanges) {
    // Builds a state with only the fields this test changes; the rest keep their default values.
    const auto pad = [](uint16_t buttons, uint8_t leftTrigger = 0, int16_t thumbLY = 0) {
        platform::GamepadState state;
        state.buttons = buttons;
        state.leftTrigger = leftTrigger;
        state.thumbLY = thumbLY;
        return state;
    };
    // Each tick polls every slot and returns only the records it sent.
    const auto tick = [&] {
        capture.TickGamepads();
        return Received();
    };

    gamepads.pads[2] = pad(Input::kGamepadA);
    EXPECT_EQ(tick(),
              std::vector<std::string>{"pad 2 buttons 0x1000 triggers 0,0 left 0,0 right 0,0"});
    EXPECT_TRUE(tick().empty()) << "no change, nothing sent";

    // A state that differs only in packetNumber sends no record, so the comparison leaves that
    // field out.
    gamepads.pads[2]->packetNumber = 77;
    EXPECT_TRUE(tick().empty()) << "the packet number alone is no change";

    gamepads.pads[2] = pad(Input::kGamepadA, 200, 32767);
    EXPECT_EQ(tick(), std::vector<std::string>{
                          "pad 2 buttons 0x1000 triggers 200,0 left 0,32767 right 0,0"});

    // Two controllers changing in one tick: one record each, in slot order.
    gamepads.pads[0] = pad(Input::kGamepadStart);
    gamepads.pads[2] = pad(0);
    EXPECT_EQ(tick(),
              (std::vector<std::string>{"pad 0 buttons 0x10 triggers 0,0 left 0,0 right 0,0",
                                        "pad 2 buttons 0 triggers 0,0 left 0,0 right 0,0"}));
}

TEST_F(InputCaptureTest, GamepadsAreSentWhileStartingOrPlayingAndFocused) {
    struct Case {
        GuiMode mode;
        bool focused;
        bool sent;
    };
    const Case cases[] = {{GuiMode::None, true, false},
                          {GuiMode::Starting, true, true},
                          {GuiMode::Playing, true, true},
                          {GuiMode::Stopping, true, false},
                          {GuiMode::Playing, false, false}};
    // The button value grows each case so every tick is a real change; only Starting or Playing
    // with the focus sends it.
    uint16_t buttons = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Arrange(c.mode, c.focused, true);
        platform::GamepadState state;
        state.buttons = ++buttons;
        gamepads.pads[1] = state;
        capture.TickGamepads();
        EXPECT_EQ(Received().size(), c.sent ? 1u : 0u);
    }
}

TEST_F(InputCaptureTest, GamepadReconnect) {
    platform::GamepadState held;
    held.buttons = Input::kGamepadB;
    gamepads.pads[3] = held;
    capture.TickGamepads();
    Received();

    gamepads.pads[3].reset();
    // Two ticks with the slot empty mark it disconnected, and no record is sent for the
    // disconnection.
    capture.TickGamepads();
    capture.TickGamepads();
    EXPECT_FALSE(capture.Gamepad(3).connected);
    EXPECT_TRUE(Received().empty());

    // Back in the same state: nothing to tell.
    gamepads.pads[3] = held;
    // Returning with the same state as before it went away sends nothing.
    capture.TickGamepads();
    EXPECT_TRUE(Received().empty());

    // Gone again, and back with B released: one record at once.
    gamepads.pads[3].reset();
    capture.TickGamepads();
    gamepads.pads[3] = platform::GamepadState{};
    // After another disconnect, a state with B released differs from the last one sent, so one
    // record goes out in that tick.
    capture.TickGamepads();
    EXPECT_EQ(Received(),
              std::vector<std::string>{"pad 3 buttons 0 triggers 0,0 left 0,0 right 0,0"});
}

TEST_F(InputCaptureTest, NoGamepadWorkAfterQuitting) {
    gamepads.pads[0] = platform::GamepadState{1, Input::kGamepadX};
    capture.SetQuitting();
    // Counting reads shows that after SetQuitting, TickGamepads does not poll any slot at all.
    const int readsBefore = gamepads.reads;
    capture.TickGamepads();
    EXPECT_EQ(gamepads.reads, readsBefore);
    EXPECT_TRUE(Received().empty());
}

TEST_F(InputCaptureTest, CursorRequestsBackOnTheUiThread) {
    // Requests are handled directly, the way DeliverPosted hands them back; Hide and Show map to
    // show 0 and show 1, and MoveTo to a warp.
    capture.HandleCursorRequest({CursorRequest::Kind::Hide});
    capture.HandleCursorRequest({CursorRequest::Kind::Show});
    capture.HandleCursorRequest({CursorRequest::Kind::MoveTo, 7, -8});
    capture.SetMouseInside(false);
    capture.HandleCursorRequest({CursorRequest::Kind::MoveTo, 9, 9});  // the pointer has left
    // With the pointer outside, MoveTo 9,9 produces no warp; the trailing "show 1" is the only
    // call after the first warp.
    EXPECT_EQ(host.TakeCalls(),
              (std::vector<std::string>{"show 0", "show 1", "warp 7,-8", "show 1"}));
}

}  // namespace
}  // namespace hexar
