// The render connection: video frames and the server's figures down, frame
// acknowledgements, the client's figures and measurements up, and UDP pings
// on the query socket beside it.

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

namespace hexar {
namespace {

using counters::Counter;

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
            return 0;
    }
}

bool HasFixedSize(uint32_t type) {
    return FixedRenderPayloadSize(type) != 0;
}

}  // namespace

bool Cumora::ConnectToRenderer() {
    FormatNumericAddress(settings.renderAddress, renderIp);
    LOG_INFO(SessionLogger(), "Connecting to render server '%s' (%s).", renderIp.c_str(),
             PrintableText(settings.renderAddress).c_str());
    if (renderSocket.HasHandle() || !renderSocket.Create(false)) {
        LOG_ERROR(SessionLogger(), "Failed creating renderer socket.");
        return false;
    }
    if (!renderSocket.SetNoDelay()) {
        LOG_ERROR(SessionLogger(), "Failed set nodelay to renderer socket.");
        return false;
    }
    if (!renderSocket.Connect(settings.renderAddress)) {
        LOG_ERROR(SessionLogger(), "Failed connecting to render server.");
        return false;
    }
    if (!querySocket.Create(true)) {
        LOG_ERROR(SessionLogger(), "Failed creating query socket.");
        return false;
    }
    if (!querySocket.Connect(settings.renderAddress)) {
        LOG_ERROR(SessionLogger(), "Failed connecting to query server.");
        return false;
    }
    return true;
}

void Cumora::DisconnectFromRenderer() {
    LOG_INFO(SessionLogger(), "Disconnecting from renderer.");
    renderTimer.Stop();
    querySocket.Close();
    renderSocket.Close();
    SetFlag(IsGameStarted, false);
    SetFlag(IsConnectedRender, false);
}

uint32_t Cumora::SendRenderMessage(Socket& socket, uint32_t type, const void* data,
                                   uint32_t length) {
    if (!socket.IsActive()) {
        return 0;
    }
    SendFramed(socket, ClientStreamingHeader{type, length}, data, length);
    return length + uint32_t(ClientStreamingHeader::kSize);
}

void Cumora::RequestBandwidthTest() {
    // Only once the authentication went out: the server requires it first
    // (a developer key pressed while connecting must not come before it).
    if (!renderSocket.IsActive() || !TestFlag(IsConnectedRender)) {
        return;
    }
    // The key (UI thread) and the connection (socket thread) may ask at
    // once: one request.
    if (bandwidthRequested.exchange(true)) {
        return;
    }
    SendRenderMessage(renderSocket, Render_BandwidthRequest, nullptr, 0);
}

void Cumora::RequestQosToggle() {
    if (!TestFlag(IsConnectedRender)) {
        return;  // nothing goes out ahead of the authentication
    }
    SendRenderMessage(renderSocket, Render_QosToggle, nullptr, 0);
}

void Cumora::UpdateMetricsPrefix() {
    metricsPrefix = FormatString("test.%s.gpu_%d.client_%d", renderIp.c_str(), int(renderGpuNumber),
                                 int(renderClientNumber));
    DebugPrint("m_Render_MetricsPrefix: '%s'.\n", metricsPrefix.c_str());
}

void Cumora::SendUdpPing() {
    if (!TestFlag(IsConnectedRender)) {
        return;
    }
    const UdpPing ping{CounterSeconds(), ++udpPingSequence};
    const auto bytes = ping.Encode();
    querySocket.Send(bytes.data(), uint32_t(bytes.size()));
}

void Cumora::RenderSocketCallback(eSocketStatus status, void* context) {
    static_cast<Cumora*>(context)->OnRenderSocketCallback(status);
}

void Cumora::QuerySocketCallback(eSocketStatus status, void* context) {
    static_cast<Cumora*>(context)->OnQuerySocketCallback(status);
}

