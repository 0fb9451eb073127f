/*
 * Lays out, animates and draws a message panel over the video with Dear ImGui, and ends the
 * program once an error message has been seen. Free functions compute the pieces: animation flags
 * from the placement, the panel's top-left corner, the per-frame offset and clip, and the panel
 * size, found by widening the wrap width until the text fits. NotificationPanelState is a
 * clock-driven machine through Hidden, SlidingIn, Shown and SlidingOut; it keeps slide timing in
 * slideStart_ so that a reversed slide resumes from the same fraction. NotificationPanel guards
 * that state with a mutex and feeds it its clock. When HideMessage or Advance reports an error as
 * seen, it calls the exit function outside the lock. DrawImGui ticks, copies the view under the
 * lock, then lays out and draws from the copy.
 */
#include "shell/notification_panel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/logging.h"
#include "foundation/process_exit.h"
#include "shell/exit_codes.h"

namespace hexar {
namespace {

const log::Logger gLogger("Cumora.NotificationPanel");

// The panel template: 85 x 43 dialog units, the text area inset by 4 units;
// at 2 px a unit. The text keeps a little more room at the sides for the
// close button.
constexpr float kPanelWidth = 170.0f;
constexpr float kPanelHeight = 86.0f;
constexpr float kTextMarginX = 14.0f;
constexpr float kTextMarginY = 8.0f;
constexpr float kWidenStep = 40.0f;
constexpr float kCloseButtonSize = 12.0f;
constexpr float kCloseButtonInset = 2.0f;

// Packs the three 8-bit channels with an alpha, opaque unless another alpha is given.
ImU32 ToImU32(PanelColour colour, int alpha = 255) {
    return IM_COL32(colour.red, colour.green, colour.blue, alpha);
}

// The bytes of the UTF-8 character at `text` (1 for a stray byte), so a
// forced break never splits a character.
int Utf8SequenceLength(const char* text, const char* end) {
    // A lead byte of 0xF0 or above starts a 4-byte sequence, 0xE0 a 3-byte one and 0xC0 a 2-byte
    // one; ASCII and continuation bytes count as 1.
    const auto lead = static_cast<unsigned char>(*text);
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Clamped to the bytes left, so a truncated sequence at the end never steps past `end`.
    return int(std::min<ptrdiff_t>(length, end - text));
}

// Breaks `text` into lines no wider than `wrapWidth` at word boundaries (a
// word wider than a line is broken inside), honouring its own line breaks.
std::vector<std::string_view> WrapLines(ImFont* font, std::string_view text, float wrapWidth) {
    std::vector<std::string_view> lines;
    const char* const textEnd = text.data() + text.size();
    const char* paragraph = text.data();
    while (true) {
        // Each '\n' ends a paragraph. An empty paragraph, as in "a\n\nb", still yields one empty
        // line so that the blank line keeps its height.
        const char* paragraphEnd = std::find(paragraph, textEnd, '\n');
        const char* start = paragraph;
        if (start == paragraphEnd) {
            lines.emplace_back(start, 0);
        }
        while (start < paragraphEnd) {
            // ImGui returns where the line should break for this width at scale 1.
            const char* brk = font->CalcWordWrapPositionA(1.0f, start, paragraphEnd, wrapWidth);
            // When not even one character fits, the break can come back at the start itself.
            // Forcing one whole UTF-8 character guarantees progress, so the loop cannot spin.
            if (brk <= start) {
                brk = start + Utf8SequenceLength(start, paragraphEnd);
            }
            const char* lineEnd = brk;
            // Trailing spaces and the '\r' of a CRLF break are left out of the drawn line, so
            // centring does not count them.
            while (lineEnd > start && (lineEnd[-1] == ' ' || lineEnd[-1] == '\r')) {
                --lineEnd;
            }
            lines.emplace_back(start, size_t(lineEnd - start));
            start = brk;
            // Leading spaces are skipped so that the next line starts at a word.
            while (start < paragraphEnd && *start == ' ') {
                ++start;
            }
        }
        // Text ending in '\n' makes one more empty paragraph, so "a\n" gives two lines and empty
        // text gives one empty line.
        if (paragraphEnd == textEnd) {
            break;
        }
        paragraph = paragraphEnd + 1;
    }
    return lines;
}

// Measured with no wrap limit (FLT_MAX), so the line's whole width comes back.
float LineWidth(ImFont* font, std::string_view line) {
    return font
        ->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, line.data(), line.data() + line.size())
        .x;
}

}  // namespace

