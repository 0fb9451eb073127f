// The render server: checks the client's authentication, announces the
// picture format and the client's place, streams the animated scene or a
// captured display (frame_source.h) as JPEG or H.264 video frames with the
// per-frame figures, measures and answers pings, runs the bandwidth test,
// toggles QoS, and echoes UDP pings on the same port.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/logging.h"
#include "foundation/text_format.h"
#include "foundation/thread_name.h"
#include "frame_pacer.h"
#include "frame_source.h"
#include "h264/picture_hash.h"
#include "line_log.h"
#include "process_cpu_time.h"
#include "protocol/simple_auth.h"
#include "protocol/wire_messages.h"
#include "scene.h"
#include "server_connection.h"
#include "slice_data_scrambler.h"
#include "streaming_servers.h"
#include "video_frame_encoder.h"

namespace qorvan::host {
namespace {

// Every line this file logs carries the logger name "Host.RenderServer".
hexar::log::Logger logger("Host.RenderServer");

using Clock = std::chrono::steady_clock;

// A header that declares more than this is refused before its payload is read, so a payload vector
// is never larger than 65535 bytes.
constexpr uint32_t kMaxClientPayload = 65535;
// The picture format the client's swap chain gets: 8-bit RGBA without sRGB.
constexpr uint32_t kSwapChainFormatRgba8 = 28;
// The test sends 15 pieces of 65536 bytes and a last piece of 16960 bytes, between a start message
// and an end message.
constexpr uint32_t kBandwidthTestBytes = 1'000'000;
constexpr uint32_t kBandwidthChunkBytes = 64 * 1024;
constexpr double kPingIntervalSeconds = 1.0;
// How long the picture goes on after the game has ended, so the client sees
// the game's end before the video connection closes.
constexpr double kAfterGameSeconds = 1.0;
// CloseGracefully gets this many milliseconds at the end of a session.
constexpr int kLingerMs = 1000;
// Used only when the system picks the port; a fixed port is tried once.
constexpr int kUdpPortAttempts = 20;

// The payload length a client message of `type` must have; nullopt for the
// types whose length varies or that the server does not know.
std::optional<uint32_t> FixedPayloadLength(uint32_t type) {
    switch (type) {
        case hexar::Render_PingReply:
        case hexar::Render_PingRequest:
        case hexar::Render_BandwidthResult:
            return 8;
        case hexar::Render_Stats:
            return uint32_t(hexar::RenderStats::kSize);
        case hexar::Render_PingStats:
            return uint32_t(hexar::PingStats::kSize);
        case hexar::Render_BandwidthRequest:
        case hexar::Render_QosToggle:
            return 0;
        case hexar::Render_FrameAck:
            return 4;
        case hexar::Render_SimpleAuth:
            return uint32_t(hexar::GameSimpleAuth::kSize);
        default:
            return std::nullopt;
    }
}

const char* HeaderProblem(const hexar::ClientStreamingHeader& header) {
    // The length cap is checked first, then the token message's own range, then the fixed lengths.
    // Types of unknown length pass with any length up to the cap, and Handle skips them.
    if (header.length > kMaxClientPayload) {
        return "payload too long";
    }
    if (header.type == hexar::Render_StreamAuth) {
        // The token payload may be 1 up to kMaxStreamTokenLength + 1 bytes; an empty one is
        // refused.
        return header.length == 0 || header.length > hexar::kMaxStreamTokenLength + 1
                   ? "bad token length"
                   : nullptr;
    }
    if (const auto fixed = FixedPayloadLength(header.type); fixed && *fixed != header.length) {
        return "wrong payload length for its type";
    }
    return nullptr;
}

// Deterministic filler that does not compress.
std::vector<uint8_t> MakeFiller(size_t size) {
    std::vector<uint8_t> filler(size);
    // A linear congruential generator with a fixed seed, so every call gives the same bytes. Each
    // byte is the top eight bits of the state, because the low bits of such a generator repeat
    // quickly.
    uint32_t state = 0x12345678;
    for (uint8_t& byte : filler) {
        state = state * 1664525u + 1013904223u;
        byte = uint8_t(state >> 24);
    }
    return filler;
}

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Atomics, because the session threads, the UDP echo thread and the readers of Statistics touch
// these at the same time.
struct Counters {
    std::atomic<uint64_t> sessions{0};
    std::atomic<uint64_t> rejected{0};
    std::atomic<uint64_t> framesSent{0};
    std::atomic<uint64_t> frameAcks{0};
    std::atomic<uint64_t> stats{0};
    std::atomic<uint64_t> pingStats{0};
    std::atomic<uint64_t> udpEchoes{0};
    std::atomic<double> lastRoundTrip{0};
    std::atomic<double> lastBandwidth{0};
    std::atomic<bool> qosEnabled{false};
    std::atomic<uint64_t> skippedFrames{0};
};

// --- one client -----------------------------------------------------------------

class RenderSession {
public:
    // corruptionPending_ starts true only when the render-corrupt-predicted fault is configured.
    RenderSession(const StreamingOptions& options, TcpConnection& connection, Counters& counters,
                  LineLog& frameLog, const std::vector<EncodedVideoFrame>& clip)
        : options_(options),
          connection_(connection),
          counters_(counters),
          frameLog_(frameLog),
          clip_(clip),
          corruptionPending_(options.faults.Has(HostFault::RenderCorruptPredicted)) {}

