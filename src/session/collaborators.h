#pragma once

#include <memory>
#include <string>

#include "video/frame_decoder.h"

// What the session core owns but does not implement itself. The core sees each
// through a small interface and gets them from a SessionFactory, so the
// application wires the real parts in and tests wire recording fakes.

namespace hexar {

class Cumora;

// The renderer of decoded frames and the overlay.
class IRenderingManager {
public:
    virtual ~IRenderingManager() = default;
};

// The audio stream: decoding thread, filter chain and player.
class IAudioStream {
public:
    virtual ~IAudioStream() = default;
    virtual void Stop() = 0;
};

// One of the session's sockets.
class ISessionSocket {
public:
    virtual ~ISessionSocket() = default;
    virtual void Close() = 0;
};

enum class SessionSocketRole { Launcher, Game, Render, Query };

// The transport of lobby requests: sends one request text and hands the
// answer back to the core. Runs on the lobby thread.
class ILobbyChannel {
public:
    virtual ~ILobbyChannel() = default;
    virtual void Exchange(const std::string& requestText) = 0;
};

class SessionFactory {
public:
    virtual ~SessionFactory() = default;
    virtual std::unique_ptr<IAudioStream> CreateAudioStream() { return nullptr; }
    virtual std::unique_ptr<FrameDecoder> CreateFrameDecoder() {
        return std::make_unique<FrameDecoder>();
    }
    virtual std::unique_ptr<ISessionSocket> CreateSocket(SessionSocketRole) { return nullptr; }
    virtual std::unique_ptr<ILobbyChannel> CreateLobbyChannel(Cumora&) { return nullptr; }
    virtual std::unique_ptr<IRenderingManager> CreateRenderingManager(Cumora&) { return nullptr; }
};

}  // namespace hexar