// Horizontal placement wins over vertical. Only a horizontally centred panel slides vertically,
// and one centred on both axes grows instead. For example, End hiding gives
// Hide|Slide|HorPositive, moving right off the view.
uint32_t PanelAnimationFlags(PanelPlacement horizontal, PanelPlacement vertical, bool show) {
    using namespace panel_animation;
    uint32_t flags = 0;
    if (horizontal == PanelPlacement::Start) {
        flags = show ? (Slide | HorPositive) : (Hide | Slide | HorNegative);
    } else if (horizontal == PanelPlacement::End) {
        flags = show ? (Slide | HorNegative) : (Hide | Slide | HorPositive);
    } else if (vertical == PanelPlacement::Start) {
        flags = show ? (Slide | VerPositive) : (Hide | Slide | VerNegative);
    } else if (vertical == PanelPlacement::End) {
        flags = show ? (Slide | VerNegative) : (Hide | Slide | VerPositive);
    } else {
        flags = show ? Centre : (Hide | Centre);
    }
    return flags;
}

// End, and any value other than Start or Centre, aligns to the right or bottom edge. For example,
// a view of 0..1280 with width 171 centred gives x = (1280 - 171) >> 1 = 554.
PanelPoint PlacePanel(const ViewRect& view, int width, int height, PanelPlacement vertical,
                      PanelPlacement horizontal) {
    PanelPoint point;
    switch (horizontal) {
        case PanelPlacement::Start:
            point.x = view.left;
            break;
        case PanelPlacement::Centre:
            point.x = view.left + ((view.right - view.left - width) >> 1);
            break;
        default:
            point.x = view.right - width;
            break;
    }
    switch (vertical) {
        case PanelPlacement::Start:
            point.y = view.top;
            break;
        case PanelPlacement::Centre:
            point.y = view.top + ((view.bottom - view.top - height) >> 1);
            break;
        default:
            point.y = view.bottom - height;
            break;
    }
    return point;
}

PanelAnimationFrame AnimatePanel(const PanelArea& panel, uint32_t flags, double shownFraction) {
    using namespace panel_animation;
    // Out-of-range fractions are clamped, so an early or late clock never overshoots the slide.
    const float shown = float(std::clamp(shownFraction, 0.0, 1.0));
    PanelAnimationFrame frame;
    frame.visible = panel;
    // Growing keeps the content still and opens the clip rectangle around its centre. At 0.5, a
    // 170 px wide panel at x shows 85 px starting at x + 42.5.
    if ((flags & Centre) != 0) {
        frame.visible.width = panel.width * shown;
        frame.visible.height = panel.height * shown;
        frame.visible.x = panel.x + (panel.width - frame.visible.width) * 0.5f;
        frame.visible.y = panel.y + (panel.height - frame.visible.height) * 0.5f;
        return frame;
    }
    // The content travels in the flags' direction: towards its place while
    // showing, away from it while hiding.
    float directionX = 0, directionY = 0;
    if ((flags & HorPositive) != 0) {
        directionX = 1;
    } else if ((flags & HorNegative) != 0) {
        directionX = -1;
    }
    if ((flags & VerPositive) != 0) {
        directionY = 1;
    } else if ((flags & VerNegative) != 0) {
        directionY = -1;
    }
    // Showing starts one panel length back against the direction and reaches 0 at shown = 1;
    // hiding moves from 0 along it. For example, HorNegative showing at 0.25 with width 170 gives
    // offsetX = -1 * -1 * 0.75 * 170 = 127.5, right of its place. Meanwhile the clip stays on the
    // panel.
    const float sign = (flags & Hide) != 0 ? 1.0f : -1.0f;
    frame.offsetX = sign * directionX * (1.0f - shown) * panel.width;
    frame.offsetY = sign * directionY * (1.0f - shown) * panel.height;
    return frame;
}

