#include "shell/input_capture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_input_sink.h"
#include "foundation/text_format.h"
#include "input/key_codes.h"
#include "input/window_messages.h"
#include "platform/sdl_input_translation.h"

namespace hexar {
namespace {

// The window side, recording what input capture asks of it.
class RecordingHost : public IInputCaptureHost {
public:
    struct Posted {
        uint32_t message;
        uint64_t wParam;
        int64_t lParam;
    };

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
    bool IsModifierDown(uint8_t virtualKey) const override { return held.count(virtualKey) != 0; }
    void PostToUiThread(uint32_t message, uint64_t wParam, int64_t lParam) override {
        std::lock_guard lock(mutex_);
        posted_.push_back({message, wParam, lParam});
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
        return std::exchange(calls_, {});
    }
    bool CalledOffUiThread() const {
        std::lock_guard lock(mutex_);
        return calledOffUiThread_;
    }
    std::vector<Posted> TakePosted() {
        std::lock_guard lock(mutex_);
        return std::exchange(posted_, {});
    }

    bool fullscreen = false;
    std::set<uint8_t> held;
    ViewportInfo viewport;
    const std::thread::id uiThread = std::this_thread::get_id();

private:
    void Record(std::string call) {
        std::lock_guard lock(mutex_);
        calledOffUiThread_ |= std::this_thread::get_id() != uiThread;
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<Posted> posted_;
    bool calledOffUiThread_ = false;
};

class FakeGamepads : public platform::IGamepadSource {
public:
    bool ReadGamepad(uint32_t index, platform::GamepadState& state) override {
        ++reads;
        if (index >= pads.size() || !pads[index]) {
            return false;
        }
        state = *pads[index];
        return true;
    }

    std::array<std::optional<platform::GamepadState>, 4> pads;
    int reads = 0;
};

constexpr uint8_t kAlt = vk::kMenu;
constexpr uint8_t kCtrl = vk::kControl;
constexpr uint8_t kShift = vk::kShift;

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
        capture.SetMouseInside(true);
        host.TakeCalls();
    }

    // What the game would have received since the last call, in order.
    std::vector<std::string> Received() { return sink.TakeSent(); }

    std::optional<bool> Handle(uint32_t message, uint64_t wParam = 0, int64_t lParam = 0) {
        return capture.HandleInputMessage(message, wParam, lParam);
    }

    // The UI thread's event loop: hands posted messages back to input capture.
    void DeliverPosted() {
        for (const auto& posted : host.TakePosted()) {
            EXPECT_TRUE(Handle(posted.message, posted.wParam, posted.lParam).has_value());
        }
    }

    // Puts capture in a state without sending anything the next check would see.
    void Arrange(int mode, bool focused, bool inside) {
        guiMode = mode;
        capture.SetFocused(focused);
        capture.SetMouseInside(inside);
        Received();
        host.TakeCalls();
    }

