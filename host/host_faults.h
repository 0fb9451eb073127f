#pragma once

// Faults the host can be told to commit, so the client's loss and error
// paths can be seen from outside: a server that breaks off, stalls, sends
// lengths no real stream has, or a lobby that answers late or elsewhere.
// Each fault is named on the command line (--fault NAME) and acted on by
// the server it belongs to.

#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qorvan::host {

enum class HostFault {
    // The render server sends a video frame's header and half its payload,
    // then closes the connection.
    RenderCloseMidFrame,
    // The render server announces a video frame of 2^31 bytes.
    RenderHugeLength,
    // The render server scrambles the slice data of one H.264 P picture per
    // viewer (the first from frame kCorruptPredictedFromFrame on), keeping
    // the payload's layout; the encoder goes on as if it had been sent whole.
    RenderCorruptPredicted,
    // The game server stops sending (keep-alive replies included) but keeps
    // the connection open and goes on reading.
    GameStall,
    // The game server announces an audio message of the largest length its
    // header holds, sends 1 MiB of it that is no Ogg data, then closes.
    GameHugeLength,
    // One audio page has its body scrambled (its checksum then fails), and
    // the next one too, with its checksum made to match.
    AudioCorruptPage,
    // The lobby answers the start request only after the client's time-out
    // (the settings answer's query_timeout) has passed.
    LobbySlow,
    // The lobby answers every request with a redirect to another host and
    // port (the launcher link's, by address rather than by name).
    LobbyRedirect,
    // The launcher link answers the first request with a frame cut short,
    // then closes.
    LauncherTruncated,
    // The launcher link answers the first request with a frame announcing
    // 2^31 bytes.
    LauncherHugeLength,
};

inline constexpr size_t kHostFaultCount = size_t(HostFault::LauncherHugeLength) + 1;

struct HostFaultName {
    HostFault fault;
    std::string_view name;
    std::string_view summary;  // for --help
};

inline const std::vector<HostFaultName>& HostFaultNames() {
    static const std::vector<HostFaultName> names = {
        {HostFault::RenderCloseMidFrame, "render-close-mid-frame",
         "the render server closes in the middle of a video frame"},
        {HostFault::RenderHugeLength, "render-huge-length",
         "the render server announces a video frame of 2^31 bytes"},
        {HostFault::RenderCorruptPredicted, "render-corrupt-predicted",
         "the render server scrambles the slice data of one H.264 P picture per viewer"},
        {HostFault::GameStall, "game-stall",
         "the game server stops sending (the connection stays open)"},
        {HostFault::GameHugeLength, "game-huge-length",
         "the game server announces 16 MiB of audio, sends 1 MiB of noise, closes"},
        {HostFault::AudioCorruptPage, "audio-corrupt-page",
         "two audio pages are scrambled (one fails its checksum)"},
        {HostFault::LobbySlow, "lobby-slow",
         "the lobby answers the start request after the client's time-out"},
        {HostFault::LobbyRedirect, "lobby-redirect",
         "the lobby answers with a redirect to the launcher link's port"},
        {HostFault::LauncherTruncated, "launcher-truncated",
         "the launcher link cuts its first answer short and closes"},
        {HostFault::LauncherHugeLength, "launcher-huge-length",
         "the launcher link announces an answer of 2^31 bytes"},
    };
    return names;
}

inline std::optional<HostFault> HostFaultFromName(std::string_view name) {
    for (const HostFaultName& entry : HostFaultNames()) {
        if (entry.name == name) {
            return entry.fault;
        }
    }
    return std::nullopt;
}

// The faults a server is to commit; empty for a well-behaved host.
class HostFaults {
public:
    void Add(HostFault fault) { set_.set(size_t(fault)); }
    bool Has(HostFault fault) const { return set_.test(size_t(fault)); }
    bool Empty() const { return set_.none(); }

private:
    std::bitset<kHostFaultCount> set_;
};

// When the streaming faults strike: after this much of a healthy session, so
// the client is streaming by then.
inline constexpr double kFaultAfterSeconds = 1.0;

// render-corrupt-predicted scrambles the first P picture of a viewer's
// stream from this frame on (numbered from 1, as the frame log does).
inline constexpr uint64_t kCorruptPredictedFromFrame = 30;

}  // namespace qorvan::host
