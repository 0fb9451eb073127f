#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace hexar {

// The setting naming a file that receives one line per presented video
// frame; empty (the default) writes nothing. For latency measurements: the
// times are CLOCK_MONOTONIC seconds, the clock every process of the machine
// shares, so they line up with a server's own log on the same machine.
inline constexpr const char* kFrameLogProperty = "Cloud.Debug.FrameLog";

// "<sequence> <received> <decoded> <presented> <digest> <input>" per line:
// the frame's number in arrival order, three CLOCK_MONOTONIC seconds, the
// digest of the decoded planes (h264/picture_hash.h, 16 hexadecimal digits)
// or "-" when the decoder gives none, and the number of the last input
// record the game had received as the picture shows it (modulo 2^24;
// protocol/picture_code.h) or "-" when it does not. Frames never shown are
// absent.
class PresentedFrameLog {
public:
    PresentedFrameLog() = default;
    ~PresentedFrameLog();
    PresentedFrameLog(const PresentedFrameLog&) = delete;
    PresentedFrameLog& operator=(const PresentedFrameLog&) = delete;

    // False (and the reason logged) when the file cannot be created.
    bool Open(const std::string& path);
    bool IsOpen() const { return file_ != nullptr; }
    void Write(uint64_t sequence, double receivedAt, double decodedAt, double presentedAt,
               std::optional<uint64_t> digest, std::optional<uint32_t> inputRecords);

private:
    std::FILE* file_ = nullptr;
};

}  // namespace hexar