// Starts at the template's 142 px text width (170 - 2 * 14) and widens in 40 px steps until the
// text fits the template's 70 px of text height or the width cap is reached; only then does the
// panel grow taller. For example, with 13 px lines, 6 lines (78 px) at 142 px leads to a try at
// 182 px. If that gives 5 lines (65 px), the panel is 210 x 86.
PanelLayout LayoutPanel(const std::function<float(float wrapWidth)>& textHeightAt, float maxWidth) {
    const float minTextWidth = kPanelWidth - 2 * kTextMarginX;
    const float minTextHeight = kPanelHeight - 2 * kTextMarginY;
    // Never below the template width, so a view narrower than the template still gets a 170 px
    // panel.
    const float maxTextWidth = std::max(minTextWidth, maxWidth - 2 * kTextMarginX);
    PanelLayout layout;
    layout.wrapWidth = minTextWidth;
    float height = textHeightAt(layout.wrapWidth);
    while (height > minTextHeight && layout.wrapWidth < maxTextWidth) {
        layout.wrapWidth = std::min(layout.wrapWidth + kWidenStep, maxTextWidth);
        height = textHeightAt(layout.wrapWidth);
    }
    layout.width = layout.wrapWidth + 2 * kTextMarginX;
    layout.height = std::max(height, minTextHeight) + 2 * kTextMarginY;
    return layout;
}

void NotificationPanelState::SetPlacement(PanelPlacement vertical, PanelPlacement horizontal) {
    vertical_ = vertical;
    horizontal_ = horizontal;
}

double NotificationPanelState::ShownFraction(double now) const {
    // Progress runs from 0 to 1 over kSlideSeconds from slideStart_. A phase outside the four
    // values gives 0.
    const double progress = std::clamp((now - slideStart_) / kSlideSeconds, 0.0, 1.0);
    switch (phase_) {
        case Phase::Hidden:
            return 0;
        case Phase::SlidingIn:
            return progress;
        case Phase::Shown:
            return 1;
        case Phase::SlidingOut:
            return 1 - progress;
    }
    return 0;
}

void NotificationPanelState::ShowMessage(std::string text, double now) {
    // Ignored once an error has been reported as seen, so nothing new appears while the program
    // ends.
    if (ended_) {
        return;
    }
    text_ = std::move(text);
    // Every accepted message restarts the 10 s display, even while the panel is already sliding in
    // or shown.
    displayEnd_ = now + kDisplaySeconds;
    if (phase_ == Phase::Hidden || phase_ == Phase::SlidingOut) {
        // Turning back keeps the part already shown.
        const double shown = ShownFraction(now);
        phase_ = Phase::SlidingIn;
        // Back-dating slideStart_ makes the progress equal the current fraction. A panel 0.3 shown
        // while sliding out turns back with slideStart_ = now - 0.06 and resumes sliding in from
        // 0.3. From Hidden the fraction is 0, so the slide starts now.
        slideStart_ = now - shown * kSlideSeconds;
    }
}

bool NotificationPanelState::ShowError(std::string text, double now) {
    // errorShown_ is never cleared here, so after the first error every later ShowNotification is
    // refused.
    if (ended_ || (errorShown_ && IsVisible())) {
        return false;
    }
    errorShown_ = true;
    textColour_ = kErrorTextColour;
    ShowMessage(std::move(text), now);
    return true;
}

bool NotificationPanelState::ShowNotification(std::string text, double now) {
    if (ended_ || errorShown_) {
        return false;
    }
    textColour_ = kNotificationTextColour;
    ShowMessage(std::move(text), now);
    return true;
}

// An error never slides out: the first hide marks it ended and hides it at once, returning true
// exactly once, and later calls return false. A notification that is sliding in or shown reverses
// from its current fraction; a hidden one, or one already sliding out, is left as it is.
bool NotificationPanelState::HideMessage(double now) {
    if (errorShown_) {
        if (ended_) {
            return false;
        }
        ended_ = true;
        phase_ = Phase::Hidden;
        return true;
    }
    if (phase_ == Phase::SlidingIn || phase_ == Phase::Shown) {
        const double shown = ShownFraction(now);
        phase_ = Phase::SlidingOut;
        // Back-dated so that 1 - progress equals the fraction shown at this moment.
        slideStart_ = now - (1 - shown) * kSlideSeconds;
    }
    return false;
}

