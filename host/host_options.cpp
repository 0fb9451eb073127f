/*
 * Turns the host's command-line arguments into HostOptions, or into a text to print with an exit
 * or error status. ParseHostOptions walks the arguments, looks each name up first in the table of
 * flags and then in the table of options that take a value, and runs the matching handler. That
 * handler checks the value and writes it into one shared ParseState. Any handler or check throws
 * OptionError, which only ParseHostOptions catches, turning it into one error message. After the
 * last argument, Finish derives the ports from the base and checks options that depend on one
 * another, so it has to run after every handler. HostUsageText builds the --help text, splicing in
 * the list from the fault name table.
 */
#include "host/host_options.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "foundation/text_format.h"
#include "foundation/version.h"
#include "host/y4m_reader.h"
#include "protocol/client_key.h"
#include "protocol/simple_auth.h"

namespace qorvan::host {
namespace {

// The launcher link sits at base + 3, so the highest base is the one that keeps that port within
// 16 bits: 65532 + 3 = 65535.
constexpr int kMaxPortBase = 65535 - 3;
// Bounds for ReadSize; a size must also be even in both sides, so 16x16 and 4096x2304 are the
// smallest and largest accepted.
constexpr int kMinSide = 16;
constexpr int kMaxWidth = 4096;
constexpr int kMaxHeight = 2304;
// Inclusive upper bounds passed to IntegerIn by the H.264 option handlers.
constexpr int kMaxBitrateKbps = 1'000'000;
constexpr int kMaxKeyframeInterval = 100'000;
constexpr int kMaxEncoderThreads = 16;
// x264's constant-quality scale (CRF) for 8-bit video; below 1 x264 codes
// losslessly, with tools the stream's fixed parameters do not have.
constexpr double kMinConstantQuality = 1;
// The top of x264's 8-bit CRF scale; --crf accepts fractional values anywhere from
// kMinConstantQuality to this.
constexpr double kMaxConstantQuality = 51;

// Thrown by the option handlers; caught in ParseHostOptions only.
struct OptionError {
    // Either "option: problem" as built by Fail, or a complete sentence for an unknown option.
    std::string message;
};

// Joins the option name and the problem, so Fail("--fps", "...") yields "--fps: ...". Being
// [[noreturn]], callers need no return after it.
[[noreturn]] void Fail(const std::string& option, const std::string& problem) {
    throw OptionError{option + ": " + problem};
}

// from_chars accepts a leading '-' but no '+' or spaces. The position check rejects trailing text
// such as "12ab", and a value beyond long long reports an error, so it also gives nullopt.
std::optional<long long> ReadInteger(std::string_view text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [position, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || position != end) {
        return std::nullopt;
    }
    return value;
}

// Both bounds are inclusive. The cast to int keeps the value, because every caller passes bounds
// that lie within int.
int IntegerIn(const std::string& option, const std::string& text, long long low, long long high) {
    const std::optional<long long> value = ReadInteger(text);
    if (!value || *value < low || *value > high) {
        Fail(option, hexar::FormatString("'%s' is not a whole number from %lld to %lld",
                                         text.c_str(), low, high));
    }
    return int(*value);
}

// strtod accepts fractions and exponents ("0.25", "1e1"). The end check rejects trailing text,
// isfinite rejects "inf" and "nan", and the empty case is tested first, so the null end pointer is
// never compared.
double SecondsIn(const std::string& option, const std::string& text, double high) {
    char* end = nullptr;
    const double value = text.empty() ? NAN : std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) || value < 0 ||
        value > high) {
        Fail(option, hexar::FormatString("'%s' is not a number of seconds from 0 to %g",
                                         text.c_str(), high));
    }
    return value;
}

// The length is counted in bytes of the string, not in characters. The text is returned as given.
std::string NonEmpty(const std::string& option, const std::string& text, size_t maxLength) {
    if (text.empty() || text.size() > maxLength) {
        Fail(option, hexar::FormatString("must be 1 to %zu characters long", maxLength));
    }
    return text;
}

// "0x..." (up to 32 bits, read as the signed code it encodes) or a decimal
// int32; empty gives no code.
std::optional<int32_t> ErrorCode(const std::string& option, const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // from_chars takes no "0x" prefix, hence the start at text + 2. Parsing into uint32_t makes
    // more than 32 bits an error. The cast then reads the bits as signed, so "0xFFFF8361" gives
    // -31903.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint32_t value = 0;
        const char* end = text.data() + text.size();
        const auto [position, error] = std::from_chars(text.data() + 2, end, value, 16);
        if (error != std::errc() || position != end) {
            Fail(option, "'" + text + "' is not a 32-bit hexadecimal code");
        }
        return int32_t(value);
    }
    // Decimal codes keep their sign, so "-31903" is accepted directly, and anything outside int32
    // is refused.
    const std::optional<long long> value = ReadInteger(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX) {
        Fail(option, "'" + text + "' is not a 32-bit error code");
    }
    return int32_t(*value);
}