void Cumora::OnRenderSocketCallback(eSocketStatus status) {
    switch (status) {
        case SocketStatus_Connected:
            LOG_INFO(SessionLogger(), "Video socket connected");
            RestartRenderTimeout();
            UpdateMetricsPrefix();
            if (settings.connectionMode == ConnectionMode_Lobby) {
                LOG_INFO(SessionLogger(), "Sending render token %s.",
                         MaskSecret(settings.renderToken).c_str());
                const std::string token = settings.renderToken.substr(0, kMaxStreamTokenLength);
                SendRenderMessage(renderSocket, Render_StreamAuth, token.c_str(),
                                  uint32_t(token.size() + 1));
            } else {
                const GameSimpleAuth auth(settings.userName, auth_labels::kRenderConnection,
                                          settings.clientKey.View());
                LOG_INFO(SessionLogger(), "Video Key: '%s', Video Token: '%s'",
                         MaskSecret(settings.clientKey.View()).c_str(),
                         MaskSecret(auth.StreamToken()).c_str());
                SendRenderMessage(renderSocket, Render_SimpleAuth, auth.Bytes().data(),
                                  uint32_t(auth.Bytes().size()));
            }
            {
                SocketReceiveStream stream(renderSocket);
                ResetRenderReceiveState(stream);
            }
            SetFlag(IsConnectedRender, true);
            RequestBandwidthTest();
            Notify(OnConnectedRender);
            CheckGameStarted();
            udpLost = 0;
            udpLastSequence = 0;
            udpPingSequence = 0;
            return;
        case SocketStatus_Receive: {
            RestartRenderTimeout();
            SocketReceiveStream stream(renderSocket);
            OnRenderReceive(stream);
            return;
        }
        case SocketStatus_Tick:
            if (!renderTimer.Expired()) {
                SendPingRequest();
                return;
            }
            LOG_ERROR(SessionLogger(), "Video socket timed out");
            break;
        case SocketStatus_Closed:
            LOG_ERROR(SessionLogger(), "Video socket closed");
            break;
        case SocketStatus_Error:
            LOG_ERROR(SessionLogger(), "Error on video socket");
            break;
        default:
            return;
    }
    LoseRenderConnection();
}

void Cumora::LoseRenderConnection() {
    LOG_ERROR(SessionLogger(), "Connection lost with video socket.");
    DisconnectFromRenderer();
    SetFlag(IsGameStarted, false);
    Notify(OnDisconnectedRender);
    if (!TestFlag(IsGameQuitting)) {
        OnError(Error::Renderer_Connection_Lost, nullptr);
    }
}

// The stream cannot go on: both connections end, as for a broken header.
void Cumora::ReportBadVideoData(const char* logLine) {
    LOG_ERROR(SessionLogger(), "%s", logLine);
    DisconnectFromRenderer();
    DisconnectFromGame();
    Notify(OnDisconnectedGame);
    OnError(Error::BadData_Video, nullptr);
}

void Cumora::ResetRenderReceiveState(ReceiveStream& stream) {
    renderHeader = {Render_WaitingForHeader, 0};
    renderBytesToSkip = 0;
    stream.PreRecv(ClientStreamingHeader::kSize);
}

void Cumora::OnRenderReceive(ReceiveStream& stream) {
    if (renderBytesToSkip > 0) {
        // Bandwidth filler and unknown messages are read and dropped as they
        // arrive instead of being buffered whole.
        uint8_t scratch[kScratchSize];
        const int32_t received =
            stream.Recv(scratch, std::min<uint32_t>(renderBytesToSkip, sizeof(scratch)));
        if (received <= 0) {
            return;
        }
        renderBytesToSkip -= uint32_t(received);
        if (renderBytesToSkip > 0) {
            return;
        }
    } else if (renderHeader.type == Render_WaitingForHeader) {
        uint8_t bytes[ClientStreamingHeader::kSize];
        const int32_t received = stream.Recv(bytes, sizeof(bytes));
        if (received > 0) {
            counters::Add(Counter::OtherBytesReceived, uint32_t(received));
        }
        if (received < int32_t(sizeof(bytes))) {
            ReportBadVideoData(FormatString("Failed recv header in video stream: got %d/%d.",
                                            std::max(received, 0), int(sizeof(bytes)))
                                   .c_str());
            return;
        }
        renderHeader = ClientStreamingHeader::Decode(bytes);
        const uint32_t type = renderHeader.type;
        const uint32_t length = renderHeader.length;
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
            renderHeader.type = kIgnoredMessage;
        }
        if (type == Render_BandwidthData) {
            bandwidthBytes += length;
        }
        if (length > 0 && type != Render_VideoFrame && !(HasFixedSize(type) && !wrongSize)) {
            renderBytesToSkip = length;
            return;
        }
        if (length > 0) {
            stream.PreRecv(length);
            return;
        }
    }
    HandleRenderMessage(stream);
    renderHeader = {Render_WaitingForHeader, 0};
    stream.PreRecv(ClientStreamingHeader::kSize);
}

