#pragma once

// The messages of the game and render connections as they travel: types,
// fixed payload sizes and the byte layout of every structure. All multi-byte
// fields are little-endian.

#include <array>
#include <cstdint>
#include <cstring>

namespace hexar {

// Client to game server.
enum GameClientMessage : uint8_t {
    GameClient_StreamAuth = 0,
    GameClient_KeepAlive = 1,
    GameClient_Measure = 2,
    GameClient_InputEvent = 3,
    GameClient_RawInputEvent = 4,
    GameClient_Activate = 5,
    GameClient_Quit = 6,
    GameClient_SimpleAuth = 7,
};

// Game server to client.
enum GameServerMessage : uint8_t {
    GameServer_Audio = 0,
    GameServer_CursorPosition = 1,
    GameServer_CursorVisible = 2,
    GameServer_CursorClip = 3,
    GameServer_Multiconnection = 4,
    GameServer_ApplicationState = 5,
    GameServer_KeepAliveReply = 6,
    // Never sent: marks "waiting for a header" in the receive state.
    GameServer_WaitingForHeader = 7,
};

// The game's application state that announces its end.
constexpr uint8_t kApplicationStateQuitting = 2;

// Render connection, both directions.
enum RenderMessage : uint32_t {
    Render_VideoFrame = 0,
    Render_SwapChainFormat = 1,
    Render_FrameInfo = 2,
    Render_ClientInfo = 3,
    Render_ClientInfoAlternate = 4,
    Render_PingReply = 5,
    Render_BandwidthStart = 6,
    Render_BandwidthData = 7,
    Render_BandwidthEnd = 8,
    Render_QosState = 9,
    Render_Stats = 10,
    Render_PingRequest = 11,
    Render_PingStats = 12,
    Render_BandwidthRequest = 13,
    Render_BandwidthResult = 14,
    Render_QosToggle = 15,
    Render_FrameAck = 16,
    Render_StreamAuth = 17,
    Render_SimpleAuth = 18,
    // Never sent: marks "waiting for a header" in the receive state.
    Render_WaitingForHeader = 19,
};

// The largest video frame the client accepts; a longer one means the stream
// is broken.
constexpr uint32_t kMaxVideoFrameBytes = 64u << 20;

// The longest token a StreamAuth carries, without its zero byte.
constexpr uint32_t kMaxStreamTokenLength = 64;

// --- little-endian helpers ---------------------------------------------------

inline void PutU32(uint8_t* out, uint32_t value) {
    out[0] = uint8_t(value);
    out[1] = uint8_t(value >> 8);
    out[2] = uint8_t(value >> 16);
    out[3] = uint8_t(value >> 24);
}
inline uint32_t GetU32(const uint8_t* in) {
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}
inline void PutF64(uint8_t* out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    PutU32(out, uint32_t(bits));
    PutU32(out + 4, uint32_t(bits >> 32));
}
inline double GetF64(const uint8_t* in) {
    const uint64_t bits = uint64_t(GetU32(in)) | uint64_t(GetU32(in + 4)) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}
inline void PutF32(uint8_t* out, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    PutU32(out, bits);
}
inline float GetF32(const uint8_t* in) {
    const uint32_t bits = GetU32(in);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// --- headers -----------------------------------------------------------------

// The 8-byte header of client messages (game and render) and of render server
// messages: the type (one byte on the game connection, with three zero bytes
// after it, which is the same bytes) and the payload length.
struct ClientStreamingHeader {
    static constexpr size_t kSize = 8;
    uint32_t type = 0;
    uint32_t length = 0;

    std::array<uint8_t, kSize> Encode() const {
        std::array<uint8_t, kSize> bytes{};
        PutU32(bytes.data(), type);
        PutU32(bytes.data() + 4, length);
        return bytes;
    }
    static ClientStreamingHeader Decode(const uint8_t* bytes) {
        return {GetU32(bytes), GetU32(bytes + 4)};
    }
};

// The 4-byte header of game server messages: type in bits 0-7, payload length
// in bits 8-31.
struct GameMessageHeader {
    static constexpr size_t kSize = 4;
    uint8_t type = GameServer_WaitingForHeader;
    uint32_t length = 0;

    static GameMessageHeader Decode(const uint8_t* bytes) {
        const uint32_t word = GetU32(bytes);
        return {uint8_t(word & 0xFF), word >> 8};
    }
    std::array<uint8_t, kSize> Encode() const {
        std::array<uint8_t, kSize> bytes{};
        PutU32(bytes.data(), uint32_t(type) | length << 8);
        return bytes;
    }
};

// --- render connection payloads ---------------------------------------------

// The render server's per-frame figures (88 bytes).
struct FrameInfo {
    static constexpr size_t kSize = 88;
    uint32_t measureEcho = 0;  // the latest Measure stamp the game saw, 100 us units
    double gameFrameTime = 0;
    double compressionTime = 0;
    double serverPing = 0;
    double decompressionTime = 0;
    double rendererFrameTime = 0;
    double gpuRenderTime = 0;
    double gpuEncodeTime = 0;
    double cpuEncodeTime = 0;
    double sendTime = 0;
    float networkLatency = 0;
    float scale = 1.0f;

    static FrameInfo Decode(const uint8_t* bytes);
    std::array<uint8_t, kSize> Encode() const;
};

// The client's figures, sent after each frame (48 bytes).
struct RenderStats {
    static constexpr size_t kSize = 48;
    double udpRoundTrip = 0;
    double tcpRoundTrip = 0;
    double decodeTime = 0;
    double framesPerSecond = 0;
    double roundTrip = 0;
    double videoMegabits = 0;

    std::array<uint8_t, kSize> Encode() const;
    static RenderStats Decode(const uint8_t* bytes);
};

// PingStats (12 bytes).
struct PingStats {
    static constexpr size_t kSize = 12;
    float tcpRoundTrip = 0;
    float udpRoundTrip = 0;
    uint32_t udpLost = 0;

    std::array<uint8_t, kSize> Encode() const;
    static PingStats Decode(const uint8_t* bytes);
};

// The UDP ping datagram (16 bytes), echoed by the render server.
struct UdpPing {
    static constexpr size_t kSize = 16;
    double sentAt = 0;
    uint32_t sequence = 0;

    std::array<uint8_t, kSize> Encode() const;
    static UdpPing Decode(const uint8_t* bytes);
};

// Expected payload sizes of the fixed-size server messages.
constexpr uint32_t kGameCursorPositionSize = 8;
constexpr uint32_t kGameCursorVisibleSize = 1;
constexpr uint32_t kGameCursorClipSize = 16;
constexpr uint32_t kGameMulticonnectionSize = 4;
constexpr uint32_t kGameApplicationStateSize = 1;
constexpr uint32_t kRenderSwapChainFormatSize = 4;

// Swap-chain formats a render server may ask for (DXGI numbering).
enum class SwapChainFormat : uint32_t {
    R8G8B8A8_UNORM = 28,
    R8G8B8A8_UNORM_SRGB = 29,
    B8G8R8A8_UNORM = 87,
    B8G8R8X8_UNORM = 88,
    B8G8R8A8_UNORM_SRGB = 91,
    B8G8R8X8_UNORM_SRGB = 93,
};
constexpr uint32_t kRenderClientInfoSize = 8;
constexpr uint32_t kRenderPingSize = 8;
constexpr uint32_t kRenderQosStateSize = 1;

}  // namespace hexar