// Splits at the first 'x': "1280x720" gives 1280 and 720. "1280x720x2" fails, because "720x2" is
// not an integer, and text with no 'x' fails because both sides stay empty.
void ReadSize(const std::string& option, const std::string& text, StreamingOptions& streaming) {
    const size_t x = text.find('x');
    const std::optional<long long> width =
        x == std::string::npos ? std::nullopt : ReadInteger(std::string_view(text).substr(0, x));
    const std::optional<long long> height =
        x == std::string::npos ? std::nullopt : ReadInteger(std::string_view(text).substr(x + 1));
    if (!width || !height || *width < kMinSide || *width > kMaxWidth || *height < kMinSide ||
        *height > kMaxHeight || *width % 2 != 0 || *height % 2 != 0) {
        Fail(option, hexar::FormatString("'%s' is not WIDTHxHEIGHT with even numbers from "
                                         "%dx%d to %dx%d",
                                         text.c_str(), kMinSide, kMinSide, kMaxWidth, kMaxHeight));
    }
    streaming.width = uint16_t(*width);
    streaming.height = uint16_t(*height);
}

// "x11" or "x11:DISPLAY"; a display given as a bare number (x11:99) means
// that display on this machine (:99).
void ReadPictureSource(const std::string& option, const std::string& text,
                       StreamingOptions& streaming) {
    // Clearing the display lets a later --source fully replace an earlier x11 one; the last
    // --source given wins.
    if (text == "scene") {
        streaming.source = PictureSource::Scene;
        streaming.x11Display.clear();
        return;
    }
    // The size test refuses a bare ".y4m". The clip's own size goes through ReadSize, so it must
    // meet the same even-number bounds as --size. sizeGiven stays false here, which is how Finish
    // tells an explicit --size apart.
    if (text.size() > 4 && text.ends_with(".y4m")) {
        // Read now, so that a clip the host cannot stream stops it at once
        // rather than at the first viewer.
        std::string error;
        const std::unique_ptr<Y4mReader> clip = Y4mReader::Open(text, &error);
        if (!clip) {
            Fail(option, error);
        }
        ReadSize(option, std::to_string(clip->Width()) + "x" + std::to_string(clip->Height()),
                 streaming);
        streaming.source = PictureSource::Clip;
        streaming.clipPath = text;
        streaming.x11Display.clear();
        return;
    }
    // rfind(..., 0) == 0 is a prefix test, so "x11:0" passes while "xx11" does not.
    if (text != "x11" && text.rfind("x11:", 0) != 0) {
        Fail(option, "'" + text + "' is not scene or x11[:DISPLAY], nor a clip FILE.y4m");
    }
    if (text == "x11:") {
        Fail(option, "'x11:' names no display");
    }
    // Skips "x11:" when there is more than "x11", else "x11". So "x11" gives an empty display,
    // "x11:99" gives "99" (then ":99"), and "x11:host:0" stays "host:0" because it is not a bare
    // number.
    std::string display = text.substr(3 + (text.size() > 3 ? 1 : 0));
    if (!display.empty() && ReadInteger(display)) {
        display = ":" + display;
    }
    streaming.source = PictureSource::X11;
    streaming.x11Display = display;
}

// An X window id as xwininfo prints it (0x...) or in decimal.
unsigned long ReadWindowId(const std::string& option, const std::string& text) {
    // xwininfo's form "0x3a00007" is read as hex. A bare "0x" is not taken as hex and fails as
    // decimal, and an empty text fails through begin == end. Zero is refused as well.
    unsigned long value = 0;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    const auto [position, error] = std::from_chars(begin, end, value, hex ? 16 : 10);
    // X resource ids have 29 bits.
    if (begin == end || error != std::errc() || position != end || value == 0 ||
        value > 0x1FFFFFFF) {
        Fail(option, "'" + text + "' is not an X window id (0x... or decimal)");
    }
    return value;
}