    void Serve(int idleTimeoutMs);

private:
    bool Handle(const hexar::ClientStreamingHeader& header, int idleTimeoutMs);
    bool RunBandwidthTest();
    void Stream();
    bool SendStartMessages();
    // A picture of the clip played in a loop, or a newly encoded one.
    // `inputShown`: the input records the picture shows, when it shows them.
    bool SendPayload(const EncodedVideoFrame& frame, double capturedAt, double gameFrameMs,
                     double encodeMs, std::optional<uint64_t> inputShown);
    // The render-corrupt-predicted fault: the payload to send instead of
    // `frame`'s, in `damaged`; false when this frame is not the one.
    bool CorruptOnce(const EncodedVideoFrame& frame, std::vector<uint8_t>& damaged);
    bool SendFrame(FrameSource& source, uint64_t frameNumber, std::vector<uint8_t>& rgb,
                   VideoFrameEncoder& encoder);
    bool SendPingRequest();
    // The configured streaming fault, once; false when the session is over.
    bool CommitFault(FrameSource& source, uint64_t frameNumber, std::vector<uint8_t>& rgb,
                     VideoFrameEncoder& encoder);

    const StreamingOptions& options_;
    TcpConnection& connection_;
    Counters& counters_;
    LineLog& frameLog_;
    const std::vector<EncodedVideoFrame>& clip_;  // empty: every picture encoded live
    uint64_t framesSent_ = 0;  // to this viewer: the client numbers frames the same way
    bool corruptionPending_;   // render-corrupt-predicted, until it has struck
    bool qosEnabled_ = false;  // the reading thread's
    double lastSendMs_ = 0;    // the streaming thread's
};

// Two threads share the connection. This one reads the client's messages and answers them; the
// streamer sends video until Ended(). When reading stops, for whatever reason, End() makes the
// streamer's loop finish, and the join waits for it before the session returns.
void RenderSession::Serve(int idleTimeoutMs) {
    std::thread streamer([this] {
        hexar::SetThreadName("RenderVideo");
        Stream();
        hexar::log::ReleaseThreadData();
    });
    for (;;) {
        std::array<uint8_t, hexar::ClientStreamingHeader::kSize> bytes;
        // A client must send something within each idle time-out or it is dropped. Stopped means
        // the server is shutting down, which is not logged.
        const ReadResult result = connection_.ReadExact(bytes.data(), bytes.size(), idleTimeoutMs);
        if (result != ReadResult::Ok) {
            if (result != ReadResult::Stopped) {
                LOG_INFO(logger, "Render client %s: %s.", connection_.PeerText().c_str(),
                         ReadResultText(result));
            }
            break;
        }
        const auto header = hexar::ClientStreamingHeader::Decode(bytes.data());
        // After a bad header the payload boundary is unknown, so the session ends instead of
        // trying to resynchronise.
        if (const char* problem = HeaderProblem(header)) {
            LOG_WARN(logger, "Dropping render client %s: %s (type %u, length %u).",
                     connection_.PeerText().c_str(), problem, header.type, header.length);
            break;
        }
        if (!Handle(header, idleTimeoutMs)) {
            break;
        }
    }
    connection_.End();
    streamer.join();
}

bool RenderSession::Handle(const hexar::ClientStreamingHeader& header, int idleTimeoutMs) {
    // The size comes from a header that passed HeaderProblem, so at most 65535 bytes are
    // allocated.
    std::vector<uint8_t> payload(header.length);
    if (const ReadResult result =
            connection_.ReadExact(payload.data(), payload.size(), idleTimeoutMs);
        result != ReadResult::Ok) {
        LOG_INFO(logger, "Render client %s: payload %s.", connection_.PeerText().c_str(),
                 ReadResultText(result));
        return false;
    }
    switch (header.type) {
        case hexar::Render_PingReply:
            // The reply carries back the stamp from SendPingRequest, so the difference is the
            // round trip in seconds on the shared counter clock.
            counters_.lastRoundTrip = hexar::CounterSeconds() - hexar::GetF64(payload.data());
            return true;
        case hexar::Render_PingRequest:
            // The client's own 8-byte stamp goes back unchanged, so the client works out its own
            // round trip.
            return SendRenderMessage(connection_, hexar::Render_PingReply, payload);
        case hexar::Render_Stats:
            ++counters_.stats;
            return true;
        case hexar::Render_PingStats:
            ++counters_.pingStats;
            return true;
        case hexar::Render_FrameAck:
            ++counters_.frameAcks;
            return true;
        case hexar::Render_BandwidthRequest:
            return RunBandwidthTest();
        case hexar::Render_BandwidthResult:
            counters_.lastBandwidth = hexar::GetF64(payload.data());
            LOG_INFO(logger, "Render client %s measured %.0f bits per second.",
                     connection_.PeerText().c_str(), counters_.lastBandwidth.load());
            return true;
        case hexar::Render_QosToggle: {
            // Each toggle flips this session's state. The counters keep the state of whichever
            // session toggled last, and the client is told the new state.
            qosEnabled_ = !qosEnabled_;
            counters_.qosEnabled = qosEnabled_;
            const uint8_t state = qosEnabled_ ? 1 : 0;
            LOG_INFO(logger, "QoS %s for render client %s.", qosEnabled_ ? "on" : "off",
                     connection_.PeerText().c_str());
            return SendRenderMessage(connection_, hexar::Render_QosState, {&state, 1});
        }
        case hexar::Render_StreamAuth:
        case hexar::Render_SimpleAuth:
            // Authentication is checked only once, in State::Authenticate; a later one changes
            // nothing.
            LOG_WARN(logger, "Render client %s authenticated again; ignored.",
                     connection_.PeerText().c_str());
            return true;
        default:
            LOG_WARN(logger, "Render client %s sent unknown message type %u (%u bytes); skipped.",
                     connection_.PeerText().c_str(), header.type, header.length);
            return true;
    }
}

// The whole test goes out as one sequence, with no video frame in between.
bool RenderSession::RunBandwidthTest() {
    // The static is built once for the whole process, on first use, and is only read afterwards,
    // by every session.
    static const std::vector<uint8_t> filler = MakeFiller(kBandwidthChunkBytes);
    LOG_INFO(logger, "Bandwidth test for render client %s.", connection_.PeerText().c_str());
    // The lambda's result becomes Handle's, so a failed send anywhere in the test ends the
    // session.
    return connection_.Exclusive([&] {
        if (!SendRenderMessage(connection_, hexar::Render_BandwidthStart, {})) {
            return false;
        }
        for (uint32_t sent = 0; sent < kBandwidthTestBytes;) {
            // The last piece is whatever remains: 1,000,000 − 15 × 65536 = 16960 bytes.
            const uint32_t piece = std::min(kBandwidthChunkBytes, kBandwidthTestBytes - sent);
            if (!SendRenderMessage(connection_, hexar::Render_BandwidthData,
                                   std::span(filler).first(piece))) {
                return false;
            }
            sent += piece;
        }
        return SendRenderMessage(connection_, hexar::Render_BandwidthEnd, {});
    });
}

bool RenderSession::SendStartMessages() {
    uint8_t format[hexar::kRenderSwapChainFormatSize];
    hexar::PutU32(format, kSwapChainFormatRgba8);
    uint8_t clientInfo[hexar::kRenderClientInfoSize];
    hexar::PutU32(clientInfo, options_.clientNumber);
    hexar::PutU32(clientInfo + 4, options_.gpuNumber);
    // The QoS state is announced as off, matching qosEnabled_'s start value; Render_QosToggle then
    // flips it.
    const uint8_t qos = 0;
    return SendRenderMessage(connection_, hexar::Render_SwapChainFormat, format) &&
           SendRenderMessage(connection_, hexar::Render_ClientInfo, clientInfo) &&
           SendRenderMessage(connection_, hexar::Render_QosState, {&qos, 1});
}

bool RenderSession::SendPingRequest() {
    uint8_t stamp[hexar::kRenderPingSize];
    // This stamp returns in the client's Render_PingReply, where Handle subtracts it from the time
    // of arrival.
    hexar::PutF64(stamp, hexar::CounterSeconds());
    return SendRenderMessage(connection_, hexar::Render_PingRequest, stamp);
}

bool RenderSession::SendFrame(FrameSource& source, uint64_t frameNumber, std::vector<uint8_t>& rgb,
                              VideoFrameEncoder& encoder) {
    // The picture's capture, on the clock every process of the machine shares.
    const double capturedAt = hexar::CounterSeconds();
    const auto renderStart = Clock::now();
    std::string error;
    // A source that draws 4:2:0 pictures for an encoder that codes them
    // skips the RGB picture; the planes fit in its buffer.
    const bool planar = source.FillsI420() && encoder.TakesI420();
    uint8_t* y = rgb.data();
    // The I420 planes follow each other in the RGB buffer: for 1280×720, Y takes 921600 bytes, U
    // starts there and V at 1152000, ending at 1382400 of the buffer's 2764800.
    uint8_t* u = y + size_t(options_.width) * options_.height;
    uint8_t* v = u + size_t(options_.width / 2) * (options_.height / 2);
    if (!(planar ? source.FillI420(frameNumber, y, u, v, &error)
                 : source.Fill(frameNumber, rgb.data(), &error))) {
        LOG_ERROR(logger, "No picture for render client %s: %s", connection_.PeerText().c_str(),
                  error.c_str());
        return false;
    }
    const auto encodeStart = Clock::now();
    const std::optional<EncodedVideoFrame> frame =
        planar ? encoder.EncodeI420(y, u, v, &error) : encoder.Encode(rgb.data(), &error);
    if (!frame) {
        LOG_ERROR(logger, "Video encoding failed for render client %s: %s",
                  connection_.PeerText().c_str(), error.c_str());
        return false;
    }
    // An empty payload counts as success, but nothing is sent and framesSent_ does not move, so
    // the client's numbering stays in step.
    if (frame->payload.empty()) {
        return true;
    }
    // The game frame time covers filling the picture, and the encode time covers encoding it.
    return SendPayload(*frame, capturedAt,
                       std::chrono::duration<double, std::milli>(encodeStart - renderStart).count(),
                       MillisecondsSince(encodeStart), source.InputRecordsShown());
}

bool RenderSession::CorruptOnce(const EncodedVideoFrame& frame, std::vector<uint8_t>& damaged) {
    // The number this frame would get if sent. Only predicted frames from
    // kCorruptPredictedFromFrame on can be damaged.
    const uint64_t number = framesSent_ + 1;
    if (!corruptionPending_ || !frame.predicted || number < kCorruptPredictedFromFrame) {
        return false;
    }
    damaged = frame.payload;
    const std::optional<ScrambledUnits> units = ScrambleSliceData(damaged);
    // A picture with too little slice data to damage (rows of skipped
    // macroblocks) could still decode as meant; the next one is taken.
    if (!units || units->scrambled * 2 < units->units) {
        return false;
    }
    // Cleared only once a frame was actually damaged, so a session corrupts at most one frame.
    corruptionPending_ = false;
    LOG_WARN(logger,
             "Fault: corrupted the payload of video frame %llu (slice data of %zu of %zu units) "
             "for render client %s, as configured.",
             static_cast<unsigned long long>(number), units->scrambled, units->units,
             connection_.PeerText().c_str());
    return true;
}

bool RenderSession::SendPayload(const EncodedVideoFrame& frame, double capturedAt,
                                double gameFrameMs, double encodeMs,
                                std::optional<uint64_t> inputShown) {
    hexar::FrameInfo info;
    info.gameFrameTime = gameFrameMs;
    info.cpuEncodeTime = encodeMs;
    // The overlay's "server side render time" and "encode" figures. This
    // host draws and encodes on the processor, so they are the same
    // measurements: drawing the scene and encoding the picture.
    info.gpuRenderTime = gameFrameMs;
    info.gpuEncodeTime = encodeMs;
    // The nominal frame period: at 60 fps, 16.67 ms.
    info.rendererFrameTime = 1000.0 / options_.fps;
    // This is the previous frame's send time, because this frame has not been sent yet.
    info.sendTime = lastSendMs_;
    // lastRoundTrip is in seconds: the ping figure is turned into milliseconds, and the latency is
    // half the round trip.
    info.serverPing = counters_.lastRoundTrip * 1000.0;
    info.networkLatency = float(counters_.lastRoundTrip / 2);
    info.scale = 1.0f;

    std::vector<uint8_t> damaged;
    // `damaged` only provides storage; `payload` refers to it or to the frame's own bytes.
    const std::vector<uint8_t>& payload = CorruptOnce(frame, damaged) ? damaged : frame.payload;
    const auto sendStart = Clock::now();
    if (!SendRenderMessage(connection_, hexar::Render_VideoFrame, payload)) {
        return false;
    }
    // Measures only the video message's send, and is reported with the next frame.
    lastSendMs_ = MillisecondsSince(sendStart);
    ++counters_.framesSent;
    ++framesSent_;
    // The digest is the encoder's picture, also for a payload damaged on
    // purpose: it is what the frame should have looked like.
    const std::string digest =
        frame.pictureHash ? hexar::h264::PictureHashText(*frame.pictureHash) : "-";
    const std::string input = inputShown ? std::to_string(*inputShown) : "-";
    // One line per frame sent: the viewer's frame number, capture time, send time, payload size,
    // picture digest or "-", and the input records shown or "-".
    frameLog_.Write(hexar::FormatString(
        "%llu %.6f %.6f %zu %s %s", static_cast<unsigned long long>(framesSent_), capturedAt,
        hexar::CounterSeconds(), payload.size(), digest.c_str(), input.c_str()));
    // The echo is read as late as possible, so it is the newest stamp.
    info.measureEcho = options_.shared->lastMeasureStamp;
    // The figures follow their frame as a separate message; if it fails, the session ends.
    return SendRenderMessage(connection_, hexar::Render_FrameInfo, info.Encode());
}

bool RenderSession::CommitFault(FrameSource& source, uint64_t frameNumber,
                                std::vector<uint8_t>& rgb, VideoFrameEncoder& encoder) {
    // The header announces 2^31 = 2147483648 bytes, but only 64 KiB of filler follows. The return
    // value true keeps Stream idling in its faultCommitted branch until the connection ends.
    if (options_.faults.Has(HostFault::RenderHugeLength)) {
        LOG_WARN(logger,
                 "Announcing a video frame of 2^31 bytes to render client %s, as "
                 "configured.",
                 connection_.PeerText().c_str());
        const auto header =
            hexar::ClientStreamingHeader{hexar::Render_VideoFrame, 1u << 31}.Encode();
        static const std::vector<uint8_t> start = MakeFiller(64 * 1024);
        connection_.Send({header, start});
        // Nothing follows; the client is expected to give up on the stream.
        return true;
    }
    std::string error;
    // The fill result is ignored: if encoding fails or yields nothing, 4096 filler bytes stand in,
    // so half of something is always sent.
    source.Fill(frameNumber, rgb.data(), &error);
    const std::optional<EncodedVideoFrame> encoded = encoder.Encode(rgb.data(), &error);
    const std::vector<uint8_t> frame =
        encoded && !encoded->payload.empty() ? encoded->payload : MakeFiller(4096);
    LOG_WARN(logger,
             "Closing render client %s in the middle of a video frame (%zu of %zu "
             "bytes sent), as configured.",
             connection_.PeerText().c_str(), frame.size() / 2, frame.size());
    const auto header =
        hexar::ClientStreamingHeader{hexar::Render_VideoFrame, uint32_t(frame.size())}.Encode();
    // The header announces the full size, but only half the bytes follow. Returning false makes
    // Stream break and end the connection.
    connection_.Send({header, std::span(frame).first(frame.size() / 2)});
    return false;
}

// Runs on the streamer thread. It sends the start messages, makes this viewer's encoder and
// picture source, then loops: a fault once it is due, the end of the game, pings every second, and
// frames at the pacer's slots, until either thread ends the connection.
void RenderSession::Stream() {
    if (!SendStartMessages()) {
        return;
    }
    std::string error;
    const std::unique_ptr<VideoFrameEncoder> encoder = CreateVideoFrameEncoder(options_, &error);
    if (!encoder) {
        LOG_ERROR(logger, "No video encoder for render client %s: %s",
                  connection_.PeerText().c_str(), error.c_str());
        connection_.End();
        return;
    }
    const std::unique_ptr<FrameSource> source = CreateFrameSource(options_, &error);
    if (!source) {
        LOG_ERROR(logger, "No pictures for render client %s: %s", connection_.PeerText().c_str(),
                  error.c_str());
        connection_.End();
        return;
    }
    // Sized for RGB (width × height × 3), which also holds the smaller I420 planes that SendFrame
    // may put in it.
    std::vector<uint8_t> rgb(size_t(options_.width) * options_.height * 3);
    const double cpuAtStart = ProcessCpuSeconds();
    const auto start = Clock::now();
    // At 30 fps the period is 33.33 ms.
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / options_.fps));
    // Only a game that ends after this viewer started ends its stream; earlier ends are already
    // counted in the snapshot.
    const uint64_t gamesEndedAtStart = options_.shared->gamesEnded;
    std::optional<Clock::time_point> gameEndedAt;
    FramePacer pacer(start, period);
    auto nextPing = Clock::now();
    uint64_t frameNumber = 0;
    const bool faulty = options_.faults.Has(HostFault::RenderCloseMidFrame) ||
                        options_.faults.Has(HostFault::RenderHugeLength);
    // The fault's time counts from the stream's start.
    const auto faultDue = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(kFaultAfterSeconds));
    bool faultCommitted = false;
    while (!connection_.Ended()) {
        const auto now = Clock::now();
        if (faultCommitted) {
            // The stream is broken on purpose: nothing more is sent.
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
            continue;
        }
        if (faulty && now >= faultDue) {
            faultCommitted = true;
            if (!CommitFault(*source, frameNumber++, rgb, *encoder)) {
                break;
            }
            continue;
        }
        // The first change seen is remembered; the picture then goes on for kAfterGameSeconds.
        if (!gameEndedAt && options_.shared->gamesEnded != gamesEndedAtStart) {
            gameEndedAt = now;
        }
        if (gameEndedAt &&
            std::chrono::duration<double>(now - *gameEndedAt).count() >= kAfterGameSeconds) {
            LOG_INFO(logger, "The game is over; ending render client %s.",
                     connection_.PeerText().c_str());
            break;
        }
        if (now >= nextPing) {
            if (!SendPingRequest()) {
                break;
            }
            nextPing = now + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(kPingIntervalSeconds));
        }
        // A client or machine that cannot keep up gets fewer frames, not a
        // burst of late ones.
        if (pacer.Due(Clock::now())) {
            // A clip plays by index modulo its length: with 90 pictures, frame number 95 sends
            // picture 5. Clip frames report zero render and encode times and no input.
            const bool sent = clip_.empty()
                                  ? SendFrame(*source, frameNumber++, rgb, *encoder)
                                  : SendPayload(clip_[frameNumber++ % clip_.size()],
                                                hexar::CounterSeconds(), 0, 0, std::nullopt);
            if (!sent) {
                break;
            }
        }
        // The loop wakes for the next frame slot, the next ping, or at the latest after
        // kPollSliceMs, so an ended connection is noticed quickly.
        const auto wake = std::min(
            {pacer.NextSlot(), nextPing, Clock::now() + std::chrono::milliseconds(kPollSliceMs)});
        std::this_thread::sleep_until(wake);
    }
    connection_.End();
    // This session's skipped slots are added to the server's total that Statistics reports.
    counters_.skippedFrames += pacer.Skipped();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    LOG_INFO(logger,
             "Render client %s: %llu frames sent, %llu frame slots skipped (capturing and "
             "encoding took longer than a frame); the host used %.1f%% of one core over %.1f s.",
             connection_.PeerText().c_str(), static_cast<unsigned long long>(framesSent_),
             static_cast<unsigned long long>(pacer.Skipped()),
             seconds > 0 ? 100.0 * (ProcessCpuSeconds() - cpuAtStart) / seconds : 0.0, seconds);
}

}  // namespace

