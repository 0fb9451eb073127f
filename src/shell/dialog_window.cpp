/*
 * Opens a hidden, fixed-size GL window, gives it an ImGui layer and the application icon, then
 * shows it and starts text input. Events come from SDL's shared queue. PumpEvents waits for the
 * first event and drains the rest. HandleEvent drops events addressed to other windows and passes
 * the remainder to the layer. A close request, from the close box or a global quit, is latched in
 * closeRequested_. DrawFrame clears the client area, runs the caller's contents in a borderless
 * full-size ImGui window, then renders and swaps.
 */
#include "shell/dialog_window.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include "platform/app_icon.h"

namespace hexar {
namespace {

// The window an event belongs to, or 0 for events of no window (quit,
// devices, ...).
uint32_t EventWindowId(const SDL_Event& event) {
    // Only event kinds that carry a window ID are listed; everything else, SDL_QUIT included,
    // counts as belonging to no window.
    switch (event.type) {
        case SDL_WINDOWEVENT:
            return event.window.windowID;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            return event.key.windowID;
        case SDL_TEXTINPUT:
            return event.text.windowID;
        case SDL_TEXTEDITING:
            return event.edit.windowID;
        case SDL_MOUSEMOTION:
            return event.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return event.button.windowID;
        case SDL_MOUSEWHEEL:
            return event.wheel.windowID;
        default:
            return 0;
    }
}

}  // namespace

std::unique_ptr<DialogWindow> DialogWindow::Create(const Options& options, std::string* error) {
    platform::GlWindow::Options windowOptions;
    windowOptions.title = options.title;
    windowOptions.width = options.clientWidth;
    windowOptions.height = options.clientHeight;
    windowOptions.resizable = false;
    // Shown only once it is ready, so the first thing seen is the dialog.
    windowOptions.visible = false;
    std::unique_ptr<DialogWindow> dialog(new DialogWindow);
    dialog->window_ = platform::GlWindow::Create(windowOptions, error);
    // Nothing has been shown yet, so a failed step just returns and the unique_ptr frees whatever
    // was built.
    if (!dialog->window_) {
        return nullptr;
    }
    SDL_Window* handle = dialog->window_->Handle();
    if (!options.caption) {
        SDL_SetWindowBordered(handle, SDL_FALSE);
    }
    platform::SetWindowIcon(handle);
    // Kept so HandleEvent can tell this window's events from other windows' events.
    dialog->windowId_ = SDL_GetWindowID(handle);
    // The layer's back ends bind to whichever GL context is current, so this window's context must
    // be current before the layer is created.
    dialog->window_->MakeCurrent();
    // Paced by the display where it can; the event wait paces it otherwise.
    dialog->window_->SetSwapInterval(1);

    ImGuiLayer::Options layerOptions;
    layerOptions.manageCursor = true;
    dialog->layer_ = ImGuiLayer::Create(*dialog->window_, layerOptions, error);
    if (!dialog->layer_) {
        return nullptr;
    }
    SDL_ShowWindow(handle);
    SDL_RaiseWindow(handle);
    // Typing goes to the dialog's edit field.
    SDL_StartTextInput();
    return dialog;
}

DialogWindow::~DialogWindow() {
    // The layer's GL objects go before the context that holds them.
    layer_.reset();
    window_.reset();
}

bool DialogWindow::HandleEvent(const SDL_Event& event) {
    const uint32_t windowId = EventWindowId(event);
    // Another window's event is left alone and does not change the close state.
    if (windowId != 0 && windowId != windowId_) {
        return !closeRequested_;
    }
    // SDL_QUIT has window ID 0, so it reaches this check and closes the dialog too.
    if (event.type == SDL_QUIT ||
        (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
        closeRequested_ = true;
    }
    layer_->ProcessEvent(event);
    return !closeRequested_;
}

bool DialogWindow::PumpEvents(int waitMs) {
    SDL_Event event;
    // Returns 0 when no event arrives within waitMs; nothing is handled then, and the close state
    // is unchanged.
    if (SDL_WaitEventTimeout(&event, waitMs) != 0) {
        HandleEvent(event);
        while (SDL_PollEvent(&event) != 0) {
            HandleEvent(event);
        }
    }
    return !closeRequested_;
}

void DialogWindow::DrawFrame(const std::function<void(ImGuiLayer&)>& contents) {
    // Made current on every frame, because other windows have GL contexts of their own.
    window_->MakeCurrent();
    int width = 0, height = 0;
    window_->GetDrawableSize(&width, &height);
    glViewport(0, 0, width, height);
    // The same 42 grey as the dark theme's window background.
    glClearColor(42 / 255.0f, 42 / 255.0f, 42 / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    layer_->BeginFrame();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    // With zero padding, border and rounding, dialog-unit positions are measured from the client
    // area's top-left corner.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus;
    // End is called whatever Begin returns, as ImGui requires.
    if (ImGui::Begin("##Dialog", nullptr, flags)) {
        contents(*layer_);
    }
    ImGui::End();
    ImGui::PopStyleVar(3);
    layer_->EndFrame();
    window_->SwapBuffers();
}

void DrawIcon(ImGuiLayer& layer, ImVec2 position, float size) {
    ImGui::SetCursorPos(position);
    ImGui::Image(layer.IconTexture(), ImVec2(size, size));
}

}  // namespace hexar