void ReadSoundSource(const std::string& option, const std::string& text,
                     StreamingOptions& streaming) {
    // "pulse" leaves the source empty and "pulse:mic" gives "mic"; "pulse:" with nothing after it
    // is refused. Each call replaces what an earlier --audio set.
    if (text == "soundtrack") {
        streaming.sound = SoundSource::Soundtrack;
        streaming.pulseSource.clear();
    } else if (text == "pulse" || (text.rfind("pulse:", 0) == 0 && text.size() > 6)) {
        streaming.sound = SoundSource::Pulse;
        streaming.pulseSource = text.size() > 6 ? text.substr(6) : "";
    } else {
        Fail(option, "'" + text + "' is not soundtrack or pulse[:SOURCE]");
    }
}

// Input from the network played into a desktop is a remote control of that
// desktop: only loopback addresses are safe without the user's say-so.
bool IsLoopbackAddress(const std::string& text) {
    unsigned char v4[4];
    if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
        return v4[0] == 127;
    }
    unsigned char v6[16];
    if (inet_pton(AF_INET6, text.c_str(), v6) == 1) {
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        return std::equal(v6, v6 + 16, loopback) ||
               (std::equal(v6, v6 + 12, mappedPrefix) && v6[12] == 127);
    }
    return false;
}

// Host names such as "localhost" fail both parses and are refused. The 16-byte buffer holds either
// address family.
bool IsNumericAddress(const std::string& text) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// What the parser fills in besides HostOptions.
struct ParseState {
    // Only Finish reads the fields besides options. portBaseGiven decides the launcher's default
    // port, and an unset launcherPort means derive it. authGiven makes the first --auth replace
    // the default list, while errorMethod tags each later --lobby-error.
    HostOptions options;
    bool portBaseGiven = false;
    std::optional<uint16_t> launcherPort;
    bool authGiven = false;
    std::string errorMethod = "StartLobbyGame";
    // The H.264 options given, for the checks that need --video.
    std::vector<std::string> h264Options;
    bool windowGiven = false;
};

using ValueHandler =
    std::function<void(ParseState&, const std::string& option, const std::string& value)>;
using FlagHandler = std::function<void(ParseState&)>;

