/*
 * Opens an SDL window with an OpenGL 3.3 core context and hands both to a GlWindow, which owns
 * them and frees them together. Create sets the GL attributes first and retries the window without
 * sRGB when the first attempt fails. It destroys the window again if no context can be made, and
 * the other methods pass straight through to SDL.
 */
#include "platform/gl_window.h"

#include <SDL.h>

namespace hexar::platform {

bool InitVideoSubsystem(std::string* error) {
    // Returns early when video is already up, so repeated calls do not raise SDL's init count.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        return true;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error != nullptr) {
            *error = SDL_GetError();
        }
        return false;
    }
    return true;
}

std::unique_ptr<GlWindow> GlWindow::Create(const Options& options, std::string* error) {
    // Records the step that failed along with SDL's message, and yields null for the caller to
    // return.
    auto fail = [error](const char* what) {
        if (error != nullptr) {
            *error = std::string(what) + ": " + SDL_GetError();
        }
        return nullptr;
    };
    if (!InitVideoSubsystem(error)) {
        return nullptr;
    }
    // SDL reads these attributes when it creates the window and context, so they must be set
    // before either.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    // So that an sRGB presentation format can be honoured later.
    SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 1);

    Uint32 flags = SDL_WINDOW_OPENGL | (options.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
    if (options.resizable) {
        flags |= SDL_WINDOW_RESIZABLE;
    }
    SDL_Window* window =
        SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         options.width, options.height, flags);
    if (window == nullptr) {
        // Some servers offer no sRGB-capable visual; a plain one still works.
        SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 0);
        window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                  SDL_WINDOWPOS_CENTERED, options.width, options.height, flags);
        if (window == nullptr) {
            return fail("SDL_CreateWindow");
        }
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        // Only its message is wanted here; the window must still be destroyed before returning
        // null.
        fail("SDL_GL_CreateContext");
        SDL_DestroyWindow(window);
        return nullptr;
    }
    return std::unique_ptr<GlWindow>(new GlWindow(window, context));
}

GlWindow::~GlWindow() {
    // The context goes before the window it was made for.
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
    SDL_DestroyWindow(window_);
}

bool GlWindow::MakeCurrent() {
    return SDL_GL_MakeCurrent(window_, static_cast<SDL_GLContext>(context_)) == 0;
}

void GlWindow::SwapBuffers() {
    SDL_GL_SwapWindow(window_);
}

bool GlWindow::SetSwapInterval(int interval) {
    // SDL applies the interval to the context current on the calling thread, not to window_.
    return SDL_GL_SetSwapInterval(interval) == 0;
}

void GlWindow::GetDrawableSize(int* width, int* height) const {
    SDL_GL_GetDrawableSize(window_, width, height);
}

WindowRect GlWindow::GetRect() const {
    WindowRect rect;
    SDL_GetWindowPosition(window_, &rect.x, &rect.y);
    SDL_GetWindowSize(window_, &rect.width, &rect.height);
    return rect;
}

void GlWindow::SetRect(const WindowRect& rect) {
    SDL_SetWindowPosition(window_, rect.x, rect.y);
    SDL_SetWindowSize(window_, rect.width, rect.height);
}

bool GlWindow::SetDesktopFullscreen(bool on) {
    // Flag 0 returns the window to normal windowed mode.
    return SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

}  // namespace hexar::platform