    testing_support::FakeInputSink sink;
    RecordingHost host;
    FakeGamepads gamepads;
    int guiMode = WindowInputCapture::kGuiModePlaying;
    WindowInputCapture capture{sink, host, [this] { return guiMode; }, gamepads};
};

int64_t Point(int x, int y) {
    return platform::PackPoint(x, y);
}

TEST_F(InputCaptureTest, MessageTable) {
    constexpr int kNone = 0, kStarting = 1, kPlaying = 2;
    constexpr int64_t kAltContext = int64_t(wm::kAltContextBit);
    struct Case {
        const char* what;
        int mode;
        bool focused, inside;
        std::set<uint8_t> held;
        uint32_t message;
        uint64_t wParam;
        int64_t lParam;
        std::optional<bool> result;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"key down", kPlaying, true, true, {}, wm::kKeyDown, 'A', 0, true, {"key down 65"}},
        {"key down before the game", kStarting, true, true, {}, wm::kKeyDown, 'A', 0, true, {}},
        {"key down unfocused", kPlaying, false, true, {}, wm::kKeyDown, 'A', 0, true, {}},
        {"key code 0", kPlaying, true, true, {}, wm::kKeyDown, 0, 0, true, {}},
        {"key code 256", kPlaying, true, true, {}, wm::kKeyDown, 256, 0, true, {}},
        {"key up", kPlaying, true, false, {}, wm::kKeyUp, 'A', 0, true, {"key up 65"}},
        {"key up before the game", kNone, true, true, {}, wm::kKeyUp, 'A', 0, true, {}},
        {"key up unfocused", kPlaying, false, true, {}, wm::kKeyUp, 'A', 0, true, {}},
        {"alt+f4 goes on to close",
         kPlaying,
         true,
         true,
         {kAlt},
         wm::kSysKeyDown,
         vk::kF4,
         kAltContext,
         true,
         {"key down 115"}},
        {"alt+x is swallowed",
         kPlaying,
         true,
         true,
         {kAlt},
         wm::kSysKeyDown,
         'X',
         kAltContext,
         false,
         {"key down 88"}},
        {"f10 without alt",
         kPlaying,
         true,
         true,
         {},
         wm::kSysKeyDown,
         vk::FunctionKey(10),
         0,
         true,
         {"key down 121"}},
        {"alt+x before the game",
         kStarting,
         true,
         true,
         {kAlt},
         wm::kSysKeyDown,
         'X',
         kAltContext,
         true,
         {}},
        {"alt+x unfocused",
         kPlaying,
         false,
         true,
         {kAlt},
         wm::kSysKeyDown,
         'X',
         kAltContext,
         true,
         {}},
        {"sys key up under alt",
         kPlaying,
         true,
         true,
         {kAlt},
         wm::kSysKeyUp,
         'X',
         kAltContext,
         false,
         {"key up 88"}},
        {"alt released",
         kPlaying,
         true,
         true,
         {},
         wm::kSysKeyUp,
         vk::kMenu,
         0,
         true,
         {"key up 18"}},
        {"sys key up unfocused",
         kPlaying,
         false,
         true,
         {kAlt},
         wm::kSysKeyUp,
         'X',
         kAltContext,
         false,
         {}},
        {"sys key up before the game",
         kStarting,
         true,
         true,
         {kAlt},
         wm::kSysKeyUp,
         'X',
         kAltContext,
         true,
         {}},
        {"move", kPlaying, true, true, {}, wm::kMouseMove, 0, Point(100, 40), true, {"move 30,60"}},
        {"move left of the video",
         kPlaying,
         true,
         true,
         {},
         wm::kMouseMove,
         0,
         Point(-20, -2),
         true,
         {"move -150,-3"}},
        {"move before the game",
         kStarting,
         true,
         true,
         {},
         wm::kMouseMove,
         0,
         Point(1, 1),
         true,
         {}},
        {"move unfocused", kPlaying, false, true, {}, wm::kMouseMove, 0, Point(1, 1), true, {}},
        {"left down",
         kPlaying,
         true,
         true,
         {},
         wm::kLeftButtonDown,
         1,
         Point(80, 10),
         true,
         {"mouse down 0 at 0,15"}},
        {"left up",
         kPlaying,
         true,
         true,
         {},
         wm::kLeftButtonUp,
         0,
         Point(80, 10),
         true,
         {"mouse up 0 at 0,15"}},
        {"right down",
         kPlaying,
         true,
         true,
         {},
         wm::kRightButtonDown,
         2,
         Point(82, 0),
         true,
         {"mouse down 1 at 3,0"}},
        {"right up",
         kPlaying,
         true,
         true,
         {},
         wm::kRightButtonUp,
         0,
         Point(82, 0),
         true,
         {"mouse up 1 at 3,0"}},
        {"middle down",
         kPlaying,
         true,
         true,
         {},
         wm::kMiddleButtonDown,
         0x10,
         Point(84, 2),
         true,
         {"mouse down 2 at 6,3"}},
        {"middle up",
         kPlaying,
         true,
         true,
         {},
         wm::kMiddleButtonUp,
         0,
         Point(84, 2),
         true,
         {"mouse up 2 at 6,3"}},
        {"extra 1 down",
         kPlaying,
         true,
         true,
         {},
         wm::kExtraButtonDown,
         1 << 16,
         Point(80, 0),
         true,
         {"mouse down 3 at 0,0"}},
        {"extra 2 up",
         kPlaying,
         true,
         true,
         {},
         wm::kExtraButtonUp,
         2 << 16,
         Point(80, 0),
         true,
         {"mouse up 3 at 0,0"}},
        {"button outside the view",
         kPlaying,
         true,
         false,
         {},
         wm::kLeftButtonDown,
         1,
         Point(1, 1),
         true,
         {}},
        {"button before the game",
         kNone,
         true,
         true,
         {},
         wm::kLeftButtonDown,
         1,
         Point(1, 1),
         true,
         {}},
        {"double click",
         kPlaying,
         true,
         true,
         {},
         wm::kLeftButtonDoubleClick,
         1,
         Point(1, 1),
         true,
         {}},
        {"right double click",
         kPlaying,
         true,
         true,
         {},
         wm::kRightButtonDoubleClick,
         2,
         Point(1, 1),
         true,
         {}},
        {"wheel forward",
         kPlaying,
         true,
         true,
         {},
         wm::kMouseWheel,
         uint64_t(120) << 16,
         0,
         true,
         {"wheel 0,120"}},
        {"wheel back two",
         kPlaying,
         true,
         true,
         {},
         wm::kMouseWheel,
         uint64_t(uint16_t(-240)) << 16,
         0,
         true,
         {"wheel 0,-240"}},
        {"tilt left",
         kPlaying,
         true,
         true,
         {},
         wm::kMouseHorizontalWheel,
         uint64_t(uint16_t(-120)) << 16,
         0,
         true,
         {"wheel -120,0"}},
        {"wheel outside the view",
         kPlaying,
         true,
         false,
         {},
         wm::kMouseWheel,
         uint64_t(120) << 16,
         0,
         true,
         {}},
        {"wheel before the game",
         kStarting,
         true,
         true,
         {},
         wm::kMouseWheel,
         uint64_t(120) << 16,
         0,
         true,
         {}},
        {"size is not input's",
         kPlaying,
         true,
         true,
         {},
         wm::kSize,
         0,
         Point(10, 10),
         std::nullopt,
         {}},
        {"close is not input's", kPlaying, true, true, {}, wm::kClose, 0, 0, std::nullopt, {}},
        {"quit is not input's", kPlaying, true, true, {}, wm::kQuit, 0, 0, std::nullopt, {}},
        {"timer is not input's", kPlaying, true, true, {}, wm::kTimer, 2024, 0, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Arrange(c.mode, c.focused, c.inside);
        host.held = c.held;
        EXPECT_EQ(Handle(c.message, c.wParam, c.lParam), c.result);
        EXPECT_EQ(Received(), c.sent);
        host.held.clear();
    }
}

TEST_F(InputCaptureTest, AutoRepeatedKeyDownsAreEachSent) {
    for (int i = 0; i < 3; ++i) {
        Handle(wm::kKeyDown, 'W', 0x401E0001);
    }
    EXPECT_EQ(Received(), (std::vector<std::string>{"key down 87", "key down 87", "key down 87"}));
}

TEST_F(InputCaptureTest, CtrlAltShiftShortcuts) {
    struct Case {
        const char* what;
        uint64_t key;
        bool developer;
        bool forwarded;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"0: the video's size", '0', false, false, {"resize 1920x1080 centre 0"}},
        {"1 is not a shortcut", '1', true, true, {}},
        {"2 is not a shortcut", '2', true, true, {}},
        {"3 is not a shortcut", '3', true, true, {}},
        {"4", '4', false, false, {"resize 720x480 centre 0"}},
        {"5", '5', true, false, {"resize 1024x576 centre 0"}},
        {"6", '6', false, false, {"resize 800x600 centre 0"}},
        {"7", '7', true, false, {"resize 1280x720 centre 0"}},
        {"8 is not a shortcut", '8', true, true, {}},
        {"C shows the cursor", 'C', true, false, {"show 1"}},
        {"C without developer keys", 'C', false, false, {}},
        {"I", 'I', true, false, {}},
        {"I without developer keys", 'I', false, false, {}},
        {"V", 'V', false, false, {"vsync"}},
        {"X hides the cursor", 'X', true, false, {"show 0"}},
        {"X without developer keys", 'X', false, false, {}},
        {"F cycles the video filter", 'F', true, false, {"video filter"}},
        {"F without developer keys", 'F', false, false, {}},
        {"F1 without developer keys", vk::kF1, false, false, {}},
        {"E without developer keys", 'E', false, true, {}},
        {"Z is not a shortcut", 'Z', true, true, {}},
        {"F2 is outside the range", vk::FunctionKey(2), true, true, {}},
        {"Insert is not a statistics key with all three", vk::kInsert, true, true, {}},
    };
    host.held = {kAlt, kCtrl, kShift};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.developerShortcuts = c.developer;
        EXPECT_EQ(Handle(wm::kKeyDown, c.key), true);
        EXPECT_EQ(host.TakeCalls(), c.calls);
        std::vector<std::string> sent;
        if (c.forwarded) {
            sent.push_back(FormatString("key down %u", unsigned(c.key)));
        }
        EXPECT_EQ(Received(), sent);
    }
}