// Built once on first use and keyed by the exact option name. Each handler gets that name to
// prefix its errors.
const std::map<std::string, ValueHandler>& ValueOptions() {
    static const std::map<std::string, ValueHandler> handlers = {
        {"--port-base",
         [](ParseState& s, const std::string& o, const std::string& v) {
             // IntegerIn has already bounded the value to 1..65532, so the 16-bit cast keeps it.
             s.options.portBase = uint16_t(IntegerIn(o, v, 1, kMaxPortBase));
             s.portBaseGiven = true;
         }},
        {"--launcher-port",
         [](ParseState& s, const std::string& o, const std::string& v) {
             s.launcherPort = uint16_t(IntegerIn(o, v, 1, 65535));
         }},
        {"--bind",
         [](ParseState& s, const std::string& o, const std::string& v) {
             if (!IsNumericAddress(v)) {
                 Fail(o, "'" + v + "' is not a numeric IPv4 or IPv6 address");
             }
             s.options.streaming.bindAddress = v;
         }},
        {"--lobby-token",
         [](ParseState& s, const std::string& o, const std::string& v) {
             s.options.rpc.lobbyToken = NonEmpty(o, v, 1024);
         }},
        {"--auth",
         [](ParseState& s, const std::string& o, const std::string& v) {
             // The first --auth empties the default list, and later ones add to it without
             // duplicates, in the order of kinds within one call. "--auth UNKN --auth any" gives
             // UNKN, DEVL, LVGM.
             static const std::vector<std::string> kinds = {"DEVL", "LVGM", "UNKN"};
             std::vector<std::string>& accepted = s.options.rpc.acceptedAuth;
             if (!s.authGiven) {
                 accepted.clear();
                 s.authGiven = true;
             }
             const bool any = v == "any";
             if (!any && std::find(kinds.begin(), kinds.end(), v) == kinds.end()) {
                 Fail(o, "'" + v + "' is not DEVL, LVGM, UNKN or any");
             }
             for (const std::string& kind : kinds) {
                 if ((any || kind == v) &&
                     std::find(accepted.begin(), accepted.end(), kind) == accepted.end()) {
                     accepted.push_back(kind);
                 }
             }
         }},
        {"--user",
         [](ParseState& s, const std::string& o, const std::string& v) {
             // The same name goes to the streaming servers and the RPC side, so their digests use
             // one user.
             const std::string user = NonEmpty(o, v, hexar::GameSimpleAuth::kMaxUserNameLength);
             s.options.streaming.user = user;
             s.options.rpc.user = user;
         }},
        {"--key",
         [](ParseState& s, const std::string& o, const std::string& v) {
             // The key is capped at hexar::ClientKey::kLength and, like the user, is shared by
             // both sides.
             const std::string key = NonEmpty(o, v, hexar::ClientKey::kLength);
             s.options.streaming.clientKey = key;
             s.options.rpc.clientKey = key;
         }},
        {"--query-timeout",
         [](ParseState& s, const std::string& o, const std::string& v) {
             s.options.rpc.queryTimeoutSeconds = IntegerIn(o, v, 0, 3600);
         }},
        {"--timeout",
         [](ParseState& s, const std::string& o, const std::string& v) {
             s.options.streaming.timeoutSeconds = IntegerIn(o, v, 0, 86400);
         }},
        {"--lobby-error-method",
         [](ParseState& s, const std::string& o, const std::string& v) {
             // Only names in RpcMethodNames pass; this error text lists the five the usage names.
             const std::vector<std::string>& methods = RpcMethodNames();
             if (std::find(methods.begin(), methods.end(), v) == methods.end()) {
                 Fail(o, "'" + v +
                             "' is not StartLobbyGame, StartLauncherGame, StopGame, "
                             "status or settings");
             }
             // Affects only the --lobby-error options that follow it, so their order on the
             // command line matters.
             s.errorMethod = v;
         }},
        {"--lobby-error",
         [](ParseState& s, const std::string& o, const std::string& v) {
             // Splits at the first colon, so the message may contain colons: "0x3010003:a: b"
             // gives code 0x3010003 and message "a: b". ":b" gives no code, and each error is
             // appended in order.
             const size_t colon = v.find(':');
             if (colon == std::string::npos) {
                 Fail(o, "'" + v + "' is not CODE:MESSAGE");
             }
             ConfiguredError error;
             error.method = s.errorMethod;
             error.code = ErrorCode(o, v.substr(0, colon));
             error.message = v.substr(colon + 1);
             s.options.rpc.errors.push_back(std::move(error));
         }},
        {"--size",
         [](ParseState& s, const std::string& o, const std::string& v) {
             // sizeGiven lets Finish refuse --size beside a clip source, in whichever order the
             // two were given.
             ReadSize(o, v, s.options.streaming);
             s.options.sizeGiven = true;
         }},
        {"--source", [](ParseState& s, const std::string& o,
                        const std::string& v) { ReadPictureSource(o, v, s.options.streaming); }},
        {"--window",
         [](ParseState& s, const std::string& o, const std::string& v) {
             // windowGiven is recorded because the source may be named after --window; Finish
             // checks it once all options are read.
             s.options.streaming.x11Window = ReadWindowId(o, v);
             s.windowGiven = true;
         }},
        {"--audio", [](ParseState& s, const std::string& o,
                       const std::string& v) { ReadSoundSource(o, v, s.options.streaming); }},
        {"--fps", [](ParseState& s, const std::string& o,
                     const std::string& v) { s.options.streaming.fps = IntegerIn(o, v, 1, 240); }},
        {"--video",
         [](ParseState& s, const std::string& o, const std::string& v) {
             if (v == "jpeg") {
                 s.options.streaming.video = VideoFormat::Jpeg;
             } else if (v == "h264") {
                 s.options.streaming.video = VideoFormat::H264;
             } else {
                 Fail(o, "'" + v + "' is not h264 or jpeg");
             }
         }},
        {"--bitrate-kbps",
         [](ParseState& s, const std::string& o, const std::string& v) {
             // Each H.264 option records its name so Finish can name the first one given when
             // --video is not h264.
             s.options.streaming.bitrateKbps = IntegerIn(o, v, 1, kMaxBitrateKbps);
             s.h264Options.push_back(o);
         }},
        {"--crf",
         [](ParseState& s, const std::string& o, const std::string& v) {
             // Parsed like SecondsIn, but within the CRF range and stored as float. Finish refuses
             // it together with --bitrate-kbps.
             char* end = nullptr;
             const double value = v.empty() ? NAN : std::strtod(v.c_str(), &end);
             if (v.empty() || end != v.c_str() + v.size() || !std::isfinite(value) ||
                 value < kMinConstantQuality || value > kMaxConstantQuality) {
                 Fail(o, hexar::FormatString("'%s' is not a number from %g to %g", v.c_str(),
                                             kMinConstantQuality, kMaxConstantQuality));
             }
             s.options.streaming.constantQuality = float(value);
             s.h264Options.push_back(o);
         }},
        {"--keyint",
         [](ParseState& s, const std::string& o, const std::string& v) {
             s.options.streaming.keyframeInterval = IntegerIn(o, v, 1, kMaxKeyframeInterval);
             s.h264Options.push_back(o);
         }},
        {"--encoder-threads",
         [](ParseState& s, const std::string& o, const std::string& v) {
             s.options.streaming.encoderThreads = IntegerIn(o, v, 1, kMaxEncoderThreads);
             s.h264Options.push_back(o);
         }},
        {"--duration",
         [](ParseState& s, const std::string& o, const std::string& v) {
             // Fractions are allowed, for example 2.5 seconds.
             s.options.streaming.durationSeconds = SecondsIn(o, v, 86400);
         }},
        {"--fault",
         [](ParseState& s, const std::string& o, const std::string& v) {
             // Each fault is written to both the host-wide set and the streaming set. Setting a
             // bit twice changes nothing, so a repeated name is harmless.
             const std::optional<HostFault> fault = HostFaultFromName(v);
             if (!fault) {
                 Fail(o, "'" + v + "' is not a fault; --help lists them");
             }
             s.options.faults.Add(*fault);
             s.options.streaming.faults.Add(*fault);
         }},
        {"--input-log",
         [](ParseState& s, const std::string& o, const std::string& v) {
             s.options.streaming.inputLogPath = NonEmpty(o, v, 4096);
         }},
        {"--input-times",
         [](ParseState& s, const std::string& o, const std::string& v) {
             s.options.streaming.inputTimesPath = NonEmpty(o, v, 4096);
         }},
        {"--frame-log",
         [](ParseState& s, const std::string& o, const std::string& v) {
             s.options.streaming.frameLogPath = NonEmpty(o, v, 4096);
         }},
        {"--clip-seconds",
         [](ParseState& s, const std::string& o,
            const std::string& v) { s.options.streaming.clipSeconds = SecondsIn(o, v, 60); }},
        {"--state-dir",
         [](ParseState& s, const std::string& o,
            const std::string& v) { s.options.stateDirectory = NonEmpty(o, v, 4096); }},
        {"--cert", [](ParseState& s, const std::string& o,
                      const std::string& v) { s.options.certificateFile = NonEmpty(o, v, 4096); }},
        {"--cert-key",
         [](ParseState& s, const std::string& o,
            const std::string& v) { s.options.certificateKeyFile = NonEmpty(o, v, 4096); }},
    };
    return handlers;
}