// The checks run in this order so one call can finish a slide-in and then start the slide-out when
// the display time has passed. The text is cleared only once the panel is fully hidden, because
// the slide-out still draws it.
bool NotificationPanelState::Advance(double now) {
    if (phase_ == Phase::SlidingIn && now - slideStart_ >= kSlideSeconds) {
        phase_ = Phase::Shown;
    }
    if ((phase_ == Phase::SlidingIn || phase_ == Phase::Shown) && now >= displayEnd_) {
        if (HideMessage(now)) {
            return true;
        }
    }
    if (phase_ == Phase::SlidingOut && now - slideStart_ >= kSlideSeconds) {
        phase_ = Phase::Hidden;
        text_.clear();
    }
    return false;
}

NotificationPanelState::View NotificationPanelState::Current(double now) const {
    View view;
    view.phase = phase_;
    view.text = text_;
    view.textColour = textColour_;
    view.error = errorShown_;
    view.shownFraction = ShownFraction(now);
    // Only a panel sliding out gets the hide flags; every other phase, Hidden included, gets the
    // show flags.
    view.animationFlags = PanelAnimationFlags(horizontal_, vertical_, phase_ != Phase::SlidingOut);
    return view;
}

// The default wiring exits with the session-error exit code and reads the program's seconds clock.
NotificationPanel::NotificationPanel()
    : NotificationPanel(
          [] {
              // The session ended because of the error: not a success.
              LOG_WARN(gLogger, "Error Notification have been displayed, terminate.");
              ExitAtOnce(exit_code::kSessionError);
          },
          [] { return ProgramSeconds(); }) {}

NotificationPanel::NotificationPanel(ExitFunction onErrorSeen, ClockFunction clock)
    : onErrorSeen_(std::move(onErrorSeen)), clock_(std::move(clock)) {}

void NotificationPanel::SetPlacement(PanelPlacement vertical, PanelPlacement horizontal) {
    std::lock_guard lock(mutex_);
    state_.SetPlacement(vertical, horizontal);
}

void NotificationPanel::SetTextColour(PanelColour colour) {
    std::lock_guard lock(mutex_);
    state_.SetTextColour(colour);
}

void NotificationPanel::ShowMessage(const std::string& text) {
    std::lock_guard lock(mutex_);
    state_.ShowMessage(text, clock_());
}

bool NotificationPanel::ShowError(const std::string& text) {
    std::lock_guard lock(mutex_);
    return state_.ShowError(text, clock_());
}

bool NotificationPanel::ShowNotification(const std::string& text) {
    std::lock_guard lock(mutex_);
    return state_.ShowNotification(text, clock_());
}

void NotificationPanel::HideMessage() {
    bool errorSeen = false;
    {
        std::lock_guard lock(mutex_);
        // The state changes under the lock; the possible exit runs after it is released.
        errorSeen = state_.HideMessage(clock_());
    }
    EndProgramIf(errorSeen);
}

void NotificationPanel::Tick() {
    bool errorSeen = false;
    {
        std::lock_guard lock(mutex_);
        errorSeen = state_.Advance(clock_());
    }
    EndProgramIf(errorSeen);
}

void NotificationPanel::EndProgramIf(bool errorSeen) {
    // Outside the lock: in tests the function returns and the panel stays usable.
    if (errorSeen && onErrorSeen_) {
        // An empty exit function does nothing, so a panel built without one only marks the error
        // as ended.
        onErrorSeen_();
    }
}

bool NotificationPanel::IsVisible() const {
    std::lock_guard lock(mutex_);
    return state_.IsVisible();
}

bool NotificationPanel::IsErrorShown() const {
    std::lock_guard lock(mutex_);
    return state_.IsErrorShown();
}