TEST_F(InputCaptureTest, F1AsksTheLobbyForItsStatusWithDeveloperKeysOnly) {
    host.held = {kAlt, kCtrl, kShift};
    sink.developerShortcuts = false;
    Handle(wm::kKeyDown, vk::kF1);
    EXPECT_TRUE(sink.TakeRequests().empty());
    sink.developerShortcuts = true;
    Handle(wm::kKeyDown, vk::kF1);
    EXPECT_EQ(sink.TakeRequests(), std::vector<std::string>{"lobby status"});
    EXPECT_TRUE(Received().empty());
}

TEST_F(InputCaptureTest, EStartsAndStopsARecordingWithTheDefaultName) {
    host.held = {kAlt, kCtrl, kShift};
    Handle(wm::kKeyDown, 'E');
    EXPECT_TRUE(sink.IsRecording());
    host.held.clear();
    Handle(wm::kKeyDown, 'Q');  // recorded as well as sent
    host.held = {kAlt, kCtrl, kShift};
    Handle(wm::kKeyDown, 'E');
    EXPECT_FALSE(sink.IsRecording());
    EXPECT_EQ(Received(), (std::vector<std::string>{"key down 81"}));
    // An empty name is the session's default one.
    EXPECT_EQ(sink.TakeRequests(),
              (std::vector<std::string>{"start recording ''", "stop recording"}));
}

