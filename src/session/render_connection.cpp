// The render connection: video frames and the server's figures down, frame
// acknowledgements, the client's figures and measurements up, and UDP pings
// on the query socket beside it.

#include "session/render_connection.h"

#include <algorithm>
#include <array>

#include "foundation/clock.h"
#include "foundation/debug_print.h"
#include "foundation/printable_text.h"
#include "foundation/process_counters.h"
#include "foundation/text_format.h"
#include "net/address.h"
#include "protocol/simple_auth.h"
#include "session/cumora.h"
#include "session/framed_send.h"
#include "session/receive_stream.h"
#include "session/session_log.h"
#include "session/stream_figures.h"

namespace hexar {
namespace {

using counters::Counter;

// A long skip is drained in several Recv calls of at most this many bytes into a stack buffer,
// never buffered whole.
constexpr uint32_t kScratchSize = 16 * 1024;

// A type the client does not act on; stands in for a message that is skipped.
constexpr uint32_t kIgnoredMessage = Render_Stats;

// The payload size a message of this type must have, or 0 when any length
// goes (video, bandwidth filler) or none is read.
uint32_t FixedRenderPayloadSize(uint32_t type) {
    switch (type) {
        case Render_SwapChainFormat:
            return kRenderSwapChainFormatSize;
        case Render_FrameInfo:
            return uint32_t(FrameInfo::kSize);
        case Render_ClientInfo:
        case Render_ClientInfoAlternate:
            return kRenderClientInfoSize;
        case Render_PingReply:
        case Render_PingRequest:
            return kRenderPingSize;
        case Render_QosState:
            return kRenderQosStateSize;
        default:
            // Render_VideoFrame also maps to 0, so frames are never treated as fixed-size; the
            // receive path recognises them by type instead.
            return 0;
    }
}

// HandleMessage reads a payload into its fixed buffer only for types where this is true.
bool HasFixedSize(uint32_t type) {
    return FixedRenderPayloadSize(type) != 0;
}

}  // namespace

bool RenderConnection::Connect() {
    FormatNumericAddress(session_.settings.renderAddress, numericAddress_);
    LOG_INFO(SessionLogger(), "Connecting to render server '%s' (%s).", numericAddress_.c_str(),
             PrintableText(session_.settings.renderAddress).c_str());
    // A TCP socket that already has a handle counts as failure, so Connect needs a Disconnect
    // before it runs again.
    if (socket_.HasHandle() || !socket_.Create(false)) {
        LOG_ERROR(SessionLogger(), "Failed creating renderer socket.");
        return false;
    }
    if (!socket_.SetNoDelay()) {
        LOG_ERROR(SessionLogger(), "Failed set nodelay to renderer socket.");
        return false;
    }
    if (!socket_.Connect(session_.settings.renderAddress)) {
        LOG_ERROR(SessionLogger(), "Failed connecting to render server.");
        return false;
    }
    // Create(true) makes the UDP query socket, used for pings to the same render address.
    if (!querySocket_.Create(true)) {
        LOG_ERROR(SessionLogger(), "Failed creating query socket.");
        return false;
    }
    if (!querySocket_.Connect(session_.settings.renderAddress)) {
        LOG_ERROR(SessionLogger(), "Failed connecting to query server.");
        return false;
    }
    return true;
}

void RenderConnection::Disconnect() {
    LOG_INFO(SessionLogger(), "Disconnecting from renderer.");
    timer_.Stop();
    querySocket_.Close();
    socket_.Close();
    session_.SetFlag(IsGameStarted, false);
    session_.SetFlag(IsConnectedRender, false);
}

// The returned count includes the 8-byte header. For example, a 4-byte frame acknowledgement gives
// 12.
uint32_t RenderConnection::Send(uint32_t type, const void* data, uint32_t length) {
    if (!socket_.IsActive()) {
        return 0;
    }
    SendFramed(socket_, ClientStreamingHeader{type, length}, data, length);
    return length + uint32_t(ClientStreamingHeader::kSize);
}

void RenderConnection::RequestBandwidthTest() {
    // Only once the authentication went out: the server requires it first
    // (a developer key pressed while connecting must not come before it).
    if (!socket_.IsActive() || !session_.TestFlag(IsConnectedRender)) {
        return;
    }
    // The key (UI thread) and the connection (socket thread) may ask at
    // once: one request.
    if (figures_.bandwidthRequested.exchange(true)) {
        return;
    }
    Send(Render_BandwidthRequest, nullptr, 0);
}

void RenderConnection::RequestQosToggle() {
    if (!session_.TestFlag(IsConnectedRender)) {
        return;  // nothing goes out ahead of the authentication
    }
    Send(Render_QosToggle, nullptr, 0);
}

void RenderConnection::UpdateMetricsPrefix() {
    figures_.metricsPrefix =
        FormatString("test.%s.gpu_%d.client_%d", numericAddress_.c_str(),
                     int(figures_.renderGpuNumber), int(figures_.renderClientNumber));
    DebugPrint("m_Render_MetricsPrefix: '%s'.\n", figures_.metricsPrefix.c_str());
}

void RenderConnection::SendUdpPing() {
    if (!session_.TestFlag(IsConnectedRender)) {
        return;
    }
    // The pre-increment makes the first ping after a connect carry 1, since the connect resets the
    // sequence to 0. OnQuerySocketCallback counts gaps against this numbering.
    const UdpPing ping{CounterSeconds(), ++figures_.udpPingSequence};
    const auto bytes = ping.Encode();
    querySocket_.Send(bytes.data(), uint32_t(bytes.size()));
}

void RenderConnection::InstallCallbacks() {
    // The static trampolines cast the context back to this object, so it must outlive the
    // callbacks until RemoveCallbacks.
    socket_.SetCallback(&RenderConnection::SocketCallback, this);
    querySocket_.SetCallback(&RenderConnection::QuerySocketCallback, this);
}

void RenderConnection::RemoveCallbacks() {
    querySocket_.SetCallback(nullptr, nullptr);
    socket_.SetCallback(nullptr, nullptr);
}

void RenderConnection::SocketCallback(SocketStatus status, void* context) {
    static_cast<RenderConnection*>(context)->OnSocketCallback(status);
}

void RenderConnection::QuerySocketCallback(SocketStatus status, void* context) {
    static_cast<RenderConnection*>(context)->OnQuerySocketCallback(status);
}

void RenderConnection::OnSocketCallback(SocketStatus status) {
    switch (status) {
        case SocketStatus::Connected:
            LOG_INFO(SessionLogger(), "Video socket connected");
            // The silence timer restarts on connect and on every receive notification. A Tick
            // after it expires ends the connection.
            timer_.Restart();
            UpdateMetricsPrefix();
            if (session_.settings.connectionMode == ConnectionMode::Lobby) {
                LOG_INFO(SessionLogger(), "Sending render token %s.",
                         MaskSecret(session_.settings.renderToken).c_str());
                // The token is cut to kMaxStreamTokenLength and sent with its terminating NUL,
                // hence size + 1.
                const std::string token =
                    session_.settings.renderToken.substr(0, kMaxStreamTokenLength);
                Send(Render_StreamAuth, token.c_str(), uint32_t(token.size() + 1));
            } else {
                const GameSimpleAuth auth(session_.settings.userName,
                                          auth_labels::kRenderConnection,
                                          session_.settings.clientKey.View());
                LOG_INFO(SessionLogger(), "Video Key: '%s', Video Token: '%s'",
                         MaskSecret(session_.settings.clientKey.View()).c_str(),
                         MaskSecret(auth.StreamToken()).c_str());
                Send(Render_SimpleAuth, auth.Bytes().data(), uint32_t(auth.Bytes().size()));
            }
            {
                SocketReceiveStream stream(socket_);
                // The receive state is reset before IsConnectedRender is set, so the first header
                // read starts from a clean state.
                ResetReceiveState(stream);
            }
            // This must be set before RequestBandwidthTest, which returns early without it. The
            // authentication was already queued above, so the request goes out after it.
            session_.SetFlag(IsConnectedRender, true);
            RequestBandwidthTest();
            session_.Notify(OnConnectedRender);
            session_.CheckGameStarted();
            // The UDP loss counters restart with each connection, matching the ping sequence that
            // starts again at 1.
            figures_.udpLost = 0;
            figures_.udpLastSequence = 0;
            figures_.udpPingSequence = 0;
            return;
        case SocketStatus::Receive: {
            timer_.Restart();
            SocketReceiveStream stream(socket_);
            OnReceive(stream);
            return;
        }
        case SocketStatus::Tick:
            // While the timer runs, each Tick sends a TCP ping. Once it has expired, the Tick
            // falls through to Lose, as a close or error does.
            if (!timer_.Expired()) {
                SendPingRequest();
                return;
            }
            LOG_ERROR(SessionLogger(), "Video socket timed out");
            break;
        case SocketStatus::Closed:
            LOG_ERROR(SessionLogger(), "Video socket closed");
            break;
        case SocketStatus::Error:
            LOG_ERROR(SessionLogger(), "Error on video socket");
            break;
        // Any other status leaves the connection as it is.
        default:
            return;
    }
    Lose();
}

void RenderConnection::Lose() {
    LOG_ERROR(SessionLogger(), "Connection lost with video socket.");
    Disconnect();
    session_.SetFlag(IsGameStarted, false);
    session_.Notify(OnDisconnectedRender);
    // A loss during a deliberate quit raises no error with the observer.
    if (!session_.TestFlag(IsGameQuitting)) {
        session_.Observer().OnError(Error::Renderer_Connection_Lost, nullptr);
    }
}

// The stream cannot go on: both connections end, as for a broken header.
void RenderConnection::ReportBadVideoData(const char* logLine) {
    LOG_ERROR(SessionLogger(), "%s", logLine);
    Disconnect();
    // Unlike Lose, this also ends the game connection and always reports the error, whether or not
    // the session is quitting.
    session_.Game().Disconnect();
    session_.Notify(OnDisconnectedGame);
    session_.Observer().OnError(Error::BadData_Video, nullptr);
}

void RenderConnection::ResetReceiveState(ReceiveStream& stream) {
    header_ = {Render_WaitingForHeader, 0};
    bytesToSkip_ = 0;
    // The next notification comes once a complete 8-byte header is in.
    stream.PreRecv(ClientStreamingHeader::kSize);
}

void RenderConnection::OnReceive(ReceiveStream& stream) {
    if (bytesToSkip_ > 0) {
        // Bandwidth filler and unknown messages are read and dropped as they
        // arrive instead of being buffered whole.
        uint8_t scratch[kScratchSize];
        const int32_t received =
            stream.Recv(scratch, std::min<uint32_t>(bytesToSkip_, sizeof(scratch)));
        // Zero or an error leaves bytesToSkip_ unchanged, and the next notification tries again.
        if (received <= 0) {
            return;
        }
        bytesToSkip_ -= uint32_t(received);
        // For example, 40,000 skipped bytes take three reads: 16,384, 16,384 and 7,232. After the
        // last one the skipped type falls through to HandleMessage, which reads nothing for it.
        if (bytesToSkip_ > 0) {
            return;
        }
    } else if (header_.type == Render_WaitingForHeader) {
        uint8_t bytes[ClientStreamingHeader::kSize];
        const int32_t received = stream.Recv(bytes, sizeof(bytes));
        if (received > 0) {
            counters::Add(Counter::OtherBytesReceived, uint32_t(received));
        }
        // PreRecv asked for the whole header, so a short read means the stream is broken; the
        // session treats it as bad video data.
        if (received < int32_t(sizeof(bytes))) {
            ReportBadVideoData(FormatString("Failed recv header in video stream: got %d/%d.",
                                            std::max(received, 0), int(sizeof(bytes)))
                                   .c_str());
            return;
        }
        header_ = ClientStreamingHeader::Decode(bytes);
        const uint32_t type = header_.type;
        const uint32_t length = header_.length;
        if (type == Render_VideoFrame && length > kMaxVideoFrameBytes) {
            ReportBadVideoData(FormatString("Video frame of %u bytes is beyond the %u-byte limit.",
                                            length, kMaxVideoFrameBytes)
                                   .c_str());
            return;
        }
        // Only frames and fixed-size messages are collected whole; any other
        // payload (bandwidth filler, a wrongly sized or unknown message) is
        // read and dropped as it arrives, so no length makes us buffer it.
        const bool wrongSize = HasFixedSize(type) && length != FixedRenderPayloadSize(type);
        if (wrongSize) {
            LOG_WARN(SessionLogger(), "Render message %u carries %u bytes instead of %u; skipped.",
                     type, length, FixedRenderPayloadSize(type));
            header_.type = kIgnoredMessage;
        }
        if (type == Render_BandwidthData) {
            // This adds the length the header announces, before the bytes are read. HandleMessage
            // turns the total into the rate at Render_BandwidthEnd.
            bandwidthBytes_ += length;
        }
        // A payload is skipped when it is neither a frame nor a correctly sized fixed message.
        if (length > 0 && type != Render_VideoFrame && !(HasFixedSize(type) && !wrongSize)) {
            bytesToSkip_ = length;
            return;
        }
        if (length > 0) {
            // The whole payload must arrive first. The next notification then finds header_.type
            // no longer waiting and goes straight to HandleMessage.
            stream.PreRecv(length);
            return;
        }
    }
    // This is reached after a complete payload, a finished skip or a zero-length message. The
    // state then goes back to waiting for a header.
    HandleMessage(stream);
    header_ = {Render_WaitingForHeader, 0};
    stream.PreRecv(ClientStreamingHeader::kSize);
}

void RenderConnection::ReceiveVideoFrame(ReceiveStream& stream) {
    const IRenderingManager* manager = session_.GetRenderingManager();
    const uint32_t length = header_.length;
    uint8_t* buffer = session_.GetFrameDecoder().ReserveFrameBuffer(length);
    // Without a buffer from the decoder, the read counts as failed (-1) and nothing is published.
    const int32_t received = buffer ? stream.Recv(buffer, length) : -1;
    if (received > 0) {
        counters::Add(Counter::VideoBytesReceived, uint32_t(received));
    }
    {
        std::lock_guard lock(figures_.lock);
        figures_.renderStats.decodeTime = session_.GetFrameDecoder().GetLastDecodeTime();
        // The renderer updates the average on the UI thread.
        const double average = std::atomic_ref<double>(figures_.frameIntervalAverage).load();
        // For example, an average interval of 0.02 s gives 50 frames per second; an average of 0
        // gives 0.
        figures_.renderStats.framesPerSecond = average > 0 ? 1.0 / average : 0.0;
        figures_.renderStats.videoMegabits =
            manager ? manager->GetVideoByteRate() * 8.0 * 1e-6 : 0.0;
    }
    if (received < 0) {
        LOG_ERROR(SessionLogger(), "Failed video recv in video stream.");
    } else if (uint32_t(received) != length) {
        LOG_ERROR(SessionLogger(),
                  "Got less than requested after PreRecv in video stream: got %d/%d.",
                  int(received), int(length));
    }
    if (buffer) {
        // A frame cut short is lost to a predicted stream; the decoder
        // counts it and waits for the next intra picture.
        session_.GetFrameDecoder().PublishFrame(received >= 0 && uint32_t(received) == length);
    }
    // Only a complete frame is acknowledged. The acknowledgement carries the frame's length and is
    // followed by the current stats.
    if (received < 0 || uint32_t(received) != length) {
        return;
    }
    counters::Add(Counter::FramesReceived);
    uint8_t ack[4];
    PutU32(ack, length);
    Send(Render_FrameAck, ack, sizeof(ack));
    const auto stats = figures_.renderStats.Encode();
    Send(Render_Stats, stats.data(), uint32_t(stats.size()));
}

void RenderConnection::HandleMessage(ReceiveStream& stream) {
    const uint32_t length = header_.length;
    std::array<uint8_t, FrameInfo::kSize> payload{};
    const bool small = HasFixedSize(header_.type);
    // Fixed-size payloads were fully pre-received, so one Recv reads them. Other types read
    // nothing here, and frames are read by ReceiveVideoFrame.
    if (small && length > 0) {
        const int32_t received = stream.Recv(payload.data(), length);
        if (received > 0) {
            counters::Add(Counter::OtherBytesReceived, uint32_t(received));
        }
    }
    switch (header_.type) {
        case Render_VideoFrame:
            ReceiveVideoFrame(stream);
            break;
        case Render_SwapChainFormat:
            if (IRenderingManager* manager = session_.GetRenderingManager()) {
                manager->RequestSwapChainFormat(GetU32(payload.data()));
            }
            break;
        case Render_FrameInfo: {
            // This is the counter time in 0.1 ms units, cut to 32 bits. The unsigned subtraction
            // below stays correct across wraparound. For example, now 50,300 and echo 50,000 give
            // 300 × 0.0001 = 0.03 s.
            const uint32_t now = uint32_t(uint64_t(CounterSeconds() * 10000.0));
            std::lock_guard lock(figures_.lock);
            figures_.frameInfo = FrameInfo::Decode(payload.data());
            // 0: no Measure has reached the server yet.
            if (figures_.frameInfo.measureEcho != 0 &&
                figures_.frameInfo.measureEcho != figures_.timedMeasureStamp) {
                figures_.timedMeasureStamp = figures_.frameInfo.measureEcho;
                figures_.renderStats.roundTrip =
                    double(uint32_t(now - figures_.frameInfo.measureEcho)) * 0.0001;
            }
            break;
        }
        case Render_ClientInfo:
        case Render_ClientInfoAlternate:
            // The client and GPU numbers are the payload's first two 32-bit words.
            figures_.renderClientNumber = GetU32(payload.data());
            figures_.renderGpuNumber = GetU32(payload.data() + 4);
            UpdateMetricsPrefix();
            break;
        case Render_PingReply: {
            PingStats stats;
            {
                std::lock_guard lock(figures_.lock);
                // The reply carries back the time our request held, so the difference is the TCP
                // round trip.
                figures_.renderStats.tcpRoundTrip = CounterSeconds() - GetF64(payload.data());
                stats = {float(figures_.renderStats.tcpRoundTrip),
                         float(figures_.renderStats.udpRoundTrip), figures_.udpLost.exchange(0)};
            }
            const auto bytes = stats.Encode();
            Send(Render_PingStats, bytes.data(), uint32_t(bytes.size()));
            break;
        }
        case Render_BandwidthStart:
            figures_.bandwidthStart = CounterSeconds();
            bandwidthBytes_ = 0;
            break;
        case Render_BandwidthEnd: {
            const double elapsed = CounterSeconds() - figures_.bandwidthStart;
            // For example, 2,500,000 filler bytes over 2 s give 10,000,000 bits per second; an
            // elapsed time of 0 or less gives 0.
            const double bits = elapsed > 0 ? double(bandwidthBytes_) / elapsed * 8.0 : 0.0;
            figures_.bandwidthBitsPerSecond = bits;
            uint8_t result[8];
            PutF64(result, bits);
            Send(Render_BandwidthResult, result, sizeof(result));
            figures_.bandwidthRequested = false;
            break;
        }
        case Render_QosState:
            figures_.qosEnabled = payload[0] != 0;
            break;
        case Render_PingRequest:
            // The request's payload goes back unchanged.
            Send(Render_PingReply, payload.data(), kRenderPingSize);
            break;
        default:
            break;
    }
}

// Once a second, from the render socket's tick. Every socket gets its tick in
// the same pass of the manager, so this is the query socket's pace; sending
// from the query socket's tick would take the render socket's lock under the
// query socket's, the reverse of a lost connection closing the query socket
// under the render socket's lock.
void RenderConnection::SendPingRequest() {
    if (session_.TestFlag(IsConnectedRender)) {
        uint8_t now[8];
        PutF64(now, CounterSeconds());
        Send(Render_PingRequest, now, sizeof(now));
    }
}

void RenderConnection::OnQuerySocketCallback(SocketStatus status) {
    if (status != SocketStatus::Receive) {
        return;
    }
    // Room for more than a ping, so a longer datagram shows as one and is ignored.
    uint8_t datagram[64];
    // Any datagram that is not exactly a ping's size is ignored.
    if (querySocket_.Recv(datagram, sizeof(datagram)) != int32_t(UdpPing::kSize)) {
        return;
    }
    const UdpPing pong = UdpPing::Decode(datagram);
    {
        std::lock_guard lock(figures_.lock);
        // The round trip is updated for every ping that comes back, late ones included.
        figures_.renderStats.udpRoundTrip = CounterSeconds() - pong.sentAt;
    }
    // The signed difference handles wraparound. For example, last 5 and pong 8 give a step of 3,
    // so 2 are counted lost. A late or duplicate pong gives a step of 0 or less and changes
    // nothing.
    const int32_t step = int32_t(pong.sequence - figures_.udpLastSequence.load());
    if (step >= 1) {
        figures_.udpLastSequence = pong.sequence;
        figures_.udpLost += uint32_t(step - 1);
    }
}

}  // namespace hexar
