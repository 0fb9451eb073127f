#pragma once

// Reads a recorded clip in the YUV4MPEG2 format (ffmpeg's and x264's plain
// uncompressed video files): 8-bit 4:2:0 pictures of any even size. The
// file is indexed when opened, so a picture can be read by its number (the
// render server plays the clip in a loop) without holding the clip in
// memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvan::host {

struct Y4mHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    // The F parameter, numerator / denominator; 0 when the file gives none.
    uint32_t rateNumerator = 0;
    uint32_t rateDenominator = 0;
};

// The stream header's line without its "YUV4MPEG2" tag and line end, e.g.
// " W1920 H1080 F60:1 Ip A1:1 C420jpeg". Nothing, with `error` set, for
// sizes that are odd or zero or beyond `maxSide`, for sampling other than
// 8-bit 4:2:0 and for interlaced pictures.
std::optional<Y4mHeader> ParseY4mHeader(std::string_view parameters, uint32_t maxSide,
                                        std::string* error);

class Y4mReader {
public:
    static constexpr uint32_t kMaxSide = 8192;

    // Nothing, with `error` set, when the file cannot be read, is not a
    // clip of 8-bit 4:2:0 pictures or holds no whole picture. A picture cut
    // short at the end of the file (a recording that was stopped) is left
    // out.
    static std::unique_ptr<Y4mReader> Open(const std::string& path, std::string* error);
    ~Y4mReader();
    Y4mReader(const Y4mReader&) = delete;
    Y4mReader& operator=(const Y4mReader&) = delete;

    const Y4mHeader& Header() const { return header_; }
    uint32_t Width() const { return header_.width; }
    uint32_t Height() const { return header_.height; }
    size_t PictureCount() const { return pictureOffsets_.size(); }
    // Y, then Cb, then Cr, each plane's rows without padding.
    size_t PictureBytes() const { return size_t(Width()) * Height() * 3 / 2; }

    // Picture `index` modulo PictureCount() into PictureBytes() bytes at
    // `i420`; false, with `error` set, when the file cannot be read.
    bool ReadPicture(size_t index, uint8_t* i420, std::string* error) const;

private:
    Y4mReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    int fd_;
    std::string path_;
    Y4mHeader header_;
    std::vector<uint64_t> pictureOffsets_;  // where each picture's samples start
};

// BT.601 studio-range 4:2:0 planes (as from Y4mReader) to RGB, 3 bytes a
// pixel, each chroma sample over its 2 x 2 pixels: the inverse of
// ConvertRgbToI420 up to rounding.
void ConvertI420ToRgb(const uint8_t* i420, uint32_t width, uint32_t height, uint8_t* rgb);

}  // namespace qorvan::host
