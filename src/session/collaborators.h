#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "session/viewport_info.h"
#include "video/frame_decoder.h"

// What the session core owns but does not implement itself. The core sees each
// through a small interface and gets them from a SessionFactory, so the
// application wires the real parts in and tests wire recording fakes.

namespace hexar {

class Cumora;

// The renderer of decoded frames and the overlay, as the connections use it.
class IRenderingManager {
public:
    virtual ~IRenderingManager() = default;
    virtual ViewportInfo GetViewport() const = 0;
    // Safe from any thread; applied at the renderer's next frame.
    virtual void RequestSwapChainFormat(uint32_t format) = 0;
    // Video payload bytes received per second, as last measured.
    virtual double GetVideoByteRate() const = 0;
};

// The audio stream: decoding thread, filter chain and player.
class IAudioStream {
public:
    virtual ~IAudioStream() = default;
    // Starts the decoding thread and the player; false when the output could
    // not start (received audio is then discarded).
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // Option -m: the player plays silence.
    virtual void SetMuted(bool muted) = 0;
    // Takes the stream's lock and reserves `size` bytes at the end of its
    // input. Null (with the lock released) when that is not possible.
    virtual uint8_t* Reserve(uint32_t size) = 0;
    // Keeps the first `size` reserved bytes and releases the lock.
    virtual void Commit(uint32_t size) = 0;
    // Seconds of sound queued in the output device as last measured;
    // negative when the stream cannot tell.
    virtual float QueuedSeconds() const { return -1.0f; }
    // Times the output device ran out of sound while playing.
    virtual uint32_t Underruns() const { return 0; }
    // Whether sound reaches an output device; false after a Start that
    // found none (no sound server), so the user can be told.
    virtual bool HasOutput() const { return true; }
};

// The HTTPS transport of lobby requests. Runs on the lobby thread.
class ILobbyChannel {
public:
    virtual ~ILobbyChannel() = default;
    // The lobby's URL ("https://" + address).
    virtual void SetAddress(const std::string& url) = 0;
    virtual void SetTimeoutMs(long milliseconds) = 0;
    // POSTs the request; the response body, or nothing with `error` set to
    // the transport's reason (an empty body is a failure too).
    virtual bool Exchange(const std::string& requestText, std::string& response,
                          std::string& error) = 0;
    // Makes an exchange in progress end soon; later ones fail at once.
    virtual void Abort() = 0;
};

// Message boxes and prompts, so tests can answer them.
enum class DialogButtons { Ok, OkCancel };
enum class DialogAnswer { Ok, Cancel };

class IUserDialogs {
public:
    virtual ~IUserDialogs() = default;
    virtual DialogAnswer ShowMessage(const std::string& caption, const std::string& text,
                                     DialogButtons buttons) = 0;
};

// What the session gets from its factory, in the order it is created.
struct SessionCollaborators {
    std::unique_ptr<IAudioStream> audioStream;
    std::unique_ptr<FrameDecoder> frameDecoder;
    std::unique_ptr<IUserDialogs> dialogs;
    std::unique_ptr<IRenderingManager> ownedRenderingManager;
    // The renderer in use: the factory's, or one the session's owner keeps.
    IRenderingManager* renderingManager = nullptr;
};

class SessionFactory {
public:
    virtual ~SessionFactory() = default;
    virtual std::unique_ptr<IAudioStream> CreateAudioStream() { return nullptr; }
    virtual std::unique_ptr<FrameDecoder> CreateFrameDecoder() {
        return std::make_unique<FrameDecoder>();
    }
    virtual std::unique_ptr<ILobbyChannel> CreateLobbyChannel(Cumora&) { return nullptr; }
    virtual std::unique_ptr<IRenderingManager> CreateRenderingManager(Cumora&) { return nullptr; }
    // Null: boxes are answered with their first button and logged.
    virtual std::unique_ptr<IUserDialogs> CreateDialogs() { return nullptr; }
};

}  // namespace hexar