void Cumora::ReceiveVideoFrame(ReceiveStream& stream) {
    const uint32_t length = renderHeader.length;
    uint8_t* buffer = frameDecoder->ReserveFrameBuffer(length);
    const int32_t received = buffer ? stream.Recv(buffer, length) : -1;
    if (received > 0) {
        counters::Add(Counter::VideoBytesReceived, uint32_t(received));
    }
    {
        std::lock_guard lock(figuresLock);
        renderStats.decodeTime = frameDecoder->GetLastDecodeTime();
        // The renderer updates the average on the UI thread.
        const double average = std::atomic_ref<double>(frameIntervalAverage).load();
        renderStats.framesPerSecond = average > 0 ? 1.0 / average : 0.0;
        renderStats.videoMegabits =
            renderingManager ? renderingManager->GetVideoByteRate() * 8.0 * 1e-6 : 0.0;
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
        frameDecoder->PublishFrame(received >= 0 && uint32_t(received) == length);
    }
    if (received < 0 || uint32_t(received) != length) {
        return;
    }
    counters::Add(Counter::FramesReceived);
    uint8_t ack[4];
    PutU32(ack, length);
    SendRenderMessage(renderSocket, Render_FrameAck, ack, sizeof(ack));
    const auto stats = renderStats.Encode();
    SendRenderMessage(renderSocket, Render_Stats, stats.data(), uint32_t(stats.size()));
}

void Cumora::HandleRenderMessage(ReceiveStream& stream) {
    const uint32_t length = renderHeader.length;
    std::array<uint8_t, FrameInfo::kSize> payload{};
    const bool small = HasFixedSize(renderHeader.type);
    if (small && length > 0) {
        const int32_t received = stream.Recv(payload.data(), length);
        if (received > 0) {
            counters::Add(Counter::OtherBytesReceived, uint32_t(received));
        }
    }
    switch (renderHeader.type) {
        case Render_VideoFrame:
            ReceiveVideoFrame(stream);
            break;
        case Render_SwapChainFormat:
            if (renderingManager) {
                renderingManager->RequestSwapChainFormat(GetU32(payload.data()));
            }
            break;
        case Render_FrameInfo: {
            const uint32_t now = uint32_t(uint64_t(CounterSeconds() * 10000.0));
            std::lock_guard lock(figuresLock);
            frameInfo = FrameInfo::Decode(payload.data());
            // 0: no Measure has reached the server yet.
            if (frameInfo.measureEcho != 0 && frameInfo.measureEcho != timedMeasureStamp) {
                timedMeasureStamp = frameInfo.measureEcho;
                renderStats.roundTrip = double(uint32_t(now - frameInfo.measureEcho)) * 0.0001;
            }
            break;
        }
        case Render_ClientInfo:
        case Render_ClientInfoAlternate:
            renderClientNumber = GetU32(payload.data());
            renderGpuNumber = GetU32(payload.data() + 4);
            UpdateMetricsPrefix();
            break;
        case Render_PingReply: {
            PingStats stats;
            {
                std::lock_guard lock(figuresLock);
                renderStats.tcpRoundTrip = CounterSeconds() - GetF64(payload.data());
                stats = {float(renderStats.tcpRoundTrip), float(renderStats.udpRoundTrip),
                         udpLost.exchange(0)};
            }
            const auto bytes = stats.Encode();
            SendRenderMessage(renderSocket, Render_PingStats, bytes.data(), uint32_t(bytes.size()));
            break;
        }
        case Render_BandwidthStart:
            bandwidthStart = CounterSeconds();
            bandwidthBytes = 0;
            break;
        case Render_BandwidthEnd: {
            const double elapsed = CounterSeconds() - bandwidthStart;
            const double bits = elapsed > 0 ? double(bandwidthBytes) / elapsed * 8.0 : 0.0;
            bandwidthBitsPerSecond = bits;
            uint8_t result[8];
            PutF64(result, bits);
            SendRenderMessage(renderSocket, Render_BandwidthResult, result, sizeof(result));
            bandwidthRequested = false;
            break;
        }
        case Render_QosState:
            qosEnabled = payload[0] != 0;
            break;
        case Render_PingRequest:
            SendRenderMessage(renderSocket, Render_PingReply, payload.data(), kRenderPingSize);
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
void Cumora::SendPingRequest() {
    if (TestFlag(IsConnectedRender)) {
        uint8_t now[8];
        PutF64(now, CounterSeconds());
        SendRenderMessage(renderSocket, Render_PingRequest, now, sizeof(now));
    }
}

void Cumora::OnQuerySocketCallback(eSocketStatus status) {
    if (status != SocketStatus_Receive) {
        return;
    }
    // Room for more than a ping, so a longer datagram shows as one and is ignored.
    uint8_t datagram[64];
    if (querySocket.Recv(datagram, sizeof(datagram)) != int32_t(UdpPing::kSize)) {
        return;
    }
    const UdpPing pong = UdpPing::Decode(datagram);
    {
        std::lock_guard lock(figuresLock);
        renderStats.udpRoundTrip = CounterSeconds() - pong.sentAt;
    }
    const int32_t step = int32_t(pong.sequence - udpLastSequence.load());
    if (step >= 1) {
        udpLastSequence = pong.sequence;
        udpLost += uint32_t(step - 1);
    }
}

}  // namespace hexar