// --- the server -------------------------------------------------------------------

struct RenderServer::State {
    explicit State(const StreamingOptions& options) : options(options) {}
    // CloseUdp sets the descriptor to −1, so closing again here after Stop does nothing.
    ~State() { CloseUdp(); }

    void Serve(TcpConnection& connection);
    bool Authenticate(TcpConnection& connection, int timeoutMs);
    bool BindPorts(std::string& error);
    void EchoDatagrams();
    void CloseUdp() {
        if (udpSocket >= 0) {
            close(udpSocket);
            udpSocket = -1;
        }
    }

    // A copy, because Start may add the shared session state to it.
    StreamingOptions options;
    ConnectionServer server;
    TokenBook tokens;
    ActiveSession active;
    Counters counters;
    LineLog frameLog;                     // --frame-log
    std::vector<EncodedVideoFrame> clip;  // --clip-seconds
    int udpSocket = -1;
    std::thread udpThread;
};

bool RenderServer::State::Authenticate(TcpConnection& connection, int timeoutMs) {
    std::array<uint8_t, hexar::ClientStreamingHeader::kSize> bytes;
    // The first message must arrive within the authentication time-out, and it must be an
    // authentication.
    if (connection.ReadExact(bytes.data(), bytes.size(), timeoutMs) != ReadResult::Ok) {
        LOG_WARN(logger, "Render client %s sent no authentication.", connection.PeerText().c_str());
        return false;
    }
    const auto header = hexar::ClientStreamingHeader::Decode(bytes.data());
    // HeaderProblem also applies here, so the payload read next stays within its limits.
    if ((header.type != hexar::Render_StreamAuth && header.type != hexar::Render_SimpleAuth) ||
        HeaderProblem(header) != nullptr) {
        LOG_WARN(logger,
                 "Render client %s did not start with an authentication (type %u, length %u).",
                 connection.PeerText().c_str(), header.type, header.length);
        return false;
    }
    std::vector<uint8_t> payload(header.length);
    if (connection.ReadExact(payload.data(), payload.size(), timeoutMs) != ReadResult::Ok) {
        LOG_WARN(logger, "Render client %s sent an incomplete authentication.",
                 connection.PeerText().c_str());
        return false;
    }
    const bool valid = header.type == hexar::Render_StreamAuth
                           ? tokens.Redeem(TokenFromStreamAuth(payload))
                           : CheckSimpleAuth(payload, options.user, options.clientKey,
                                             hexar::auth_labels::kRenderConnection);
    if (!valid) {
        LOG_WARN(logger, "Render client %s failed its %s.", connection.PeerText().c_str(),
                 header.type == hexar::Render_StreamAuth ? "token check" : "key check");
    }
    return valid;
}