// Options that take no value. ParseHostOptions looks these up before ValueOptions and refuses them
// with '='.
const std::map<std::string, FlagHandler>& FlagOptions() {
    static const std::map<std::string, FlagHandler> handlers = {
        {"--no-lobby", [](ParseState& s) { s.options.lobbyEnabled = false; }},
        {"--no-launcher", [](ParseState& s) { s.options.launcherEnabled = false; }},
        {"--lobby-garbage", [](ParseState& s) { s.options.rpc.garbageAnswers = true; }},
        {"--inject", [](ParseState& s) { s.options.streaming.injectInput = true; }},
        {"--allow-remote-input", [](ParseState& s) { s.options.allowRemoteInput = true; }},
    };
    return handlers;
}

// Ports from the base, and the checks that need more than one option.
void Finish(ParseState& state) {
    // Port layout from one base: with --port-base 30000, the lobby is 30000, game 30001, render
    // 30002 and launcher 30003. Without --port-base, the launcher uses kDefaultLauncherPort, and
    // --launcher-port overrides either choice.
    HostOptions& options = state.options;
    options.lobbyPort = options.portBase;
    options.streaming.gamePort = uint16_t(options.portBase + 1);
    options.streaming.renderPort = uint16_t(options.portBase + 2);
    options.launcherPort = state.launcherPort.value_or(
        state.portBaseGiven ? uint16_t(options.portBase + 3) : kDefaultLauncherPort);
    // A collision is checked only against servers that run: the lobby port only counts while the
    // lobby is enabled, and the check is skipped when the launcher is off.
    if (options.launcherEnabled &&
        (options.launcherPort == options.streaming.gamePort ||
         options.launcherPort == options.streaming.renderPort ||
         (options.lobbyEnabled && options.launcherPort == options.lobbyPort))) {
        Fail("--launcher-port", hexar::FormatString("%u is already the lobby, game or render port",
                                                    unsigned(options.launcherPort)));
    }
    // Exactly one of the two being empty is refused; both empty means a generated certificate.
    if (options.certificateFile.empty() != options.certificateKeyFile.empty()) {
        Fail("--cert", "--cert and --cert-key go together");
    }
    // Readability is tested here, so a missing or unreadable file stops the host before any server
    // starts. The error names whichever option the file came from.
    for (const std::string* file : {&options.certificateFile, &options.certificateKeyFile}) {
        if (!file->empty() && ::access(file->c_str(), R_OK) != 0) {
            Fail(file == &options.certificateFile ? "--cert" : "--cert-key",
                 "cannot read '" + *file + "'");
        }
    }
    if (!options.lobbyEnabled && !options.launcherEnabled) {
        Fail("--no-lobby", "with --no-launcher too, no client could start a game");
    }
    // A fault of a server that does not run would silently not happen.
    const HostFaults& faults = options.faults;
    // The checks below refuse fault pairs that would break the same message or stream, and faults
    // of a server that is switched off.
    if (!options.lobbyEnabled &&
        (faults.Has(HostFault::LobbySlow) || faults.Has(HostFault::LobbyRedirect))) {
        Fail("--fault", "the lobby's faults need the lobby (not --no-lobby)");
    }
    if (!options.launcherEnabled &&
        (faults.Has(HostFault::LauncherTruncated) || faults.Has(HostFault::LauncherHugeLength))) {
        Fail("--fault", "the launcher link's faults need the launcher link (not --no-launcher)");
    }
    if (faults.Has(HostFault::LauncherTruncated) && faults.Has(HostFault::LauncherHugeLength)) {
        Fail("--fault",
             "launcher-truncated and launcher-huge-length break the same answer; "
             "give one");
    }
    if (faults.Has(HostFault::RenderCloseMidFrame) && faults.Has(HostFault::RenderHugeLength)) {
        Fail("--fault",
             "render-close-mid-frame and render-huge-length break the same frame; "
             "give one");
    }
    if (faults.Has(HostFault::GameStall) && faults.Has(HostFault::GameHugeLength)) {
        Fail("--fault", "game-stall and game-huge-length break the same stream; give one");
    }
    // With --keyint 1 every picture is IDR, so there would be no P picture for this fault to
    // damage.
    if (faults.Has(HostFault::RenderCorruptPredicted) &&
        (options.streaming.video != VideoFormat::H264 || options.streaming.keyframeInterval == 1)) {
        Fail("--fault",
             "render-corrupt-predicted damages an H.264 P picture; it needs --video h264 "
             "with --keyint above 1");
    }
    const StreamingOptions& streaming = options.streaming;
    // A clip has already set the stream's size from the file, so an explicit --size would
    // contradict it.
    if (streaming.source == PictureSource::Clip && options.sizeGiven) {
        Fail("--size", "a --source clip streams at its own size; give one of them");
    }
    const bool x11 = streaming.source == PictureSource::X11;
    if (state.windowGiven && !x11) {
        Fail("--window", "applies only with --source x11");
    }
    // clipSeconds above 0 means pre-encoding a loop, which Finish allows only for sources other
    // than x11.
    if (x11 && options.streaming.clipSeconds > 0) {
        Fail("--clip-seconds", "plays the scene; it does not go with --source x11");
    }
    if (streaming.injectInput && !x11) {
        Fail("--inject", "plays input into a captured X display; it needs --source x11");
    }
    if (options.allowRemoteInput && !streaming.injectInput) {
        Fail("--allow-remote-input", "applies only with --inject");
    }
    if (streaming.injectInput && !options.allowRemoteInput &&
        !IsLoopbackAddress(streaming.bindAddress)) {
        Fail("--inject",
             "anyone who reaches " + streaming.bindAddress +
                 " and knows the key could control this display; bind to loopback, or give "
                 "--allow-remote-input if that is what you want");
    }
    // Silently streaming JPEG would hide that these options did nothing.
    if (!state.h264Options.empty() && options.streaming.video != VideoFormat::H264) {
        // front() names the first H.264 option given, in command-line order.
        Fail(state.h264Options.front(), "applies only with --video h264");
    }
    // Both counts being non-zero means both rate controls were given, in any order.
    if (std::count(state.h264Options.begin(), state.h264Options.end(), "--crf") != 0 &&
        std::count(state.h264Options.begin(), state.h264Options.end(), "--bitrate-kbps") != 0) {
        Fail("--crf", "--crf and --bitrate-kbps are two rate controls; give one");
    }
}

}  // namespace

