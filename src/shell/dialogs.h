#pragma once

#include <memory>
#include <string>

#include "foundation/version.h"
#include "shell/imgui_layer.h"

struct SDL_Window;

namespace hexar {

class DialogWindow;

// The caption of the client's dialogs (the application title).
inline constexpr const char* kApplicationTitle = "QorvanClient";

// Asks for one line of text in a window of its own: the prompt, an edit
// field holding the value (masked for a secret), OK and Cancel. Fully usable
// from the keyboard: the field has the focus, Enter is OK, Escape (or closing
// the window) is Cancel. UI thread, before the main window runs its loop.
class PromptDialog {
public:
    enum class Result { Ok, Cancel, NoWindow };

    PromptDialog(std::string prompt, std::string value, bool secret = false);

    // Runs until the user answers. NoWindow (with the reason in `error`)
    // when no window can be opened.
    Result DoModal(std::string* error = nullptr);
    // The edited text after OK.
    const std::string& GetValue() const { return value_; }

private:
    void Draw(ImGuiLayer& layer);

    std::string prompt_;
    std::string value_;
    bool secret_;
    bool firstFrame_ = true;
    bool okPressed_ = false;
    bool cancelPressed_ = false;
};

// Asks the user for `value` with `prompt` ("Enter Username", "Enter client
// password"). True with the edited text in `value` on OK; false on Cancel,
// leaving `value` as it was. Without a display (or when no window can be
// opened) it asks on the terminal, as PromptOnTerminal does; `secret` masks
// the text in the dialog and turns echo off there.
bool PromptUser(const std::string& prompt, std::string& value, bool secret);

// "Updating QorvanClient..." with the icon, in a small borderless window of
// its own, shown while the update check runs. Modeless: Create shows and
// paints it at once and returns; the window goes with DestroyWindow or the
// destructor. UI thread.
class UpdateDialog {
public:
    UpdateDialog();
    ~UpdateDialog();
    UpdateDialog(const UpdateDialog&) = delete;
    UpdateDialog& operator=(const UpdateDialog&) = delete;

    // False (with the reason in `error`) when no window can be opened; the
    // check then runs without it.
    bool Create(std::string* error = nullptr);
    // Handles the window's pending events and repaints it; for callers that
    // get a moment between the stages of the check.
    void Pump();
    void DestroyWindow();

    bool IsShown() const { return window_ != nullptr; }
    SDL_Window* Handle() const;

private:
    void Paint();

    std::unique_ptr<DialogWindow> window_;
};

// The About box: icon, "QorvanClient - Build x.y.z", a second line and OK,
// drawn as a modal window over the main window's picture. Open on the UI
// thread; the layer draws it each frame while it is open. Enter, Escape, OK
// or its close box end it.
class AboutDialog final : public IImGuiDrawable {
public:
    static constexpr const char* kCaption = "About QorvanClient";
    static constexpr const char* kSecondLine = "Copyright (C) Qorvan Technologies Inc.";

    // The version shown is read here, from the running program.
    AboutDialog();
    explicit AboutDialog(const ProductVersion& version);

    void Open();
    bool IsOpen() const { return open_ || openRequested_; }
    // "QorvanClient - Build x.y.z".
    std::string VersionLine() const;

    void DrawImGui(ImGuiLayer& layer) override;

private:
    ProductVersion version_;
    bool openRequested_ = false;
    bool open_ = false;
};

}  // namespace hexar