void RenderServer::State::Serve(TcpConnection& connection) {
    // The send time-out is set before anything is sent, so it also covers the start messages.
    const ClientTimeouts timeouts = TimeoutsFor(options.timeoutSeconds);
    connection.SetSendTimeout(timeouts.sendMs);
    if (!Authenticate(connection, timeouts.authenticationMs)) {
        // Only failed authentications count as rejected; an authenticated client counts as a
        // session.
        ++counters.rejected;
        return;
    }
    LOG_INFO(logger, "Render client %s authenticated.", connection.PeerText().c_str());
    ++counters.sessions;
    active.Replace(connection);
    RenderSession session(options, connection, counters, frameLog, clip);
    session.Serve(timeouts.idleMs);
    active.Release(connection);
    // The connection closes only after the session's two threads are done and it is released.
    connection.CloseGracefully(kLingerMs);
    LOG_INFO(logger, "Render client %s: session over.", connection.PeerText().c_str());
}

// TCP and UDP on one port: with a port the system picks, the TCP port comes
// first and is tried again when its UDP twin is taken.
bool RenderServer::State::BindPorts(std::string& error) {
    // With a fixed port, trying again would meet the same taken UDP port, so it is tried once.
    const int attempts = options.renderPort == 0 ? kUdpPortAttempts : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!server.Listen(options.bindAddress, options.renderPort, error)) {
            return false;
        }
        // The UDP socket takes the number the TCP listener got, so both share one port.
        udpSocket = BindSocket(options.bindAddress, server.Port(), true, error);
        if (udpSocket >= 0) {
            return true;
        }
        // Closing the listener lets the next Listen get another port from the system.
        server.CloseListener();
    }
    return false;
}

