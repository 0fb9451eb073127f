#include "shell/dialogs.h"

#include <imgui_stdlib.h>

#include "foundation/logging.h"
#include "foundation/text_format.h"
#include "platform/message_box.h"
#include "shell/dialog_window.h"
#include "shell/terminal_prompt.h"

namespace hexar {
namespace {

log::Logger gLogger("Cumora.ClientApp");

// How long a dialog sleeps waiting for input before it repaints (the edit
// field's caret blinks).
constexpr int kIdleRepaintMs = 100;

// The prompt template: 273 x 63 dialog units; the prompt text, the edit
// field below it, OK and Cancel at the bottom right.
constexpr float kPromptWidth = 273, kPromptHeight = 63;
const ImVec2 kPromptTextPos{DialogUnits(7), DialogUnits(7)};
const ImVec2 kPromptEditPos{DialogUnits(7), DialogUnits(22)};
const ImVec2 kPromptEditSize{DialogUnits(259), DialogUnits(14)};
const ImVec2 kPromptOkPos{DialogUnits(155), DialogUnits(42)};
const ImVec2 kPromptCancelPos{DialogUnits(216), DialogUnits(42)};
const ImVec2 kButtonSize{DialogUnits(50), DialogUnits(14)};

// The update template: 186 x 59 dialog units, no caption.
constexpr float kUpdateWidth = 186, kUpdateHeight = 59;
const ImVec2 kUpdateTitlePos{DialogUnits(7), DialogUnits(7)};
const ImVec2 kUpdateTextPos{DialogUnits(45), DialogUnits(26)};
const ImVec2 kUpdateIconPos{DialogUnits(15), DialogUnits(20)};

// The About template: 201 x 63 dialog units under its caption.
constexpr float kAboutWidth = 201, kAboutHeight = 63;
const ImVec2 kAboutIconPos{DialogUnits(14), DialogUnits(14)};
const ImVec2 kAboutVersionPos{DialogUnits(42), DialogUnits(14)};
const ImVec2 kAboutSecondLinePos{DialogUnits(42), DialogUnits(26)};
const ImVec2 kAboutOkPos{DialogUnits(144), DialogUnits(42)};

// A dialog icon is 32 x 32 pixels at 96 dpi; scaled like the dialog units.
constexpr float kIconPixels = 40;

bool KeyPressed(ImGuiKey key) {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false);
}

bool EnterPressed() {
    return KeyPressed(ImGuiKey_Enter) || KeyPressed(ImGuiKey_KeyPadEnter);
}

// Vertically centres one line of text in a box `boxHeight` high at `pos`.
void TextInBox(ImVec2 pos, float boxHeight, const char* text) {
    ImGui::SetCursorPos(ImVec2(pos.x, pos.y + (boxHeight - ImGui::GetFontSize()) * 0.5f));
    ImGui::TextUnformatted(text);
}

}  // namespace

PromptDialog::PromptDialog(std::string prompt, std::string value, bool secret)
    : prompt_(std::move(prompt)), value_(std::move(value)), secret_(secret) {}

void PromptDialog::Draw(ImGuiLayer&) {
    TextInBox(kPromptTextPos, DialogUnits(12), prompt_.c_str());

    ImGui::SetCursorPos(kPromptEditPos);
    ImGui::SetNextItemWidth(kPromptEditSize.x);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(6.0f, (kPromptEditSize.y - ImGui::GetFontSize()) * 0.5f));
    if (firstFrame_) {
        ImGui::SetKeyboardFocusHere();
        firstFrame_ = false;
    }
    ImGuiInputTextFlags flags =
        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll;
    if (secret_) {
        flags |= ImGuiInputTextFlags_Password;
    }
    // Typed characters are taken before Enter within a frame, so the value
    // is complete when Enter ends the dialog.
    if (ImGui::InputText("##value", &value_, flags)) {
        okPressed_ = true;
    }
    ImGui::PopStyleVar();

    ImGui::SetCursorPos(kPromptOkPos);
    if (ImGui::Button("OK", kButtonSize)) {
        okPressed_ = true;
    }
    ImGui::SetCursorPos(kPromptCancelPos);
    if (ImGui::Button("Cancel", kButtonSize)) {
        cancelPressed_ = true;
    }
    if (KeyPressed(ImGuiKey_Escape)) {
        cancelPressed_ = true;
    } else if (EnterPressed()) {
        okPressed_ = true;  // OK is the default button
    }
}