void NotificationPanel::DrawImGui(ImGuiLayer& layer) {
    // Ticks first, so a display whose time is up hides, or ends the program, before this frame is
    // drawn.
    Tick();
    NotificationPanelState::View view;
    PanelPlacement vertical = PanelPlacement::Start, horizontal = PanelPlacement::End;
    {
        std::lock_guard lock(mutex_);
        view = state_.Current(clock_());
        vertical = state_.Vertical();
        horizontal = state_.Horizontal();
    }
    if (view.phase == NotificationPanelState::Phase::Hidden) {
        return;
    }

    ImFont* font = layer.FixedFont();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float lineHeight = font->FontSize;
    // The panel may widen to half the viewport width. Each tried width is measured by wrapping the
    // text and multiplying the line count by the font size.
    const PanelLayout layout = LayoutPanel(
        [&](float wrapWidth) {
            return float(WrapLines(font, view.text, wrapWidth).size()) * lineHeight;
        },
        viewport->Size.x * 0.5f);
    // Wrapped once more at the chosen width, for drawing.
    const std::vector<std::string_view> lines = WrapLines(font, view.text, layout.wrapWidth);

    // The view is the window's whole client area.
    const ViewRect viewRect{int(viewport->Pos.x), int(viewport->Pos.y),
                            int(viewport->Pos.x + viewport->Size.x),
                            int(viewport->Pos.y + viewport->Size.y)};
    // Rounded up to whole pixels, so placement works in integers and the text still fits.
    const int width = int(std::ceil(layout.width));
    const int height = int(std::ceil(layout.height));
    const PanelPoint place = PlacePanel(viewRect, width, height, vertical, horizontal);
    const PanelArea area{float(place.x), float(place.y), float(width), float(height)};
    const PanelAnimationFrame frame = AnimatePanel(area, view.animationFlags, view.shownFraction);

    // The ImGui window stays at the panel's final place and size. The slide is drawn by offsetting
    // the content inside the clip, not by moving the window.
    ImGui::SetNextWindowPos(ImVec2(area.x, area.y));
    ImGui::SetNextWindowSize(ImVec2(area.width, area.height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    // The panel never takes the keyboard from the game.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                   ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoBackground;
    bool closeClicked = false;
    if (ImGui::Begin("##NotificationPanel", nullptr, flags)) {
        ImDrawList* drawList = ImGui::GetWindowDrawList();
        const ImVec2 clipMin(frame.visible.x, frame.visible.y);
        const ImVec2 clipMax(frame.visible.x + frame.visible.width,
                             frame.visible.y + frame.visible.height);
        // Intersected with the current clip, so sliding content outside the visible part is cut
        // off.
        drawList->PushClipRect(clipMin, clipMax, true);
        const ImVec2 origin(area.x + frame.offsetX, area.y + frame.offsetY);
        drawList->AddRectFilled(origin, ImVec2(origin.x + area.width, origin.y + area.height),
                                ToImU32(kPanelBackground));

        const ImU32 textColour = ToImU32(view.textColour);
        const float textHeight = float(lines.size()) * lineHeight;
        // The block of lines is centred vertically and each line horizontally, both rounded to
        // whole pixels.
        float y = origin.y + std::round((area.height - textHeight) * 0.5f);
        for (const std::string_view line : lines) {
            const float x = origin.x + std::round((area.width - LineWidth(font, line)) * 0.5f);
            drawList->AddText(font, font->FontSize, ImVec2(x, y), textColour, line.data(),
                              line.data() + line.size());
            y += lineHeight;
        }

        const ImVec2 closeMin(origin.x + area.width - kCloseButtonInset - kCloseButtonSize,
                              origin.y + kCloseButtonInset);
        // The button moves with the content, 2 px inside its top-right corner. It is invisible, so
        // only the hover fill and the cross drawn below show.
        ImGui::SetCursorScreenPos(closeMin);
        closeClicked =
            ImGui::InvisibleButton("##close", ImVec2(kCloseButtonSize, kCloseButtonSize));
        const ImVec2 closeMax(closeMin.x + kCloseButtonSize, closeMin.y + kCloseButtonSize);
        if (ImGui::IsItemHovered()) {
            drawList->AddRectFilled(closeMin, closeMax, IM_COL32(80, 80, 80, 255), 2.0f);
        }
        const ImU32 crossColour = IM_COL32(190, 190, 190, 255);
        // The cross's ends sit 3 px inside the 12 px square.
        const float inset = 3.0f;
        drawList->AddLine(ImVec2(closeMin.x + inset, closeMin.y + inset),
                          ImVec2(closeMax.x - inset, closeMax.y - inset), crossColour, 1.5f);
        drawList->AddLine(ImVec2(closeMax.x - inset, closeMin.y + inset),
                          ImVec2(closeMin.x + inset, closeMax.y - inset), crossColour, 1.5f);
        drawList->PopClipRect();
    }
    ImGui::End();
    ImGui::PopStyleVar(3);

    // Handled after the window is ended and the style restored; for an error, this ends the
    // program.
    if (closeClicked) {
        HideMessage();
    }
}

}  // namespace hexar