// Arguments are handled left to right. An error stops at the first bad one, so a --help after it
// is never reached. --help and --version return at once, without Finish, leaving the options
// empty.
ParsedCommandLine ParseHostOptions(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    ParseState state;
    try {
        for (size_t i = 0; i < arguments.size(); ++i) {
            const std::string& argument = arguments[i];
            if (argument == "--help" || argument == "-h") {
                parsed.status = ParseStatus::Exit;
                parsed.text = HostUsageText();
                return parsed;
            }
            if (argument == "--version") {
                parsed.status = ParseStatus::Exit;
                parsed.text =
                    "qorvan-host " + hexar::VersionText(hexar::RunningProductVersion()) + "\n";
                return parsed;
            }
            // The name is the text before any '=': "--fps=30" gives "--fps" and "30". A flag
            // written with '=' ("--inject=1") is refused.
            const size_t equals = argument.find('=');
            const std::string name = argument.substr(0, equals);
            if (const auto flag = FlagOptions().find(name); flag != FlagOptions().end()) {
                if (equals != std::string::npos) {
                    Fail(name, "takes no value");
                }
                flag->second(state);
                continue;
            }
            const auto option = ValueOptions().find(name);
            if (option == ValueOptions().end()) {
                // The whole argument is quoted, value included, so "--fsp=30" shows as given.
                throw OptionError{"unknown option '" + argument + "'"};
            }
            std::string value;
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                Fail(name, "needs a value");
            }
            option->second(state, name, value);
        }
        // Finish runs only after every argument, because its checks depend on options that may
        // come in any order.
        Finish(state);
    } catch (const OptionError& error) {
        parsed.status = ParseStatus::Error;
        parsed.text = "qorvan-host: " + error.message + "\nTry 'qorvan-host --help'.\n";
        return parsed;
    }
    // Options are handed over only on success; on error the returned struct carries just the
    // status and message.
    parsed.options = std::move(state.options);
    return parsed;
}

