#pragma once

// The host's and the client's frame logs, read and compared picture by
// picture: did the client show exactly what the host's encoder meant?
//
// The host writes a line per video frame sent (`qorvan-host --frame-log`):
//   <number> <captured> <sent> <bytes> [<digest> [<input>]]
// and the client a line per picture presented (setting Cloud.Debug.FrameLog):
//   <sequence> <received> <decoded> <presented> [<digest> [<input>]]
// Both number the frames from 1 in the order the host sent them, so a
// presented picture is matched with the host's line of the same number. A
// digest is 16 hexadecimal digits, or "-" when the writer had none; older
// logs have no fifth column. <input> is the number of the last input record
// the game had received when the picture was made, as the picture shows it
// (the client reads it modulo 2^24), or "-" for a picture that does not
// show it; older logs have no sixth column.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hexar::frame_check {

// A picture's digest; empty when the line carries none.
using Digest = std::optional<uint64_t>;

struct HostFrame {
    uint64_t number = 0;
    double captured = 0, sent = 0;  // CLOCK_MONOTONIC seconds
    uint64_t bytes = 0;
    Digest digest;  // of the encoder's reconstructed picture
    std::optional<uint64_t> inputRecords;
};

struct PresentedFrame {
    uint64_t sequence = 0;
    double received = 0, decoded = 0, presented = 0;  // CLOCK_MONOTONIC seconds
    Digest digest;                                    // of the decoded planes
    std::optional<uint64_t> inputRecords;
};

// A line that is not a frame record (or repeats a frame number), 1-based.
struct BadLine {
    size_t line = 0;
    std::string reason;
};

struct HostLog {
    std::map<uint64_t, HostFrame> frames;  // by number
    std::vector<BadLine> badLines;
    // The number of a last line that is unreadable and has no line end: the
    // writer stopped in the middle of it. Left out, but not a bad line.
    std::optional<size_t> cutShortLine;
};

struct ClientLog {
    std::vector<PresentedFrame> pictures;  // in the order they were presented
    std::vector<BadLine> badLines;
    std::optional<size_t> cutShortLine;
};

HostLog ParseHostLog(std::string_view text);
ClientLog ParseClientLog(std::string_view text);

// A file's whole text, or nothing with `error` set when it cannot be read.
std::optional<std::string> ReadLogFile(const std::string& path, std::string& error);

enum class Verdict {
    kMatch,    // the presented picture is the encoder's
    kDiffer,   // it is not
    kUnknown,  // either side has no digest, or the host's log no line for the frame
};

struct PictureCheck {
    uint64_t sequence = 0;
    Verdict verdict = Verdict::kUnknown;
    bool inHostLog = false;
    Digest encoder;  // the host's digest
    Digest decoded;  // the client's
};

struct Comparison {
    std::vector<PictureCheck> pictures;  // one per presented picture, in the client's order
    size_t match = 0, differ = 0, unknown = 0;
    size_t notInHostLog = 0;  // of `unknown`: frames the host's log does not name
};

Comparison CompareLogs(const HostLog& host, const ClientLog& client);

// 16 lower-case hexadecimal digits, or "-".
std::string DigestText(const Digest& digest);
// "frame <n> differs: encoder <digest>, client <digest>"
std::string DifferenceLine(const PictureCheck& picture);
// "<presented> presented, <match> match the encoder, <differ> differ, <unknown> without digest"
std::string SummaryLine(const Comparison& comparison);

}  // namespace hexar::frame_check
