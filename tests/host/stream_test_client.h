#pragma once

// A plain blocking client for the game and render servers' tests: loopback
// TCP and UDP with time limits, message framing, and an Ogg Vorbis decoder
// for the received audio (libvorbis itself, independent of the host's code).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_peer.h"

namespace qorvan::host::stream_test {

using Bytes = hexar::testing_support::Bytes;
using namespace std::chrono_literals;

struct Message {
    uint32_t type = 0;
    Bytes payload;
};

class StreamClient {
public:
    StreamClient() = default;
    ~StreamClient();
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    bool Connect(uint16_t port);
    bool Send(const Bytes& bytes);
    // Exactly `size` bytes, or nothing when they do not come in time or the
    // server closed the connection.
    std::optional<Bytes> Read(size_t size, std::chrono::milliseconds timeout = 5s);
    // Game server messages: 4-byte header.
    std::optional<Message> ReadGameMessage(std::chrono::milliseconds timeout = 5s);
    // Render server messages: 8-byte header.
    std::optional<Message> ReadRenderMessage(std::chrono::milliseconds timeout = 5s);
    // True when the server closes the connection within `timeout`; whatever it
    // still sends is dropped.
    bool WaitClosed(std::chrono::milliseconds timeout = 5s);
    bool Closed() const { return closed_; }
    void Close();

private:
    int socket_ = -1;
    bool closed_ = false;
};

// Client messages: the 8-byte header, then the payload.
Bytes ClientMessage(uint32_t type, const Bytes& payload = {});
Bytes ClientHeader(uint32_t type, uint32_t length);
// A GameSimpleAuth record of `user` with `password` for `label`.
Bytes SimpleAuthRecord(std::string_view user, std::string_view password, std::string_view label);
Bytes TokenPayload(std::string_view token);

// Little-endian building blocks, shared with the other test programs.
using hexar::testing_support::AppendF64;
using hexar::testing_support::AppendU32;
using hexar::testing_support::ReadF64;
using hexar::testing_support::ReadU32;

// One UDP datagram to 127.0.0.1:port and its answer.
std::optional<Bytes> UdpExchange(uint16_t port, const Bytes& datagram,
                                 std::chrono::milliseconds timeout = 2s);

struct DecodedAudio {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> left;
    std::vector<float> right;
    std::vector<int64_t> pageGranules;  // audio pages only, in order
    bool endOfStream = false;
};
// Decodes a whole Ogg Vorbis stream; nothing when it is not one.
std::optional<DecodedAudio> DecodeOggVorbis(const Bytes& stream);

// width, height and RGB pixels of a JPEG, or nothing when libjpeg refuses it.
struct DecodedPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes rgb;
};
std::optional<DecodedPicture> DecodeJpeg(const Bytes& jpeg);

}  // namespace qorvan::host::stream_test
