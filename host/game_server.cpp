// The game server: checks the client's authentication, answers keep-alives,
// streams the soundtrack (or a recorded PulseAudio source) as one Ogg Vorbis
// stream, sends the cursor and the
// application state, writes every input record it receives to the input log
// (and with --inject plays it into the captured X display), and ends the game
// on Quit or after the configured duration.

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json.h"
#include "foundation/logging.h"
#include "foundation/text_format.h"
#include "foundation/thread_name.h"
#include "input/input_records.h"
#include "line_log.h"
#include "pulse_sound_capture.h"
#include "server_connection.h"
#include "protocol/simple_auth.h"
#include "protocol/wire_messages.h"
#include "soundtrack.h"
#include "streaming_servers.h"
#include "x11_input_injector.h"

namespace qorvan::host {
namespace {

hexar::log::Logger logger("Host.GameServer");

using Clock = std::chrono::steady_clock;

constexpr uint32_t kMaxClientPayload = 65536;
constexpr float kVorbisQuality = 0.3f;
// No Ogg page holds more than 40 ms of audio, so none waits longer than that
// for its page to be sent.
constexpr int kMaxPageSamples = Soundtrack::kSampleRate * 40 / 1000;
// The soundtrack is made and encoded in 10 ms steps, kept this far ahead of
// real time so the client can fill its playback queue from the start.
constexpr int kChunkSamples = Soundtrack::kSampleRate / 100;
constexpr double kAudioLeadSeconds = 0.1;
constexpr int kLingerMs = 1000;
constexpr int32_t kNoClip = 0x7FFFFFFF;
constexpr uint8_t kApplicationStateRunning = 1;

// The payload length a client message of `type` must have; nullopt for a
// length that varies (StreamAuth) or a type the server does not know.
std::optional<uint32_t> FixedPayloadLength(uint8_t type) {
    switch (type) {
        case hexar::GameClient_KeepAlive:
        case hexar::GameClient_Quit:
            return 0;
        case hexar::GameClient_Measure:
            return 4;
        case hexar::GameClient_InputEvent:
            return uint32_t(hexar::kInputEventWireSize);
        case hexar::GameClient_RawInputEvent:
            return uint32_t(hexar::kRawInputEventSize);
        case hexar::GameClient_Activate:
            return uint32_t(hexar::kActivatePayloadSize);
        case hexar::GameClient_SimpleAuth:
            return uint32_t(hexar::GameSimpleAuth::kSize);
        default:
            return std::nullopt;
    }
}

// Why a header breaks the framing, or null when it is acceptable.
const char* HeaderProblem(const hexar::ClientStreamingHeader& header) {
    if (header.length > kMaxClientPayload) {
        return "payload too long";
    }
    const uint8_t type = uint8_t(header.type & 0xFF);
    if (type == hexar::GameClient_StreamAuth) {
        return header.length == 0 || header.length > hexar::kMaxStreamTokenLength + 1
                   ? "bad token length"
                   : nullptr;
    }
    if (const auto fixed = FixedPayloadLength(type); fixed && *fixed != header.length) {
        return "wrong payload length for its type";
    }
    return nullptr;
}

// --- faults on purpose ------------------------------------------------------

// Bytes that are no Ogg data (a deterministic noise).
std::vector<uint8_t> Noise(size_t size) {
    std::vector<uint8_t> noise(size);
    uint32_t state = 0x9E3779B9;
    for (uint8_t& byte : noise) {
        state = state * 1664525u + 1013904223u;
        byte = uint8_t(state >> 24);
    }
    return noise;
}

// Scrambles the body of an Ogg page (its header stays intact); with
// `fixChecksum` the page's checksum is made to match again, so the page
// passes the receiver's check and its packets are garbage.
void ScramblePage(OggPage& page, bool fixChecksum) {
    constexpr size_t kFixedHeader = 27;
    if (page.bytes.size() <= kFixedHeader) {
        return;
    }
    const size_t headerLength = kFixedHeader + page.bytes[kFixedHeader - 1];
    if (page.bytes.size() <= headerLength) {
        return;
    }
    const std::vector<uint8_t> noise = Noise(page.bytes.size() - headerLength);
    for (size_t i = headerLength; i < page.bytes.size(); ++i) {
        page.bytes[i] ^= noise[i - headerLength] | 1;
    }
    if (fixChecksum) {
        ogg_page view{};
        view.header = page.bytes.data();
        view.header_len = long(headerLength);
        view.body = page.bytes.data() + headerLength;
        view.body_len = long(page.bytes.size() - headerLength);
        ogg_page_checksum_set(&view);
    }
}

// The largest length a game message header holds (24 bits).
constexpr uint32_t kLargestGameMessage = 0xFFFFFF;
constexpr size_t kHugeMessageNoiseBytes = 1 << 20;

// --- the input log ------------------------------------------------------------

// Nearest integer, as the game reads positions; out-of-range and non-finite
// values are pinned rather than left to undefined conversions.
int32_t NearestInt(float value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    const double rounded = std::nearbyint(double(value));
    return int32_t(std::clamp<double>(rounded, std::numeric_limits<int32_t>::min(),
                                      std::numeric_limits<int32_t>::max()));
}

int32_t TruncatedInt(float value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    return int32_t(std::clamp<double>(std::trunc(double(value)),
                                      std::numeric_limits<int32_t>::min(),
                                      std::numeric_limits<int32_t>::max()));
}

void Put(hexar::json::Complex& object, const char* key, int64_t value) {
    // The log's JSON integers are 32-bit; unsigned fields above that keep
    // their bits (the "bytes" member has them exactly).
    object.Set(key, new hexar::json::Integer(int32_t(uint32_t(value))));
}

void PutText(hexar::json::Complex& object, const char* key, std::string text) {
    object.Set(key, new hexar::json::String(std::move(text)));
}

std::string HexText(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::string InputEventLine(const hexar::InputEvent& event, std::span<const uint8_t> bytes) {
    hexar::json::Complex object;
    PutText(object, "type", "InputEvent");
    Put(object, "kind", event.kind);
    switch (event.kind) {
        case hexar::InputEvent_MouseDown:
        case hexar::InputEvent_MouseUp:
            Put(object, "button", uint16_t(event.mouseButton.button));
            Put(object, "x", NearestInt(event.mouseButton.x));
            Put(object, "y", NearestInt(event.mouseButton.y));
            break;
        case hexar::InputEvent_MouseMove:
            Put(object, "x", NearestInt(event.mouseMove.x));
            Put(object, "y", NearestInt(event.mouseMove.y));
            break;
        case hexar::InputEvent_MouseWheel:
            Put(object, "horizontal", NearestInt(event.mouseWheel.horizontal));
            Put(object, "vertical", NearestInt(event.mouseWheel.vertical));
            break;
        case hexar::InputEvent_KeyDown:
        case hexar::InputEvent_KeyUp:
            Put(object, "keyCode", event.key.keyCode);
            break;
        case hexar::InputEvent_Gamepad:
            Put(object, "gamepadId", event.gamepad.GamepadID);
            Put(object, "buttons", event.gamepad.buttons);
            Put(object, "leftTrigger", event.gamepad.leftTrigger);
            Put(object, "rightTrigger", event.gamepad.rightTrigger);
            Put(object, "thumbLX", event.gamepad.thumbLX);
            Put(object, "thumbLY", event.gamepad.thumbLY);
            Put(object, "thumbRX", event.gamepad.thumbRX);
            Put(object, "thumbRY", event.gamepad.thumbRY);
            break;
        case hexar::InputEvent_MouseDelta:
            Put(object, "dx", TruncatedInt(event.mouseDelta.dx));
            Put(object, "dy", TruncatedInt(event.mouseDelta.dy));
            break;
        default:
            break;
    }
    PutText(object, "bytes", HexText(bytes));
    return object.ToString(true, 0);
}

std::string RawInputEventLine(const hexar::RawInputEvent& event, std::span<const uint8_t> bytes) {
    hexar::json::Complex object;
    PutText(object, "type", "RawInputEvent");
    Put(object, "rawType", event.rawType);
    Put(object, "rawSize", event.rawSize);
    Put(object, "rawWParam", event.rawWParam);
    Put(object, "mappedKey", event.mappedKey);
    if (event.rawType == hexar::rawinput::kTypeKeyboard) {
        Put(object, "makeCode", event.keyboard.makeCode);
        Put(object, "flags", event.keyboard.flags);
        Put(object, "vKey", event.keyboard.vKey);
        Put(object, "message", event.keyboard.message);
        object.Set("pressed", new hexar::json::Boolean(
                                  (event.keyboard.flags & hexar::rawinput::kKeyBreak) == 0));
    } else if (event.rawType == hexar::rawinput::kTypeMouse) {
        Put(object, "flags", event.mouse.flags);
        Put(object, "buttonFlags", event.mouse.buttonFlags);
        Put(object, "buttonData", int16_t(event.mouse.buttonData));
        Put(object, "rawButtons", event.mouse.rawButtons);
        Put(object, "lastX", event.mouse.lastX);
        Put(object, "lastY", event.mouse.lastY);
    }
    PutText(object, "bytes", HexText(bytes));
    return object.ToString(true, 0);
}

// One JSON object a line; each line is flushed so a reader sees it at once.
struct Counters {
    std::atomic<uint64_t> sessions{0};
    std::atomic<uint64_t> rejected{0};
    std::atomic<uint64_t> inputRecords{0};
    std::atomic<uint64_t> audioPages{0};
    std::atomic<uint64_t> measureStamps{0};
};

// --- one client -----------------------------------------------------------------

class GameSession {
public:
    GameSession(const StreamingOptions& options, TcpConnection& connection, LineLog& inputLog,
                LineLog& inputTimes, Counters& counters, X11InputInjector* injector)
        : options_(options),
          connection_(connection),
          inputLog_(inputLog),
          inputTimes_(inputTimes),
          counters_(counters),
          injector_(injector) {
        // The client numbers its records from 1 on each game connection.
        options_.shared->inputState = GameInputState{}.Pack();
    }

    // Reads the client's messages until it leaves, quits or the game ends.
    void Serve(int idleTimeoutMs);

private:
    bool Handle(const hexar::ClientStreamingHeader& header, int idleTimeoutMs);
    void Stream();
    bool SendStartMessages();
    bool SendPages(std::vector<OggPage> pages);
    void EndGame(const char* reason);
    // The configured streaming fault, a second into the session; false when
    // the stream is to go no further.
    bool CommitFault();
    // Numbers an InputEvent record (readable or not: the client counted it)
    // for the scene and the --input-times log.
    void CountInputRecord(const std::optional<hexar::InputEvent>& event, double receivedAt);

    const StreamingOptions& options_;
    TcpConnection& connection_;
    LineLog& inputLog_;
    LineLog& inputTimes_;
    GameInputState input_;  // the reading thread's
    Counters& counters_;
    X11InputInjector* injector_;  // null: input is only logged
    std::atomic<bool> quitRequested_{false};
    // Set once game-stall has struck: nothing more is sent.
    std::atomic<bool> stalled_{false};
    // Audio pages still to be scrambled (audio-corrupt-page); the streaming thread's.
    int pagesToScramble_ = 0;
};

void GameSession::Serve(int idleTimeoutMs) {
    std::thread streamer([this] {
        hexar::SetThreadName("GameAudio");
        Stream();
        hexar::log::ReleaseThreadData();
    });
    for (;;) {
        std::array<uint8_t, hexar::ClientStreamingHeader::kSize> bytes;
        const ReadResult result = connection_.ReadExact(bytes.data(), bytes.size(), idleTimeoutMs);
        if (result != ReadResult::Ok) {
            if (result != ReadResult::Stopped) {
                LOG_INFO(logger, "Game client %s: %s.", connection_.PeerText().c_str(),
                         ReadResultText(result));
            }
            break;
        }
        const auto header = hexar::ClientStreamingHeader::Decode(bytes.data());
        if (const char* problem = HeaderProblem(header)) {
            LOG_WARN(logger, "Dropping game client %s: %s (type %u, length %u).",
                     connection_.PeerText().c_str(), problem, header.type & 0xFF, header.length);
            break;
        }
        if (!Handle(header, idleTimeoutMs)) {
            break;
        }
    }
    // After a Quit the streamer ends the game; otherwise it just stops.
    if (!quitRequested_) {
        connection_.End();
    }
    streamer.join();
    if (injector_ != nullptr) {
        injector_->ReleaseAll();
    }
}

void GameSession::CountInputRecord(const std::optional<hexar::InputEvent>& event,
                                   double receivedAt) {
    ++input_.records;
    const bool keyDown = event && event->kind == hexar::InputEvent_KeyDown;
    if (keyDown) {
        input_.keyMarker = !input_.keyMarker;
    }
    options_.shared->inputState = input_.Pack();
    const bool keyKind = event && (keyDown || event->kind == hexar::InputEvent_KeyUp);
    inputTimes_.Write(
        event ? hexar::FormatString(
                    "%llu %.6f %u %u", static_cast<unsigned long long>(input_.records), receivedAt,
                    unsigned(event->kind), keyKind ? unsigned(event->key.keyCode) : 0u)
              : hexar::FormatString("%llu %.6f - -",
                                    static_cast<unsigned long long>(input_.records), receivedAt));
}

bool GameSession::Handle(const hexar::ClientStreamingHeader& header, int idleTimeoutMs) {
    const uint8_t type = uint8_t(header.type & 0xFF);
    std::vector<uint8_t> payload(header.length);
    if (const ReadResult result =
            connection_.ReadExact(payload.data(), payload.size(), idleTimeoutMs);
        result != ReadResult::Ok) {
        LOG_INFO(logger, "Game client %s: payload %s.", connection_.PeerText().c_str(),
                 ReadResultText(result));
        return false;
    }
    const double receivedAt = hexar::CounterSeconds();
    switch (type) {
        case hexar::GameClient_KeepAlive:
            if (stalled_) {
                return true;
            }
            return SendGameMessage(connection_, hexar::GameServer_KeepAliveReply, {});
        case hexar::GameClient_Measure:
            options_.shared->lastMeasureStamp = hexar::GetU32(payload.data());
            ++counters_.measureStamps;
            return true;
        case hexar::GameClient_InputEvent: {
            const std::optional<hexar::InputEvent> event = hexar::InputEventFromWireBytes(payload);
            CountInputRecord(event, receivedAt);
            if (event) {
                ++counters_.inputRecords;
                inputLog_.Write(InputEventLine(*event, payload));
                // Raw records repeat the same keys and moves; the input
                // events alone are played.
                if (injector_ != nullptr) {
                    injector_->Play(*event);
                }
            }
            return true;
        }
        case hexar::GameClient_RawInputEvent:
            if (const auto event = hexar::RawInputEventFromBytes(payload)) {
                ++counters_.inputRecords;
                inputLog_.Write(RawInputEventLine(*event, payload));
            }
            return true;
        case hexar::GameClient_Activate:
            LOG_INFO(logger, "Game client %s %s.", connection_.PeerText().c_str(),
                     payload[0] != 0 ? "became active" : "lost activation");
            // A window that lost the focus sends no more key releases.
            if (payload[0] == 0 && injector_ != nullptr) {
                injector_->ReleaseAll();
            }
            return true;
        case hexar::GameClient_Quit:
            LOG_INFO(logger, "Game client %s asked to quit.", connection_.PeerText().c_str());
            quitRequested_ = true;
            return false;
        case hexar::GameClient_StreamAuth:
        case hexar::GameClient_SimpleAuth:
            LOG_WARN(logger, "Game client %s authenticated again; ignored.",
                     connection_.PeerText().c_str());
            return true;
        default:
            LOG_WARN(logger, "Game client %s sent unknown message type %u (%u bytes); skipped.",
                     connection_.PeerText().c_str(), unsigned(type), header.length);
            return true;
    }
}

bool GameSession::SendStartMessages() {
    uint8_t position[hexar::kGameCursorPositionSize];
    hexar::PutU32(position, options_.width / 2);
    hexar::PutU32(position + 4, options_.height / 2);
    uint8_t clip[hexar::kGameCursorClipSize];
    for (int i = 0; i < 4; ++i) {
        hexar::PutU32(clip + 4 * i, uint32_t(kNoClip));
    }
    const uint8_t visible = 1;
    const uint8_t running = kApplicationStateRunning;
    return SendGameMessage(connection_, hexar::GameServer_CursorVisible, {&visible, 1}) &&
           SendGameMessage(connection_, hexar::GameServer_CursorPosition, position) &&
           SendGameMessage(connection_, hexar::GameServer_CursorClip, clip) &&
           SendGameMessage(connection_, hexar::GameServer_ApplicationState, {&running, 1});
}

bool GameSession::SendPages(std::vector<OggPage> pages) {
    for (OggPage& page : pages) {
        if (pagesToScramble_ > 0) {
            // The first fails its checksum; the second passes it with garbage inside.
            ScramblePage(page, /*fixChecksum=*/pagesToScramble_ == 1);
            --pagesToScramble_;
        }
        if (!SendGameMessage(connection_, hexar::GameServer_Audio, page.bytes)) {
            return false;
        }
        ++counters_.audioPages;
    }
    return true;
}

bool GameSession::CommitFault() {
    const HostFaults& faults = options_.faults;
    if (faults.Has(HostFault::GameStall)) {
        LOG_WARN(logger,
                 "Game client %s: sending nothing more (the connection stays open), as "
                 "configured.",
                 connection_.PeerText().c_str());
        stalled_ = true;
        return false;
    }
    if (faults.Has(HostFault::GameHugeLength)) {
        LOG_WARN(logger,
                 "Game client %s: announcing %u bytes of audio, sending %zu bytes of "
                 "noise and closing, as configured.",
                 connection_.PeerText().c_str(), kLargestGameMessage, kHugeMessageNoiseBytes);
        hexar::GameMessageHeader header;
        header.type = hexar::GameServer_Audio;
        header.length = kLargestGameMessage;
        const auto bytes = header.Encode();
        static const std::vector<uint8_t> noise = Noise(kHugeMessageNoiseBytes);
        connection_.Send({bytes, noise});
        connection_.End();
        return false;
    }
    if (faults.Has(HostFault::AudioCorruptPage)) {
        LOG_WARN(logger, "Game client %s: scrambling the next two audio pages, as configured.",
                 connection_.PeerText().c_str());
        pagesToScramble_ = 2;
    }
    return true;
}

void GameSession::Stream() {
    OggVorbisEncoder encoder;
    const int serial = int(hexar::CounterTicks() & 0x7FFFFFFF);
    if (!encoder.Open(Soundtrack::kSampleRate, Soundtrack::kChannels, kVorbisQuality, serial,
                      kMaxPageSamples)) {
        LOG_ERROR(logger, "The Vorbis encoder refused its settings.");
        connection_.End();
        return;
    }
    // --audio pulse: the sound is recorded live instead of made.
    std::unique_ptr<PulseSoundCapture> recorder;
    std::string error;
    if (options_.sound == SoundSource::Pulse) {
        recorder = PulseSoundCapture::Open(options_.pulseSource, kChunkSamples, &error);
        if (!recorder) {
            LOG_ERROR(logger, "No sound for game client %s: %s", connection_.PeerText().c_str(),
                      error.c_str());
            connection_.End();
            return;
        }
    }
    if (!SendStartMessages() || !SendPages(encoder.HeaderPages())) {
        return;
    }
    std::vector<float> left(kChunkSamples), right(kChunkSamples);
    const float* channels[] = {left.data(), right.data()};
    const auto start = Clock::now();
    int64_t sample = 0;
    bool durationOver = false;
    bool faultPending = !options_.faults.Empty();
    while (!connection_.Ended() && !quitRequested_) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (faultPending && elapsed >= kFaultAfterSeconds) {
            faultPending = false;
            if (!CommitFault()) {
                // Stalled or broken off: the reading side goes on until the
                // client leaves.
                return;
            }
        }
        if (options_.durationSeconds > 0 && elapsed >= options_.durationSeconds) {
            durationOver = true;
            break;
        }
        if (recorder) {
            // The source keeps time: each read waits for its 10 ms.
            if (!recorder->Read(left.data(), right.data(), kChunkSamples, &error)) {
                LOG_ERROR(logger, "Game client %s: %s", connection_.PeerText().c_str(),
                          error.c_str());
                connection_.End();
                return;
            }
            if (!SendPages(encoder.Encode(channels, kChunkSamples))) {
                return;
            }
            continue;
        }
        const auto due = int64_t((elapsed + kAudioLeadSeconds) * Soundtrack::kSampleRate);
        while (sample + kChunkSamples <= due) {
            Soundtrack::Render(sample, kChunkSamples, left.data(), right.data());
            if (!SendPages(encoder.Encode(channels, kChunkSamples))) {
                return;
            }
            sample += kChunkSamples;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (connection_.Ended()) {
        return;
    }
    // The stream ends properly before the game says it is quitting.
    SendPages(encoder.Finish());
    EndGame(durationOver ? "its duration is over" : "the client quit");
}

void GameSession::EndGame(const char* reason) {
    LOG_INFO(logger, "Ending the game of %s: %s.", connection_.PeerText().c_str(), reason);
    const uint8_t quitting = hexar::kApplicationStateQuitting;
    SendGameMessage(connection_, hexar::GameServer_ApplicationState, {&quitting, 1});
    ++options_.shared->gamesEnded;
    connection_.End();
}

}  // namespace

// --- the server -------------------------------------------------------------------

struct GameServer::State {
    explicit State(const StreamingOptions& options) : options(options) {}

    void Serve(TcpConnection& connection);
    bool Authenticate(TcpConnection& connection, int timeoutMs);

    StreamingOptions options;
    ConnectionServer server;
    TokenBook tokens;
    ActiveSession active;
    LineLog inputLog;
    LineLog inputTimes;  // --input-times
    Counters counters;
    std::unique_ptr<X11InputInjector> injector;  // --inject
};

bool GameServer::State::Authenticate(TcpConnection& connection, int timeoutMs) {
    std::array<uint8_t, hexar::ClientStreamingHeader::kSize> bytes;
    hexar::ClientStreamingHeader header;
    // The client's keep-alives go out on its socket's tick, also while it is
    // still connecting, so one may come ahead of the authentication.
    do {
        if (connection.ReadExact(bytes.data(), bytes.size(), timeoutMs) != ReadResult::Ok) {
            LOG_WARN(logger, "Game client %s sent no authentication.",
                     connection.PeerText().c_str());
            return false;
        }
        header = hexar::ClientStreamingHeader::Decode(bytes.data());
    } while (header.type == hexar::GameClient_KeepAlive && header.length == 0);
    const uint8_t type = uint8_t(header.type & 0xFF);
    if ((type != hexar::GameClient_StreamAuth && type != hexar::GameClient_SimpleAuth) ||
        HeaderProblem(header) != nullptr) {
        LOG_WARN(logger,
                 "Game client %s did not start with an authentication (type %u, length %u).",
                 connection.PeerText().c_str(), unsigned(type), header.length);
        return false;
    }
    std::vector<uint8_t> payload(header.length);
    if (connection.ReadExact(payload.data(), payload.size(), timeoutMs) != ReadResult::Ok) {
        LOG_WARN(logger, "Game client %s sent an incomplete authentication.",
                 connection.PeerText().c_str());
        return false;
    }
    const bool valid = type == hexar::GameClient_StreamAuth
                           ? tokens.Redeem(TokenFromStreamAuth(payload))
                           : CheckSimpleAuth(payload, options.user, options.clientKey,
                                             hexar::auth_labels::kGameConnection);
    if (!valid) {
        LOG_WARN(logger, "Game client %s failed its %s.", connection.PeerText().c_str(),
                 type == hexar::GameClient_StreamAuth ? "token check" : "key check");
    }
    return valid;
}

void GameServer::State::Serve(TcpConnection& connection) {
    const ClientTimeouts timeouts = TimeoutsFor(options.timeoutSeconds);
    connection.SetSendTimeout(timeouts.sendMs);
    if (!Authenticate(connection, timeouts.authenticationMs)) {
        ++counters.rejected;
        return;
    }
    LOG_INFO(logger, "Game client %s authenticated.", connection.PeerText().c_str());
    ++counters.sessions;
    active.Replace(connection);
    GameSession session(options, connection, inputLog, inputTimes, counters, injector.get());
    session.Serve(timeouts.idleMs);
    active.Release(connection);
    connection.CloseGracefully(kLingerMs);
    LOG_INFO(logger, "Game client %s: session over.", connection.PeerText().c_str());
}

GameServer::GameServer(const StreamingOptions& options)
    : state_(std::make_unique<State>(options)) {}

GameServer::~GameServer() {
    Stop();
}

bool GameServer::Start() {
    if (state_->server.Running()) {
        return true;
    }
    if (!state_->options.shared) {
        state_->options.shared = std::make_shared<SharedSessionState>();
    }
    if (!state_->options.inputLogPath.empty() &&
        !state_->inputLog.Open(state_->options.inputLogPath)) {
        LOG_ERROR(logger, "Cannot write the input log '%s'.", state_->options.inputLogPath.c_str());
        return false;
    }
    if (!state_->options.inputTimesPath.empty() &&
        !state_->inputTimes.Open(state_->options.inputTimesPath)) {
        LOG_ERROR(logger, "Cannot write the input times '%s'.",
                  state_->options.inputTimesPath.c_str());
        state_->inputLog.Close();
        return false;
    }
    std::string error;
    if (state_->options.injectInput && !state_->injector) {
        state_->injector =
            X11InputInjector::Open(state_->options.x11Display, state_->options.x11Window,
                                   state_->options.width, state_->options.height, &error);
        if (!state_->injector) {
            LOG_ERROR(logger, "Game server: %s.", error.c_str());
            state_->inputLog.Close();
            state_->inputTimes.Close();
            return false;
        }
    }
    // A sound source that cannot be recorded stops the host at its start,
    // not at the first client.
    if (state_->options.sound == SoundSource::Pulse &&
        !PulseSoundCapture::Open(state_->options.pulseSource, kChunkSamples, &error)) {
        LOG_ERROR(logger, "Game server: %s.", error.c_str());
        state_->inputLog.Close();
        state_->inputTimes.Close();
        return false;
    }
    if (!state_->server.Listen(state_->options.bindAddress, state_->options.gamePort, error)) {
        LOG_ERROR(logger, "Game server: %s.", error.c_str());
        state_->inputLog.Close();
        state_->inputTimes.Close();
        return false;
    }
    state_->server.Run(
        "GameServer", "GameClient",
        [state = state_.get()](TcpConnection& connection) { state->Serve(connection); });
    LOG_INFO(logger, "Game server listening on %s port %u.", state_->options.bindAddress.c_str(),
             unsigned(Port()));
    return true;
}

void GameServer::Stop() {
    state_->server.Stop();
    state_->inputLog.Close();
    state_->inputTimes.Close();
}

uint16_t GameServer::Port() const {
    return state_->server.Port();
}

std::string GameServer::IssueToken() {
    return state_->tokens.Issue();
}

GameServerStatistics GameServer::Statistics() const {
    const Counters& counters = state_->counters;
    GameServerStatistics statistics;
    statistics.sessions = counters.sessions;
    statistics.rejected = counters.rejected;
    statistics.inputRecords = counters.inputRecords;
    statistics.audioPages = counters.audioPages;
    statistics.measureStamps = counters.measureStamps;
    return statistics;
}

}  // namespace qorvan::host
