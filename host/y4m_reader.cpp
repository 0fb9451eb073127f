#include "host/y4m_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace qorvan::host {
namespace {

constexpr std::string_view kStreamTag = "YUV4MPEG2";
constexpr std::string_view kFrameTag = "FRAME";
// Header lines are short; a longer one means the file is something else.
constexpr size_t kMaxLineBytes = 4096;

std::optional<uint32_t> ReadDecimal(std::string_view text) {
    uint32_t value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || status != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Reads up to `size` bytes at `offset`; the count read, or -1.
ssize_t ReadAt(int fd, uint8_t* out, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, out + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += size_t(got);
    }
    return ssize_t(done);
}

// The line at `offset` without its '\n', and the bytes it takes with it;
// nothing when no line end comes within kMaxLineBytes.
std::optional<std::pair<std::string, size_t>> ReadLine(int fd, uint64_t offset) {
    uint8_t buffer[kMaxLineBytes];
    const ssize_t got = ReadAt(fd, buffer, sizeof(buffer), offset);
    if (got <= 0) {
        return std::nullopt;
    }
    const uint8_t* end = std::find(buffer, buffer + got, uint8_t('\n'));
    if (end == buffer + got) {
        return std::nullopt;
    }
    return std::pair{std::string(reinterpret_cast<const char*>(buffer), size_t(end - buffer)),
                     size_t(end - buffer) + 1};
}

uint8_t ClampByte(int value) {
    return uint8_t(std::clamp(value, 0, 255));
}

}  // namespace

std::optional<Y4mHeader> ParseY4mHeader(std::string_view parameters, uint32_t maxSide,
                                        std::string* error) {
    Y4mHeader header;
    while (!parameters.empty()) {
        const size_t space = std::min(parameters.find(' '), parameters.size());
        const std::string_view field = parameters.substr(0, space);
        parameters.remove_prefix(std::min(space + 1, parameters.size()));
        if (field.empty()) {
            continue;
        }
        const std::string_view value = field.substr(1);
        switch (field[0]) {
            case 'W':
            case 'H': {
                const std::optional<uint32_t> side = ReadDecimal(value);
                if (!side) {
                    *error = "the header's " + std::string(field) + " is not a number";
                    return std::nullopt;
                }
                (field[0] == 'W' ? header.width : header.height) = *side;
                break;
            }
            case 'F': {
                const size_t colon = value.find(':');
                const std::optional<uint32_t> numerator = ReadDecimal(value.substr(0, colon));
                const std::optional<uint32_t> denominator =
                    colon == std::string_view::npos ? std::nullopt
                                                    : ReadDecimal(value.substr(colon + 1));
                if (!numerator || !denominator || *denominator == 0) {
                    *error = "the header's frame rate " + std::string(field) + " is not N:D";
                    return std::nullopt;
                }
                header.rateNumerator = *numerator;
                header.rateDenominator = *denominator;
                break;
            }
            case 'I':
                if (value != "p" && value != "?") {
                    *error = "interlaced pictures (" + std::string(field) + ") are not supported";
                    return std::nullopt;
                }
                break;
            case 'C':
                // The 4:2:0 variants differ only in where chroma sits.
                if (value != "420" && value != "420jpeg" && value != "420paldv" &&
                    value != "420mpeg2") {
                    *error = "colour sampling " + std::string(value) +
                             " is not supported (8-bit 4:2:0 only)";
                    return std::nullopt;
                }
                break;
            default:
                break;  // aspect ratio, comments and extensions change nothing here
        }
    }
    if (header.width == 0 || header.height == 0 || header.width % 2 != 0 ||
        header.height % 2 != 0 || header.width > maxSide || header.height > maxSide) {
        *error = "the picture size " + std::to_string(header.width) + "x" +
                 std::to_string(header.height) + " is not even numbers from 2 to " +
                 std::to_string(maxSide);
        return std::nullopt;
    }
    return header;
}

std::unique_ptr<Y4mReader> Y4mReader::Open(const std::string& path, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<Y4mReader> reader(new Y4mReader(fd, path));
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    const uint64_t fileBytes = uint64_t(status.st_size);
    const auto streamLine = ReadLine(fd, 0);
    if (!streamLine || !streamLine->first.starts_with(kStreamTag) ||
        (streamLine->first.size() > kStreamTag.size() &&
         streamLine->first[kStreamTag.size()] != ' ')) {
        *error = path + " is not a YUV4MPEG2 file";
        return nullptr;
    }
    std::string problem;
    const std::optional<Y4mHeader> header = ParseY4mHeader(
        std::string_view(streamLine->first).substr(kStreamTag.size()), kMaxSide, &problem);
    if (!header) {
        *error = path + ": " + problem;
        return nullptr;
    }
    reader->header_ = *header;
    const uint64_t pictureBytes = reader->PictureBytes();
    for (uint64_t offset = streamLine->second; offset < fileBytes;) {
        const auto frameLine = ReadLine(fd, offset);
        if (!frameLine) {
            break;  // a header cut short by the end of a stopped recording
        }
        if (!frameLine->first.starts_with(kFrameTag)) {
            *error = path + ": no FRAME header at byte " + std::to_string(offset);
            return nullptr;
        }
        const uint64_t samples = offset + frameLine->second;
        if (fileBytes - samples < pictureBytes) {
            break;
        }
        reader->pictureOffsets_.push_back(samples);
        offset = samples + pictureBytes;
    }
    if (reader->pictureOffsets_.empty()) {
        *error = path + " holds no whole picture";
        return nullptr;
    }
    return reader;
}

Y4mReader::~Y4mReader() {
    close(fd_);
}

bool Y4mReader::ReadPicture(size_t index, uint8_t* i420, std::string* error) const {
    const uint64_t offset = pictureOffsets_[index % pictureOffsets_.size()];
    const ssize_t got = ReadAt(fd_, i420, PictureBytes(), offset);
    if (got != ssize_t(PictureBytes())) {
        *error = "cannot read picture " + std::to_string(index % pictureOffsets_.size()) + " of " +
                 path_ + (got < 0 ? std::string(": ") + std::strerror(errno) : "");
        return false;
    }
    return true;
}

void ConvertI420ToRgb(const uint8_t* i420, uint32_t width, uint32_t height, uint8_t* rgb) {
    const uint8_t* luma = i420;
    const uint8_t* cb = luma + size_t(width) * height;
    const uint8_t* cr = cb + size_t(width / 2) * (height / 2);
    // BT.601 studio range in 8-bit fixed point (1.164, 1.596, 0.391, 0.813, 2.018).
    for (uint32_t row = 0; row < height; ++row) {
        const size_t chromaRow = size_t(row / 2) * (width / 2);
        uint8_t* out = rgb + size_t(row) * width * 3;
        for (uint32_t col = 0; col < width; ++col, out += 3) {
            const int y = 298 * (luma[size_t(row) * width + col] - 16);
            const int u = cb[chromaRow + col / 2] - 128;
            const int v = cr[chromaRow + col / 2] - 128;
            out[0] = ClampByte((y + 409 * v + 128) >> 8);
            out[1] = ClampByte((y - 100 * u - 208 * v + 128) >> 8);
            out[2] = ClampByte((y + 516 * u + 128) >> 8);
        }
    }
}

}  // namespace qorvan::host
