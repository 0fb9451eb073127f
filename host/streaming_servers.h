#pragma once

// The host's game and render servers, as its lobby and launcher see them.
// Each listens on its own TCP port (the render server also on UDP, same
// port), serves one client session at a time on its own threads, and accepts
// a client that presents either a token it issued (lobby mode) or a
// GameSimpleAuth digest made with the configured user and key (the other
// modes).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/host_faults.h"

namespace qorvan::host {

// The game's input as the scene shows it (protocol/picture_code.h): how many
// InputEvent records the game server has received from the current client,
// numbered 1, 2, ... in arrival order as the client numbers the ones it
// sends, and a marker that flips with every key press.
struct GameInputState {
    uint64_t records = 0;
    bool keyMarker = false;

    // One word, so that the render server reads both at once.
    uint64_t Pack() const { return records << 1 | (keyMarker ? 1 : 0); }
    static GameInputState Unpack(uint64_t word) { return {word >> 1, (word & 1) != 0}; }
};

// What the game and render servers of one host share. Every StreamingOptions
// starts with its own; copies of an options object share it, so a game and a
// render server built from the same options see each other.
struct SharedSessionState {
    // The latest Measure stamp the game server received (100 us units); the
    // render server echoes it in every FrameInfo.
    std::atomic<uint32_t> lastMeasureStamp{0};
    // Counts the games that ended (Quit or the duration); the render server
    // ends its session shortly after the game it streams has ended.
    std::atomic<uint64_t> gamesEnded{0};
    // GameInputState::Pack(), written by the game server.
    std::atomic<uint64_t> inputState{0};
};

enum class VideoFormat { Jpeg, H264 };

// Where the render server's pictures come from (--source).
enum class PictureSource {
    Scene,  // the synthetic animated scene
    X11,    // an X display captured at the stream's rate
    Clip,   // a recorded clip (YUV4MPEG2, clipPath) played in a loop at its own size
};

// Where the game's sound comes from (--audio).
enum class SoundSource {
    Soundtrack,  // the generated arpeggio
    Pulse,       // a PulseAudio source recorded live
};

struct StreamingOptions {
    std::string bindAddress = "127.0.0.1";
    uint16_t gamePort = 0;    // 0: the system picks
    uint16_t renderPort = 0;  // TCP and UDP
    std::string user = "demo";
    std::string clientKey = "demo-password";  // before padding to 64 characters
    double durationSeconds = 0;               // 0: the game runs until the client quits
    std::string inputLogPath;                 // empty: input records are not written
    // Empty: not written. A line per InputEvent record received: its number
    // for the client, when it arrived, its kind and key code.
    std::string inputTimesPath;
    std::string frameLogPath;  // empty: sent frames are not written
    // Above 0: the render server encodes this many seconds once and plays
    // them in a loop (for measurements without the encoder's load).
    double clipSeconds = 0;
    uint16_t width = 1280, height = 720;
    int fps = 60;
    int timeoutSeconds = 10;  // what the lobby announces as TimeoutInSec
    // The render server's ClientInfo.
    uint32_t clientNumber = 1;
    uint32_t gpuNumber = 0;
    // The render server's picture coding. The client does not tell the
    // server which decoder it runs, so the host is told: JPEG suits decoder
    // kinds 2 and 3, H.264 kind 4.
    VideoFormat video = VideoFormat::H264;
    // H.264 only: pictures from one IDR picture to the next, the bit rate in
    // kbit/s or, when set, x264's constant quality instead, and x264's
    // encoder threads (each one beyond the first delays the picture by one
    // frame).
    int keyframeInterval = 60;
    int bitrateKbps = 8000;
    std::optional<float> constantQuality;
    int encoderThreads = 1;
    PictureSource source = PictureSource::Scene;
    // Clip: the file.
    std::string clipPath;
    // X11: the display captured (empty: $DISPLAY) and the window (0: the
    // whole screen). Video pixel (x, y) is pixel (x, y) of that area.
    std::string x11Display;
    unsigned long x11Window = 0;
    // X11: the game server plays the input records it receives into the
    // captured display.
    bool injectInput = false;
    SoundSource sound = SoundSource::Soundtrack;
    // Pulse: the source recorded (empty: the monitor of the default sink).
    std::string pulseSource;
    std::shared_ptr<SharedSessionState> shared = std::make_shared<SharedSessionState>();
    // Faults to commit on purpose (--fault); none by default.
    HostFaults faults;
};

// Tokens are for one use: a StreamAuth consumes the token it presents. A
// server keeps at most its 64 newest unused tokens.
//
// A client is dropped when its first message is not a valid authentication
// or breaks the framing, and when it sends nothing for timeoutSeconds (at
// least 2; with 0 an authenticated client is never timed out, a connection
// that does not authenticate within 10 seconds still is). A newly
// authenticated client replaces the one being served.

struct GameServerStatistics {
    uint64_t sessions = 0;       // clients that authenticated
    uint64_t rejected = 0;       // clients dropped before or at authentication
    uint64_t inputRecords = 0;   // InputEvent and RawInputEvent messages received
    uint64_t audioPages = 0;     // Ogg pages sent (headers included)
    uint64_t measureStamps = 0;  // Measure messages received
};

class GameServer {
public:
    explicit GameServer(const StreamingOptions& options);
    ~GameServer();
    // false when the port cannot be bound, the input log cannot be opened or
    // the options are unusable.
    bool Start();
    void Stop();
    uint16_t Port() const;
    // A fresh token for one lobby-mode session's StreamAuth.
    std::string IssueToken();
    GameServerStatistics Statistics() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct RenderServerStatistics {
    uint64_t sessions = 0;
    uint64_t rejected = 0;
    uint64_t framesSent = 0;
    uint64_t frameAcks = 0;    // FrameAck messages received
    uint64_t stats = 0;        // Stats messages received
    uint64_t pingStats = 0;    // PingStats messages received
    uint64_t udpEchoes = 0;    // datagrams echoed
    double lastRoundTrip = 0;  // seconds, from the latest PingReply to our PingRequest
    double lastBandwidth = 0;  // bits per second, from the latest BandwidthResult
    bool qosEnabled = false;
    // Frame slots that got no picture because the one before (capture and
    // encoding) took longer than a frame.
    uint64_t skippedFrames = 0;
};

class RenderServer {
public:
    explicit RenderServer(const StreamingOptions& options);
    ~RenderServer();
    // false when the TCP or UDP port cannot be bound, the picture size or
    // frame rate is unusable (sizes 16 to 8192, 1 to 240 frames a second)
    // or the H.264 encoder refuses its settings.
    bool Start();
    void Stop();
    uint16_t Port() const;
    std::string IssueToken();
    RenderServerStatistics Statistics() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qorvan::host