TEST_F(InputCaptureTest, DeveloperKeysWithoutAllThreeModifiers) {
    struct Case {
        const char* what;
        std::set<uint8_t> held;
        uint64_t key;
        bool developer;
        std::vector<std::string> calls;
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {"Insert", {}, vk::kInsert, true, {"statistics"}, {}},
        {"Delete", {kShift}, vk::kDelete, true, {"statistics"}, {}},
        {"Insert without developer keys", {}, vk::kInsert, false, {}, {}},
        {"Ctrl+Alt+F6", {kCtrl, kAlt}, vk::kF6, true, {}, {"bandwidth test"}},
        {"Ctrl+F6", {kCtrl}, vk::kF6, true, {}, {"qos toggle"}},
        {"Ctrl+F6 without developer keys", {kCtrl}, vk::kF6, false, {}, {}},
        {"F6 alone", {}, vk::kF6, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.held = c.held;
        sink.developerShortcuts = c.developer;
        EXPECT_EQ(Handle(wm::kKeyDown, c.key), true);
        EXPECT_EQ(host.TakeCalls(), c.calls);
        EXPECT_EQ(Received(),
                  std::vector<std::string>{FormatString("key down %u", unsigned(c.key))})
            << "still forwarded";
        EXPECT_EQ(sink.TakeRequests(), c.requests);
    }
}

TEST_F(InputCaptureTest, AltEnterTogglesFullscreenInEveryMode) {
    host.held = {kAlt};
    for (int mode = 0; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        guiMode = mode;
        const bool before = host.fullscreen;
        const auto result = Handle(wm::kSysKeyDown, vk::kReturn, int64_t(wm::kAltContextBit));
        EXPECT_NE(host.fullscreen, before);
        const bool inGame = mode == WindowInputCapture::kGuiModePlaying;
        EXPECT_EQ(result, !inGame);
        EXPECT_EQ(Received(),
                  inGame ? std::vector<std::string>{"key down 13"} : std::vector<std::string>{});
    }
    host.held.clear();
    Handle(wm::kSysKeyDown, vk::kReturn);  // a system-key Enter without Alt: no toggle
    EXPECT_EQ(host.TakeCalls(), (std::vector<std::string>{"fullscreen 1", "fullscreen 0",
                                                          "fullscreen 1", "fullscreen 0"}));
}

TEST_F(InputCaptureTest, RawInput) {
    platform::RawInputData keyboard{};
    keyboard.type = rawinput::kTypeKeyboard;
    keyboard.size = 32;
    keyboard.keyboard = {0x38, rawinput::kKeyE0, 0, vk::kMenu, wm::kSysKeyDown, 0};
    const int64_t keyboardPointer = int64_t(reinterpret_cast<intptr_t>(&keyboard));

    platform::RawInputData mouse{};
    mouse.type = rawinput::kTypeMouse;
    mouse.size = 40;
    mouse.mouse.lastX = -4;
    mouse.mouse.lastY = 9;
    const int64_t mousePointer = int64_t(reinterpret_cast<intptr_t>(&mouse));

    platform::RawInputData hid{};
    hid.type = rawinput::kTypeHid;
    hid.size = 64;
    hid.data[0] = 0xAB;
    const int64_t hidPointer = int64_t(reinterpret_cast<intptr_t>(&hid));

    const std::string rightAlt = "raw key 0x38 flags 2 vkey 18 mapped 165 size 32";
    const std::string motion = "raw mouse buttons 0 data 0 move -4,9";
    struct Case {
        const char* what;
        int mode;
        bool focused, inside;
        uint64_t wParam;
        int64_t lParam;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"keyboard in game", 2, true, false, rawinput::kForeground, keyboardPointer, {rightAlt}},
        {"keyboard in every mode",
         0,
         true,
         false,
         rawinput::kForeground,
         keyboardPointer,
         {rightAlt}},
        {"keyboard unfocused", 2, false, true, rawinput::kForeground, keyboardPointer, {}},
        {"background input", 2, true, true, rawinput::kBackground, keyboardPointer, {}},
        {"mouse over the view", 1, true, true, rawinput::kForeground, mousePointer, {motion}},
        {"mouse outside the view", 2, true, false, rawinput::kForeground, mousePointer, {}},
        {"hid",
         2,
         true,
         false,
         rawinput::kForeground,
         hidPointer,
         {"raw type 2 size 64 first 171"}},
        {"no data", 2, true, true, rawinput::kForeground, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Arrange(c.mode, c.focused, c.inside);
        EXPECT_EQ(Handle(wm::kInput, c.wParam, c.lParam), true);
        EXPECT_EQ(Received(), c.sent);
    }
}

TEST_F(InputCaptureTest, FocusLossSendsANeutralGamepadAndReleasesTheCursor) {
    const int32_t rect[4] = {10, 20, 300, 400};
    capture.SetCursorClipRect(rect);
    EXPECT_EQ(host.TakeCalls(), std::vector<std::string>{"confine 10,20,300,400"});
    ASSERT_TRUE(sink.active);

    // What a lost window focus translates to.
    Handle(wm::kKillFocus);
    Handle(wm::kActivate, 0);
    EXPECT_FALSE(capture.IsFocused());
    EXPECT_FALSE(sink.active);
    const std::string neutral = "pad 0 buttons 0 triggers 0,0 left 0,0 right 0,0";
    EXPECT_EQ(Received(), (std::vector<std::string>{"activate 0", neutral, "activate 0", neutral}));
    EXPECT_EQ(host.TakeCalls(), (std::vector<std::string>{"release", "show 1", "show 1"}));

    // Back: confined again, the cursor as the server wants it.
    capture.SetCursorVisible(false);
    Handle(wm::kActivate, 1);
    Handle(wm::kSetFocus);
    EXPECT_TRUE(capture.IsFocused());
    EXPECT_TRUE(sink.active);
    EXPECT_EQ(Received(), (std::vector<std::string>{"activate 1", "activate 1"}));
    EXPECT_EQ(host.TakeCalls(),
              (std::vector<std::string>{"confine 10,20,300,400", "confine 10,20,300,400", "show 0",
                                        "confine 10,20,300,400", "show 0"}));
}

TEST_F(InputCaptureTest, FocusChangesWithoutFocusNotifications) {
    sink.focusNotifications = false;
    Handle(wm::kKillFocus);
    Handle(wm::kSetFocus);
    EXPECT_EQ(Received(),
              std::vector<std::string>{"pad 0 buttons 0 triggers 0,0 left 0,0 right 0,0"});
}

TEST_F(InputCaptureTest, ClipRules) {
    // From the socket thread: stored, then applied by the UI thread.
    std::thread socketThread([&] {
        const int32_t rect[4] = {10, 20, 300, 400};
        capture.SetCursorClipRect(rect);
    });
    socketThread.join();
    EXPECT_TRUE(capture.HasClipRect());
    EXPECT_TRUE(host.TakeCalls().empty());
    DeliverPosted();
    EXPECT_EQ(host.TakeCalls(), std::vector<std::string>{"confine 10,20,300,400"});

    // Ctrl+Alt+Shift held (seen with a raw keyboard record) frees it; letting go confines it.
    platform::RawInputData shift{};
    shift.type = rawinput::kTypeKeyboard;
    shift.size = 32;
    shift.keyboard = {0x2A, rawinput::kKeyMake, 0, vk::kShift, wm::kKeyDown, 0};
    const int64_t shiftPointer = int64_t(reinterpret_cast<intptr_t>(&shift));
    host.held = {kAlt, kCtrl, kShift};
    Handle(wm::kInput, rawinput::kForeground, shiftPointer);
    EXPECT_FALSE(capture.IsClipEnabled());
    Handle(wm::kInput, rawinput::kForeground, shiftPointer);  // auto-repeat: no change
    host.held = {kAlt, kCtrl};
    Handle(wm::kInput, rawinput::kForeground, shiftPointer);
    EXPECT_TRUE(capture.IsClipEnabled());
    EXPECT_EQ(host.TakeCalls(), (std::vector<std::string>{"release", "confine 10,20,300,400"}));

    // A mouse record does not change it.
    platform::RawInputData mouse{};
    mouse.type = rawinput::kTypeMouse;
    host.held = {kAlt, kCtrl, kShift};
    Handle(wm::kInput, rawinput::kForeground, int64_t(reinterpret_cast<intptr_t>(&mouse)));
    EXPECT_TRUE(capture.IsClipEnabled());
    host.held.clear();

    // The pointer leaving re-applies it; the view then counts the pointer as outside.
    Handle(wm::kMouseLeave);
    EXPECT_FALSE(capture.IsMouseInside());
    EXPECT_EQ(host.TakeCalls(), (std::vector<std::string>{"confine 10,20,300,400", "show 1"}));

    // The server's "no confinement".
    const int32_t none[4] = {kNoClipValue, kNoClipValue, kNoClipValue, kNoClipValue};
    capture.SetCursorClipRect(none);
    EXPECT_FALSE(capture.HasClipRect());
    EXPECT_EQ(host.TakeCalls(), std::vector<std::string>{"release"});
    Received();
}

TEST_F(InputCaptureTest, SessionEventsFromOtherThreadsReachTheCursorThroughTheUiThread) {
    const int32_t rect[4] = {1, 2, 3, 4};
    capture.SetCursorClipRect(rect);
    host.TakeCalls();

    std::thread lobbyThread([&] { capture.OnSessionEvent(OnStoppingGame); });
    lobbyThread.join();
    EXPECT_FALSE(capture.IsClipEnabled());
    DeliverPosted();
    EXPECT_EQ(host.TakeCalls(), (std::vector<std::string>{"release", "show 1"}));

    capture.SetCursorVisible(false);
    DeliverPosted();
    host.TakeCalls();
    capture.OnSessionEvent(OnGameStarted);
    EXPECT_EQ(host.TakeCalls(), std::vector<std::string>{"show 0"});
    capture.OnSessionEvent(OnConnectedGame);
    EXPECT_TRUE(host.TakeCalls().empty());
    EXPECT_FALSE(host.CalledOffUiThread());
}

TEST_F(InputCaptureTest, CursorRequestsOfTheGameServer) {
    std::thread socketThread([&] {
        capture.SetCursorVisible(false);
        capture.SetCursorPosition(-5, 700);
    });
    socketThread.join();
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
    EXPECT_TRUE(host.TakePosted().empty());
    capture.SetMouseInside(true);
    EXPECT_EQ(host.TakeCalls(), std::vector<std::string>{"show 0"});

    // A position posted just before the pointer left is dropped.
    std::thread beforeLeaving([&] { capture.SetCursorPosition(2, 2); });
    beforeLeaving.join();
    capture.SetMouseInside(false);
    host.TakeCalls();
    DeliverPosted();
    EXPECT_TRUE(host.TakeCalls().empty());

    // On the UI thread itself the pointer moves at once.
    capture.SetMouseInside(true);
    host.TakeCalls();
    capture.SetCursorPosition(3, 4);
    EXPECT_EQ(host.TakeCalls(), std::vector<std::string>{"warp 3,4"});
    EXPECT_FALSE(host.CalledOffUiThread());
}

TEST_F(InputCaptureTest, FirstMoveMarksThePointerInside) {
    capture.SetMouseInside(false);
    capture.SetCursorVisible(false);
    host.TakeCalls();
    // The first move only marks the pointer inside, as the view's hover tracking does.
    Handle(wm::kMouseMove, 0, Point(80, 0));
    EXPECT_TRUE(capture.IsMouseInside());
    EXPECT_EQ(host.TakeCalls(), std::vector<std::string>{"show 0"});
    Handle(wm::kMouseMove, 0, Point(82, 0));
    EXPECT_EQ(Received(), std::vector<std::string>{"move 3,0"});
}

// Events from SDL, through the translator and input capture, to what the game receives.
TEST_F(InputCaptureTest, SdlEventsToTheWire) {
    platform::SdlInputTranslator translator(3, [] {
        return platform::WindowScale{640, 360, 1280, 720};
    });
    const auto feed = [&](const SDL_Event& event) {
        translator.Translate(event, [&](const platform::WindowMessage& m) {
            Handle(m.message, m.wParam, m.lParam);
        });
    };
    SDL_Event event{};
    event.button.type = SDL_MOUSEBUTTONDOWN;
    event.button.windowID = 3;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.x = 60;  // 120 drawable pixels, 40 into the video: 60 of its pixels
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
    key.key.keysym.mod = KMOD_NONE;
    feed(key);
    EXPECT_EQ(Received(), (std::vector<std::string>{
                              "raw key 0x36 flags 0 vkey 16 mapped 161 size 32", "key down 16",
                              "raw key 0x36 flags 1 vkey 16 mapped 161 size 32", "key up 16"}));

    SDL_Event wheel{};
    wheel.wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = 3;
    wheel.wheel.y = -1;
    wheel.wheel.preciseY = -1.0f;
    feed(wheel);
    EXPECT_EQ(Received(), (std::vector<std::string>{"raw mouse buttons 0x400 data -120 move 0,0",
                                                    "wheel 0,-120"}));
}

TEST_F(InputCaptureTest, GamepadChanges) {
    const auto pad = [](uint16_t buttons, uint8_t leftTrigger = 0, int16_t thumbLY = 0) {
        platform::GamepadState state;
        state.buttons = buttons;
        state.leftTrigger = leftTrigger;
        state.thumbLY = thumbLY;
        return state;
    };
    const auto tick = [&] {
        capture.TickGamepads();
        return Received();
    };

    gamepads.pads[2] = pad(Input::kGamepadA);
    EXPECT_EQ(tick(),
              std::vector<std::string>{"pad 2 buttons 0x1000 triggers 0,0 left 0,0 right 0,0"});
    EXPECT_TRUE(tick().empty()) << "no change, nothing sent";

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
        int mode;
        bool focused;
        bool sent;
    };
    const Case cases[] = {
        {0, true, false}, {1, true, true}, {2, true, true}, {3, true, false}, {2, false, false}};
    uint16_t buttons = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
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
    capture.TickGamepads();
    capture.TickGamepads();
    EXPECT_FALSE(capture.Gamepad(3).connected);
    EXPECT_TRUE(Received().empty());

    // Back in the same state: nothing to tell.
    gamepads.pads[3] = held;
    capture.TickGamepads();
    EXPECT_TRUE(Received().empty());

    // Gone again, and back with B released: one record at once.
    gamepads.pads[3].reset();
    capture.TickGamepads();
    gamepads.pads[3] = platform::GamepadState{};
    capture.TickGamepads();
    EXPECT_EQ(Received(),
              std::vector<std::string>{"pad 3 buttons 0 triggers 0,0 left 0,0 right 0,0"});
}

TEST_F(InputCaptureTest, NoGamepadWorkAfterQuitting) {
    gamepads.pads[0] = platform::GamepadState{1, Input::kGamepadX};
    capture.SetQuitting();
    const int readsBefore = gamepads.reads;
    capture.TickGamepads();
    EXPECT_EQ(gamepads.reads, readsBefore);
    EXPECT_TRUE(Received().empty());
}

TEST_F(InputCaptureTest, ShowCursorMessage) {
    EXPECT_EQ(Handle(wm::kAppShowCursor, 0), true);
    EXPECT_EQ(Handle(wm::kAppShowCursor, 1), true);
    EXPECT_EQ(host.TakeCalls(), (std::vector<std::string>{"show 0", "show 1"}));
}

}  // namespace
}  // namespace hexar