// Only an absolute XDG_STATE_HOME is used; a relative one falls back to HOME. If neither is
// absolute, the result is an empty string.
std::string DefaultStateDirectory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/qorvan-host";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state/qorvan-host";
    }
    return {};
}

namespace {

// Each fault takes two lines: its name indented four spaces, and its summary on the next line
// indented eight.
std::string FaultListText() {
    std::string text;
    for (const HostFaultName& entry : HostFaultNames()) {
        text += "    " + std::string(entry.name) + "\n        " + std::string(entry.summary) + "\n";
    }
    return text;
}

}  // namespace

std::string HostUsageText() {
    // The @FAULTS@ line is a placeholder filled from HostFaultNames, so the help always matches
    // the fault table.
    std::string text = R"(Usage: qorvan-host [OPTION]...
A development and test host for the Qorvan client: an HTTPS JSON-RPC lobby, a
launcher link, a game server and a render server that stream a synthetic scene.
The default user, key and lobby token are a development host's settings: anyone
who knows them can start a game. Keep the host on loopback, or change them.

Ports (all derive from one base, so several hosts can run side by side):
  --port-base N          lobby (HTTPS) on N, game server on N+1, render server on
                         N+2 (TCP and UDP), launcher link on N+3; 1-65532
                         (default 24242, and then the launcher link uses 16666)
  --launcher-port N      the launcher link's port instead
  --bind ADDRESS         numeric IPv4 or IPv6 address to listen on; the start
                         answers name it as the servers' address (default 127.0.0.1)
  --no-lobby             run no HTTPS lobby
  --no-launcher          run no launcher link

Authentication:
  --lobby-token TOKEN    the AuthToken StartLobbyGame must carry (default demo-token)
  --auth KIND            an Auth kind StartLobbyGame may carry: DEVL, LVGM, UNKN or
                         any; repeatable (default any)
  --user NAME            the user of GameSimpleAuth digests on the launcher link
                         and the game and render servers (default demo)
  --key PASSWORD         the client password of those digests, at most 64
                         characters (default demo-password)

Lobby answers:
  --query-timeout S      query_timeout of the settings answer, 0-3600; the client
                         keeps it within 1-300 (default 15)
  --timeout S            TimeoutInSec of the start answers, 0-86400; the client
                         keeps it within 1-300 (default 10)
  --lobby-error-method METHOD
                         the --lobby-error options after this one apply to METHOD:
                         StartLobbyGame (until given), StartLauncherGame, StopGame,
                         status or settings
  --lobby-error CODE:MESSAGE
                         answer the next request of that method with this error
                         instead of the usual answer; repeatable, used in order.
                         CODE is decimal or 0x-hexadecimal; with no CODE
                         (":MESSAGE") the error has no "code". The client maps
                         50397187 (0x3010003, already logged in), 50397189
                         (0x3010005, too many users), 0x3040001, 0x3050001,
                         0x3050002 and -31903 (game start failed); any other
                         code shows the message as the lobby's error
  --lobby-garbage        the lobby and the launcher link answer every request
                         with a text that is not JSON

Stream:
  --size WxH             picture size, even numbers from 16x16 to 4096x2304
                         (default 1280x720)
  --fps N                frames per second, 1-240 (default 60)
  --duration S           seconds after which the game quits, 0-86400; 0 means it
                         runs until the client quits (default 0)
  --video FORMAT         the render server's pictures: h264 for the client's h264
                         decoder (its default), jpeg for its jpgd and stbi
                         decoders (-d jpgd, direct mode); the client does not
                         say which it wants (default h264)
  --bitrate-kbps K       H.264 bit rate in kbit/s, 1-1000000 (default 8000)
  --crf Q                H.264 at x264's constant quality Q, 1-51, instead of a
                         bit rate
  --keyint N             H.264 pictures from one IDR picture to the next,
                         1-100000; 1 codes every picture alone (default 60).
                         Every new viewer starts with an IDR picture
  --encoder-threads N    x264 threads, 1-16; each one past the first delays the
                         picture by a frame (default 1)
  --input-log FILE       write every input record the game server receives to FILE
  --input-times FILE     write a line per input event record the game server
                         receives to FILE: its number for the client (from 1),
                         when it arrived (CLOCK_MONOTONIC seconds), its kind and
                         key code (0 for other kinds; '-' for both when the
                         record is unreadable)
  --frame-log FILE       write a line per video frame sent to FILE: its number for
                         the viewer (from 1), when it was captured and sent
                         (CLOCK_MONOTONIC seconds), its payload's bytes, the
                         digest of the H.264 encoder's reconstructed picture (16
                         hex digits; '-' for JPEG) and, for the scene, the number
                         of the last input record the picture shows ('-' for
                         other sources)
  --clip-seconds S       encode S seconds of video once at start and play them in
                         a loop, so encoding does not load the machine (0-60;
                         default 0: every picture encoded live)