void RenderServer::State::EchoDatagrams() {
    std::vector<uint8_t> datagram(64 * 1024);
    const StopFlag& stop = server.Stopping();
    while (!stop) {
        pollfd entry{udpSocket, POLLIN, 0};
        // Waits at most kPollSliceMs, so the stop flag is checked regularly; time-outs and errors
        // just go round again.
        if (poll(&entry, 1, kPollSliceMs) <= 0) {
            continue;
        }
        sockaddr_storage sender{};
        socklen_t senderLength = sizeof(sender);
        // MSG_DONTWAIT keeps the thread from blocking if the datagram is gone after poll; a failed
        // read is skipped.
        const ssize_t n = recvfrom(udpSocket, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (n < 0) {
            continue;
        }
        // Counted first, so whoever got the echo also sees the count.
        ++counters.udpEchoes;
        // The echo's result is ignored; a failed echo is still counted.
        sendto(udpSocket, datagram.data(), size_t(n), MSG_DONTWAIT,
               reinterpret_cast<const sockaddr*>(&sender), senderLength);
    }
}

RenderServer::RenderServer(const StreamingOptions& options)
    : state_(std::make_unique<State>(options)) {}

RenderServer::~RenderServer() {
    // Stop runs on destruction, so the threads that capture the state are finished before it goes.
    Stop();
}

namespace {

// The clip the viewers get in a loop (--clip-seconds): encoded once, before
// anyone watches, so the encoder's work stays out of measurements. It starts
// with the only IDR picture, so each loop restarts the stream cleanly.
bool EncodeClip(const StreamingOptions& options, std::vector<EncodedVideoFrame>& clip) {
    // Rounded and at least one: 2.5 s at 30 fps gives 75 pictures, and 0.01 s gives 1.
    const int frames = std::max(1, int(std::lround(options.clipSeconds * options.fps)));
    StreamingOptions clipOptions = options;
    clipOptions.keyframeInterval = frames;
    std::string error;
    const std::unique_ptr<VideoFrameEncoder> encoder = CreateVideoFrameEncoder(clipOptions, &error);
    if (!encoder) {
        LOG_ERROR(logger, "Render server: no encoder for the clip: %s", error.c_str());
        return false;
    }
    // The clip is always drawn from the animated scene, whatever picture source is configured.
    const Scene scene(options.width, options.height);
    std::vector<uint8_t> rgb(scene.FrameBytes());
    for (int i = 0; i < frames; ++i) {
        scene.Render(uint64_t(i), rgb.data());
        std::optional<EncodedVideoFrame> frame = encoder->Encode(rgb.data(), &error);
        if (!frame) {
            LOG_ERROR(logger, "Render server: encoding the clip failed: %s", error.c_str());
            return false;
        }
        // Each picture keeps its digest, so the frame log of a looped clip
        // reads like a live stream's.
        if (!frame->payload.empty()) {
            clip.push_back(std::move(*frame));
        }
    }
    LOG_INFO(logger, "Render server: a clip of %zu pictures plays in a loop.", clip.size());
    // Empty payloads are left out, so the clip may have fewer pictures than `frames`; an empty
    // clip stops the start.
    return !clip.empty();
}

}  // namespace

bool RenderServer::Start() {
    State& state = *state_;
    // A second Start on a running server does nothing and succeeds.
    if (state.server.Running()) {
        return true;
    }
    // Sessions read gamesEnded and lastMeasureStamp from this object, so one must exist before any
    // viewer connects.
    if (!state.options.shared) {
        state.options.shared = std::make_shared<SharedSessionState>();
    }
    const StreamingOptions& options = state.options;
    if (!options.frameLogPath.empty() && !state.frameLog.Open(options.frameLogPath)) {
        LOG_ERROR(logger, "Cannot write the frame log '%s'.", options.frameLogPath.c_str());
        return false;
    }
    // For example, 8193 pixels wide or 241 fps is refused before any port is bound.
    if (options.width < 16 || options.height < 16 || options.width > 8192 ||
        options.height > 8192 || options.fps < 1 || options.fps > 240) {
        LOG_ERROR(logger, "Render server: unusable picture %ux%u at %d frames a second.",
                  unsigned(options.width), unsigned(options.height), options.fps);
        return false;
    }
    // The clip is encoded before the ports are bound, so no viewer waits for it.
    if (options.clipSeconds > 0 && !EncodeClip(options, state.clip)) {
        return false;
    }
    std::string error;
    // The encoder is made per viewer; one made now refuses bad settings at
    // the start rather than at the first viewer.
    if (!CreateVideoFrameEncoder(options, &error)) {
        LOG_ERROR(logger, "Render server: %s.", error.c_str());
        return false;
    }
    // Likewise the picture source: a display that cannot be captured stops
    // the host at its start.
    if (!CreateFrameSource(options, &error)) {
        LOG_ERROR(logger, "Render server: %s.", error.c_str());
        return false;
    }
    if (!state.BindPorts(error)) {
        LOG_ERROR(logger, "Render server: %s.", error.c_str());
        return false;
    }
    // Each accepted connection runs State::Serve. The lambdas hold the state by reference, which
    // stays valid because the destructor stops the server first.
    state.server.Run("RenderServer", "RenderClient",
                     [&state](TcpConnection& connection) { state.Serve(connection); });
    // Started only after BindPorts succeeded, so udpSocket is open for the whole loop.
    state.udpThread = std::thread([&state] {
        hexar::SetThreadName("RenderUdpEcho");
        state.EchoDatagrams();
        hexar::log::ReleaseThreadData();
    });
    LOG_INFO(logger, "Render server listening on %s port %u (TCP and UDP), %s %ux%u at %d fps.",
             options.bindAddress.c_str(), unsigned(Port()),
             options.video == VideoFormat::H264 ? "H.264" : "JPEG", unsigned(options.width),
             unsigned(options.height), options.fps);
    return true;
}

void RenderServer::Stop() {
    State& state = *state_;
    // Stopping the server sets the flag EchoDatagrams polls; the thread is joined before its
    // socket closes, so the socket never closes under it.
    state.server.Stop();
    if (state.udpThread.joinable()) {
        state.udpThread.join();
    }
    state.CloseUdp();
}

uint16_t RenderServer::Port() const {
    return state_->server.Port();
}

std::string RenderServer::IssueToken() {
    return state_->tokens.Issue();
}

RenderServerStatistics RenderServer::Statistics() const {
    // Each counter is read on its own, so while sessions run the figures may come from slightly
    // different moments; main reads them after Stop.
    const Counters& counters = state_->counters;
    RenderServerStatistics statistics;
    statistics.sessions = counters.sessions;
    statistics.rejected = counters.rejected;
    statistics.framesSent = counters.framesSent;
    statistics.frameAcks = counters.frameAcks;
    statistics.stats = counters.stats;
    statistics.pingStats = counters.pingStats;
    statistics.udpEchoes = counters.udpEchoes;
    statistics.lastRoundTrip = counters.lastRoundTrip;
    statistics.lastBandwidth = counters.lastBandwidth;
    statistics.qosEnabled = counters.qosEnabled;
    statistics.skippedFrames = counters.skippedFrames;
    return statistics;
}

}  // namespace qorvan::host
