#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "shell/imgui_layer.h"

namespace hexar {

struct PanelColour {
    uint8_t red = 0, green = 0, blue = 0;
    friend bool operator==(const PanelColour&, const PanelColour&) = default;
};

inline constexpr PanelColour kPanelBackground{0x2A, 0x2A, 0x2A};
inline constexpr PanelColour kNotificationTextColour{255, 255, 0};  // yellow
inline constexpr PanelColour kErrorTextColour{255, 0, 0};           // red

// Placement of the panel in the view, on each axis: the start (top, left), the
// centre, or the end (bottom, right).
enum class PanelPlacement { Start, Centre, End };

// The slide and grow flags of the panel's animation, with the values of the
// window-animation flags they stand for.
namespace panel_animation {
inline constexpr uint32_t HorPositive = 0x1;  // moves left to right
inline constexpr uint32_t HorNegative = 0x2;  // moves right to left
inline constexpr uint32_t VerPositive = 0x4;  // moves top to bottom
inline constexpr uint32_t VerNegative = 0x8;  // moves bottom to top
inline constexpr uint32_t Centre = 0x10;      // grows from / shrinks to the centre
inline constexpr uint32_t Hide = 0x10000;
inline constexpr uint32_t Slide = 0x40000;
}  // namespace panel_animation

// The flags for showing (`show`) or hiding the panel at a placement: a left
// panel slides in from the left and out to the left, a right one likewise on
// the right, a centred one from the top or bottom edge it sits at, and one in
// the middle of the view grows from its centre.
uint32_t PanelAnimationFlags(PanelPlacement horizontal, PanelPlacement vertical, bool show);

struct ViewRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};
struct PanelPoint {
    int x = 0, y = 0;
    friend bool operator==(const PanelPoint&, const PanelPoint&) = default;
};

// The panel's top-left corner for a `width` x `height` panel in `view`.
// Centring halves with an arithmetic shift, so a panel wider than the view
// rounds towards the left.
PanelPoint PlacePanel(const ViewRect& view, int width, int height, PanelPlacement vertical,
                      PanelPlacement horizontal);

struct PanelArea {
    float x = 0, y = 0, width = 0, height = 0;
};

// One moment of the animation: the panel's content is drawn at its final
// place moved by (offsetX, offsetY), and only `visible` of it can be seen.
struct PanelAnimationFrame {
    float offsetX = 0, offsetY = 0;
    PanelArea visible;
};

// `shownFraction` runs 0 to 1 while showing and 1 to 0 while hiding.
PanelAnimationFrame AnimatePanel(const PanelArea& panel, uint32_t flags, double shownFraction);

// The panel's size for a text: the template's 170 x 86 px (85 x 43 dialog
// units at 2 px each) when the text fits, wider (up to `maxWidth`) and then
// taller when it does not, so a long message is wrapped, never cut.
struct PanelLayout {
    float wrapWidth = 0;  // where the text's lines are broken
    float width = 0, height = 0;
};
// `textHeightAt(wrapWidth)` is the height of the text broken at that width.
PanelLayout LayoutPanel(const std::function<float(float wrapWidth)>& textHeightAt, float maxWidth);

// What the panel shows and when, advanced with a clock value in seconds. Not
// thread-safe by itself; NotificationPanel guards it.
class NotificationPanelState {
public:
    static constexpr double kDisplaySeconds = 10.0;
    static constexpr double kSlideSeconds = 0.2;

    enum class Phase { Hidden, SlidingIn, Shown, SlidingOut };

    struct View {
        Phase phase = Phase::Hidden;
        std::string text;
        PanelColour textColour = kNotificationTextColour;
        bool error = false;
        double shownFraction = 0;  // 0 hidden .. 1 fully in
        uint32_t animationFlags = 0;
    };

    void SetPlacement(PanelPlacement vertical, PanelPlacement horizontal);
    PanelPlacement Vertical() const { return vertical_; }
    PanelPlacement Horizontal() const { return horizontal_; }
    void SetTextColour(PanelColour colour) { textColour_ = colour; }

    // Replaces the text and (re)starts the 10 s display; slides the panel in
    // unless it is already there (one sliding out turns back).
    void ShowMessage(std::string text, double now);
    // Shows `text` in red as an error; dismissing it ends the program. False
    // (nothing changes) while an error is already displayed: the first stays.
    bool ShowError(std::string text, double now);
    // Shows `text` in yellow. False (nothing changes) while an error is
    // displayed, which a notification must not cover.
    bool ShowNotification(std::string text, double now);

    // Slides the panel out. True when an error was displayed: the user has
    // seen it and the program must end (reported once).
    [[nodiscard]] bool HideMessage(double now);
    // Ends the slides and the 10 s display whose time has come. True when
    // that ended an error's display (see HideMessage).
    [[nodiscard]] bool Advance(double now);

    View Current(double now) const;
    bool IsVisible() const { return phase_ != Phase::Hidden; }
    bool IsErrorShown() const { return errorShown_; }

private:
    double ShownFraction(double now) const;

    Phase phase_ = Phase::Hidden;
    std::string text_;
    PanelColour textColour_ = kNotificationTextColour;
    PanelPlacement vertical_ = PanelPlacement::Start;
    PanelPlacement horizontal_ = PanelPlacement::End;
    bool errorShown_ = false;
    bool ended_ = false;     // the error has been reported as seen
    double slideStart_ = 0;  // when the current slide would have begun from its end
    double displayEnd_ = 0;  // the 10 s timer
};

// The notification panel over the video at the view's top right (by
// default): notifications in yellow, errors in red on dark grey, each for
// 10 s. An error stays until it is dismissed (its close button) or its time
// is up, and then ends the program.
//
// Show*, HideMessage and Tick may be called from any thread; DrawImGui runs
// on the UI thread inside the main window's ImGuiLayer frame.
class NotificationPanel final : public IImGuiDrawable {
public:
    using ExitFunction = std::function<void()>;
    using ClockFunction = std::function<double()>;

    // Ends the program with CloudExit("Error Notification have been
    // displayed, terminate.") once an error has been seen; ProgramSeconds.
    NotificationPanel();
    // For tests: what ending the program does, and the clock.
    NotificationPanel(ExitFunction onErrorSeen, ClockFunction clock);

    void SetPlacement(PanelPlacement vertical, PanelPlacement horizontal);
    void SetTextColour(PanelColour colour);

    void ShowMessage(const std::string& text);
    bool ShowError(const std::string& text);
    bool ShowNotification(const std::string& text);
    void HideMessage();

    // Runs the panel's timers; DrawImGui does it too. The window should call
    // it from a timer as well, so an error's 10 s end the program even when
    // no frame is being drawn.
    void Tick();

    bool IsVisible() const;
    bool IsErrorShown() const;
    // True while the panel is on screen: frames must keep coming for the
    // slides to move.
    bool NeedsFrames() const { return IsVisible(); }

    void DrawImGui(ImGuiLayer& layer) override;

private:
    void EndProgramIf(bool errorSeen);

    ExitFunction onErrorSeen_;
    ClockFunction clock_;
    mutable std::mutex mutex_;
    NotificationPanelState state_;
};

}  // namespace hexar