Your own display and sound (instead of the synthetic scene and soundtrack):
  --source SOURCE        the render server's pictures: scene (default),
                         x11[:DISPLAY], the X display DISPLAY (default $DISPLAY)
                         captured at the stream's rate, or FILE.y4m, a recorded
                         clip (YUV4MPEG2, 8-bit 4:2:0) played in a loop at
                         --fps at its own size. Without --size the stream has
                         the size of the captured screen or window
  --window ID            with x11: capture this window (0x... as xwininfo prints
                         it, or decimal) instead of the whole screen
  --audio SOUND          the game's sound: soundtrack (default) or pulse[:SOURCE],
                         the PulseAudio source SOURCE recorded live (default
                         the monitor of the default sink: what this machine plays)
  --inject               with x11: play the keys, mouse moves, buttons and wheel
                         the client sends into the captured display (XTEST).
                         This is a remote control of that desktop: whoever
                         connects with the user and key controls it. The host
                         refuses --inject unless --bind is a loopback address
  --allow-remote-input   let --inject run on an address other machines reach;
                         give your own --key and --lobby-token, and keep them
                         secret

Faults (to see the client's error paths; repeatable):
  --fault NAME           commit this fault on purpose; the streaming faults strike
                         a second into the session. NAME is one of
@FAULTS@

Certificates:
  --state-dir DIR        where the generated test CA (ca.pem) and the lobby's
                         certificate live (default $XDG_STATE_HOME/qorvan-host,
                         that is ~/.local/state/qorvan-host)
  --cert FILE            the lobby's certificate chain (PEM) instead of a
                         generated one
  --cert-key FILE        its private key (PEM); give both or neither

  -h, --help             show this text and exit
  --version              show the version and exit

Options take their value as the next argument or after '=' (--fps=30).
Stop the host with Ctrl+C (SIGINT) or SIGTERM. Exit codes: 0 after a stop,
1 when a server cannot start, 2 for a wrong option.
)";
    // The placeholder is replaced together with its newline, because each entry of the fault list
    // already ends its own lines.
    hexar::ReplaceAll(text, "@FAULTS@\n", FaultListText());
    return text;
}

}  // namespace qorvan::host