PromptDialog::Result PromptDialog::DoModal(std::string* error) {
    DialogWindow::Options options;
    options.title = kApplicationTitle;
    options.clientWidth = int(DialogUnits(kPromptWidth));
    options.clientHeight = int(DialogUnits(kPromptHeight));
    std::unique_ptr<DialogWindow> window = DialogWindow::Create(options, error);
    if (!window) {
        return Result::NoWindow;
    }
    // The original value comes back on Cancel.
    const std::string original = value_;
    firstFrame_ = true;
    okPressed_ = cancelPressed_ = false;
    const auto draw = [this](ImGuiLayer& layer) { Draw(layer); };
    // The edit field takes the focus within these frames; keys already
    // pressed wait in SDL's queue until it has it.
    window->DrawFrame(draw);
    window->DrawFrame(draw);
    while (!okPressed_ && !cancelPressed_) {
        if (!window->PumpEvents(kIdleRepaintMs)) {
            cancelPressed_ = true;
            break;
        }
        window->DrawFrame(draw);
    }
    if (!okPressed_) {
        value_ = original;
        return Result::Cancel;
    }
    return Result::Ok;
}

bool PromptUser(const std::string& prompt, std::string& value, bool secret) {
    if (platform::DisplayAvailable()) {
        PromptDialog dialog(prompt, value, secret);
        std::string error;
        switch (dialog.DoModal(&error)) {
            case PromptDialog::Result::Ok:
                value = dialog.GetValue();
                return true;
            case PromptDialog::Result::Cancel:
                return false;
            case PromptDialog::Result::NoWindow:
                LOG_WARN(gLogger,
                         "The prompt window could not be opened (%s), asking on the terminal",
                         error.c_str());
                break;
        }
    }
    return PromptOnTerminal(prompt, value, secret);
}

UpdateDialog::UpdateDialog() = default;

UpdateDialog::~UpdateDialog() {
    DestroyWindow();
}

bool UpdateDialog::Create(std::string* error) {
    if (window_) {
        return true;
    }
    DialogWindow::Options options;
    options.title = kApplicationTitle;
    options.clientWidth = int(DialogUnits(kUpdateWidth));
    options.clientHeight = int(DialogUnits(kUpdateHeight));
    options.caption = false;
    window_ = DialogWindow::Create(options, error);
    if (!window_) {
        return false;
    }
    // The check blocks this thread from here on, so paint now. ImGui lays a
    // new window out in its first frame; the second shows it settled.
    Paint();
    Paint();
    return true;
}

void UpdateDialog::Pump() {
    if (window_) {
        window_->PumpEvents(0);
        Paint();
    }
}

void UpdateDialog::DestroyWindow() {
    window_.reset();
}

SDL_Window* UpdateDialog::Handle() const {
    return window_ ? window_->Handle() : nullptr;
}

void UpdateDialog::Paint() {
    window_->DrawFrame([](ImGuiLayer& layer) {
        ImGui::SetCursorPos(kUpdateTitlePos);
        ImGui::TextUnformatted(kApplicationTitle);
        DrawIcon(layer, kUpdateIconPos, kIconPixels);
        ImGui::SetCursorPos(kUpdateTextPos);
        ImGui::TextUnformatted("Updating QorvanClient...");
    });
}

AboutDialog::AboutDialog() : AboutDialog(RunningProductVersion()) {}

AboutDialog::AboutDialog(const ProductVersion& version) : version_(version) {}

void AboutDialog::Open() {
    openRequested_ = true;
}

std::string AboutDialog::VersionLine() const {
    return FormatString("%s - Build %s", kApplicationTitle, VersionText(version_).c_str());
}

void AboutDialog::DrawImGui(ImGuiLayer& layer) {
    if (openRequested_) {
        ImGui::OpenPopup(kCaption);
        openRequested_ = false;
        open_ = true;
    }
    if (!open_) {
        return;
    }
    // The template's client area sits under the caption bar.
    const float captionHeight = ImGui::GetFrameHeight();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(
        ImVec2(DialogUnits(kAboutWidth), DialogUnits(kAboutHeight) + captionHeight));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoScrollbar;
    bool keepOpen = true;
    if (ImGui::BeginPopupModal(kCaption, &keepOpen, flags)) {
        const auto at = [captionHeight](ImVec2 pos) {
            return ImVec2(pos.x, pos.y + captionHeight);
        };
        DrawIcon(layer, at(kAboutIconPos), kIconPixels);
        const std::string versionLine = VersionLine();
        ImGui::SetCursorPos(at(kAboutVersionPos));
        ImGui::TextUnformatted(versionLine.c_str());
        ImGui::SetCursorPos(at(kAboutSecondLinePos));
        ImGui::TextUnformatted(kSecondLine);
        ImGui::SetCursorPos(at(kAboutOkPos));
        const bool ok = ImGui::Button("OK", kButtonSize);
        if (ok || EnterPressed() || KeyPressed(ImGuiKey_Escape)) {
            keepOpen = false;
        }
        if (!keepOpen) {
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
    if (!keepOpen || !ImGui::IsPopupOpen(kCaption)) {
        open_ = false;
    }
}

}  // namespace hexar
