// Reads the two frame logs line by line. A line that does not hold exactly
// a frame record is reported rather than half read: a comparison that
// silently passed over pictures could vouch for ones it never saw.

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "frame_check.h"

namespace hexar::frame_check {
namespace {

constexpr size_t kDigestDigits = 16;

std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos) {
            break;
        }
        size_t end = line.find_first_of(" \t\r", start);
        if (end == std::string_view::npos) {
            end = line.size();
        }
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    return fields;
}

std::optional<uint64_t> ParseCount(std::string_view field) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return value;
}

// Clock readings: finite and not negative.
std::optional<double> ParseSeconds(std::string_view field) {
    double value = 0;
    const auto [end, error] =
        std::from_chars(field.data(), field.data() + field.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != field.data() + field.size() || !std::isfinite(value) ||
        value < 0) {
        return std::nullopt;
    }
    return value;
}

// "-" gives an empty digest; false for anything but that or 16 hex digits.
bool ParseDigest(std::string_view field, Digest& digest) {
    if (field == "-") {
        digest.reset();
        return true;
    }
    if (field.size() != kDigestDigits) {
        return false;
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
    if (error != std::errc() || end != field.data() + field.size()) {
        return false;
    }
    digest = value;
    return true;
}

// "-" gives nothing; false for anything but that or a whole number.
bool ParseInputRecords(std::string_view field, std::optional<uint64_t>& records) {
    if (field == "-") {
        records.reset();
        return true;
    }
    records = ParseCount(field);
    return records.has_value();
}

// The four numbers every line starts with, the optional digest and the
// optional input records; the number and the three times are checked by the
// caller's field names.
struct Fields {
    uint64_t number = 0;
    double first = 0, second = 0;
    std::string_view fourth;
    Digest digest;
    std::optional<uint64_t> inputRecords;
};

std::optional<Fields> ParseCommonFields(const std::vector<std::string_view>& fields,
                                        const char* firstName, const char* secondName,
                                        std::string& reason) {
    if (fields.size() < 4 || fields.size() > 6) {
        reason = "expected 4 to 6 columns, found " + std::to_string(fields.size());
        return std::nullopt;
    }
    Fields parsed;
    const std::optional<uint64_t> number = ParseCount(fields[0]);
    const std::optional<double> first = ParseSeconds(fields[1]);
    const std::optional<double> second = ParseSeconds(fields[2]);
    if (!number) {
        reason = "the frame number '" + std::string(fields[0]) + "' is not a whole number";
        return std::nullopt;
    }
    if (!first || !second) {
        reason = std::string("the ") + (first ? secondName : firstName) + " time '" +
                 std::string(first ? fields[2] : fields[1]) + "' is not a clock reading";
        return std::nullopt;
    }
    if (fields.size() >= 5 && !ParseDigest(fields[4], parsed.digest)) {
        reason = "the digest '" + std::string(fields[4]) + "' is neither 16 hex digits nor '-'";
        return std::nullopt;
    }
    if (fields.size() == 6 && !ParseInputRecords(fields[5], parsed.inputRecords)) {
        reason = "the input records '" + std::string(fields[5]) + "' are neither a number nor '-'";
        return std::nullopt;
    }
    parsed.number = *number;
    parsed.first = *first;
    parsed.second = *second;
    parsed.fourth = fields[3];
    return parsed;
}

std::optional<HostFrame> ParseHostLine(std::string_view line, std::string& reason) {
    const std::optional<Fields> fields =
        ParseCommonFields(SplitFields(line), "capture", "send", reason);
    if (!fields) {
        return std::nullopt;
    }
    const std::optional<uint64_t> bytes = ParseCount(fields->fourth);
    if (!bytes) {
        reason = "the byte count '" + std::string(fields->fourth) + "' is not a whole number";
        return std::nullopt;
    }
    HostFrame frame;
    frame.number = fields->number;
    frame.captured = fields->first;
    frame.sent = fields->second;
    frame.bytes = *bytes;
    frame.digest = fields->digest;
    frame.inputRecords = fields->inputRecords;
    return frame;
}

std::optional<PresentedFrame> ParseClientLine(std::string_view line, std::string& reason) {
    const std::optional<Fields> fields =
        ParseCommonFields(SplitFields(line), "receive", "decode", reason);
    if (!fields) {
        return std::nullopt;
    }
    const std::optional<double> presented = ParseSeconds(fields->fourth);
    if (!presented) {
        reason = "the present time '" + std::string(fields->fourth) + "' is not a clock reading";
        return std::nullopt;
    }
    PresentedFrame frame;
    frame.sequence = fields->number;
    frame.received = fields->first;
    frame.decoded = fields->second;
    frame.presented = *presented;
    frame.digest = fields->digest;
    frame.inputRecords = fields->inputRecords;
    return frame;
}

// Calls `parse(line, reason)` for every line that is not blank and `keep(record,
// lineNumber)` for each it reads; fills the log's bad lines and cut-short line.
template <typename Log, typename Parse, typename Keep>
void ParseLines(std::string_view text, Log& log, Parse parse, Keep keep) {
    size_t lineNumber = 0;
    size_t at = 0;
    while (at < text.size()) {
        ++lineNumber;
        const size_t newline = text.find('\n', at);
        const bool terminated = newline != std::string_view::npos;
        const std::string_view line =
            text.substr(at, terminated ? newline - at : std::string_view::npos);
        at = terminated ? newline + 1 : text.size();
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
            continue;
        }
        std::string reason;
        if (auto record = parse(line, reason)) {
            keep(*record, lineNumber);
        } else if (!terminated) {
            log.cutShortLine = lineNumber;
        } else {
            log.badLines.push_back({lineNumber, reason});
        }
    }
}

}  // namespace

HostLog ParseHostLog(std::string_view text) {
    HostLog log;
    std::unordered_map<uint64_t, size_t> firstLine;
    ParseLines(text, log, ParseHostLine, [&](const HostFrame& frame, size_t lineNumber) {
        const auto [earlier, added] = firstLine.emplace(frame.number, lineNumber);
        if (!added) {
            // Two viewers' frames in one log: which one the client saw is
            // not known.
            log.badLines.push_back({lineNumber, "frame " + std::to_string(frame.number) +
                                                    " again (first on line " +
                                                    std::to_string(earlier->second) + ")"});
            return;
        }
        log.frames.emplace(frame.number, frame);
    });
    return log;
}

ClientLog ParseClientLog(std::string_view text) {
    ClientLog log;
    std::unordered_map<uint64_t, size_t> firstLine;
    ParseLines(text, log, ParseClientLine, [&](const PresentedFrame& frame, size_t lineNumber) {
        const auto [earlier, added] = firstLine.emplace(frame.sequence, lineNumber);
        if (!added) {
            log.badLines.push_back({lineNumber, "frame " + std::to_string(frame.sequence) +
                                                    " again (first on line " +
                                                    std::to_string(earlier->second) + ")"});
            return;
        }
        log.pictures.push_back(frame);
    });
    return log;
}

std::optional<std::string> ReadLogFile(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char buffer[64 * 1024];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        text.append(buffer, count);
    }
    // A folder opens but does not read.
    const bool failed = std::ferror(file) != 0;
    const int readError = errno;
    std::fclose(file);
    if (failed) {
        error = std::strerror(readError);
        return std::nullopt;
    }
    return text;
}

}  // namespace hexar::frame_check
