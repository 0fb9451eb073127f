#pragma once

// The render server's H.264 encoder: drives libx264 and turns each encoded
// picture into the client's H.264 frame payload (u16 width, u16 height, u16
// frame type, then per slice a u32 byte count and the slice with the
// stream's fixed header). x264's slice headers are parsed with the SPS and
// PPS it emitted, checked against the fixed parameters and re-written; the
// CABAC data is kept byte for byte. The ordinary Annex B stream x264
// produced is returned alongside, and both can be saved to files so the
// same pictures can be decoded by a reference decoder. Each picture also
// carries a digest of x264's reconstructed picture, which is what any
// decoder that reads the payload as meant must show.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "h264/stream_parameters.h"

namespace qorvan::host {

struct H264StreamSettings {
    enum class RateControl { ConstantQuality, Bitrate, ConstantQp };

    uint32_t width = 0;   // even
    uint32_t height = 0;  // even
    uint32_t framesPerSecond = 60;
    // Pictures from one IDR picture to the next; 1 makes an intra-only stream.
    int keyframeInterval = 60;
    RateControl rateControl = RateControl::ConstantQuality;
    float constantQuality = 23.0f;  // x264's CRF
    int bitrateKbps = 8000;
    int quantiser = 23;  // constant QP
    // Encoder threads. x264 threads by frames: with N threads each picture
    // comes out N - 1 calls later (see EncodeRgb); 1 adds no delay.
    int threads = 1;
    // x264 preset; the options the stream needs are set on top of it.
    std::string preset = "ultrafast";
    // Side files, written when not empty: the payloads, each preceded by its
    // u32 little-endian length, and x264's own Annex B stream.
    std::string payloadFilePath;
    std::string annexBFilePath;
};

// One encoded picture; an empty payload when the encoder had none ready.
struct H264EncodedPicture {
    std::vector<uint8_t> payload;
    std::vector<uint8_t> annexB;  // x264's access unit, parameter sets included
    bool intra = false;
    // hexar::h264::HashPicture of the encoder's reconstructed picture of
    // this payload (its visible width x height); set with the payload.
    uint64_t pictureHash = 0;
};

// Payload frame types (the header's third u16). The client may drop a
// queued picture of the replaceable type when a newer one arrives, so a
// writer may use it only for a picture no later picture predicts from.
// This writer's stream has one reference frame and every P picture is a
// reference: each picture is the reference of the next, so none is
// replaceable and predicted pictures carry type 0.
inline constexpr uint16_t kH264FrameTypePredicted = 0;
inline constexpr uint16_t kH264FrameTypeIntra = 1;
inline constexpr uint16_t kH264FrameTypeReplaceable = 2;

// RGB (3 bytes a pixel, top row first) to 8-bit 4:2:0 planes with BT.601
// studio-range coefficients; each chroma sample averages a 2 x 2 block.
// Even width and height; `y` holds width x height bytes, `u` and `v`
// (width / 2) x (height / 2).
// (rgb_to_i420.cpp: sixteen pixels at a time where the processor can.)
void ConvertRgbToI420(const uint8_t* rgb, uint32_t width, uint32_t height, uint8_t* y, uint8_t* u,
                      uint8_t* v);
// The same, a pixel pair at a time on any processor.
void ConvertRgbToI420Scalar(const uint8_t* rgb, uint32_t width, uint32_t height, uint8_t* y,
                            uint8_t* u, uint8_t* v);

class H264StreamWriter {
public:
    // Nothing, with `error` set, when x264 rejects the settings or a side
    // file cannot be created.
    static std::unique_ptr<H264StreamWriter> Create(const H264StreamSettings& settings,
                                                    std::string* error);
    ~H264StreamWriter();
    H264StreamWriter(const H264StreamWriter&) = delete;
    H264StreamWriter& operator=(const H264StreamWriter&) = delete;

    const H264StreamSettings& Settings() const { return settings_; }

    // Makes the next picture an IDR picture (a new viewer needs one).
    void RequestIntraPicture() { intraRequested_ = true; }

    // Encode one picture: RGB of the configured size, or I420 planes with
    // the given row strides. Returns the next encoded picture, which with
    // several threads is an earlier one, or one with an empty payload while
    // the threads fill up. Nothing, with `error` set, when x264 fails or
    // its output cannot be carried by the stream.
    std::optional<H264EncodedPicture> EncodeRgb(const uint8_t* rgb, std::string* error);
    std::optional<H264EncodedPicture> EncodeI420(const uint8_t* y, int yStride, const uint8_t* u,
                                                 int uStride, const uint8_t* v, int vStride,
                                                 std::string* error);
    // The pictures still inside the encoder, one a call; an empty payload
    // once there are none.
    std::optional<H264EncodedPicture> Flush(std::string* error);

private:
    struct Encoder;
    explicit H264StreamWriter(const H264StreamSettings& settings);

    // The picture of one x264_encoder_encode call: its NAL units and the
    // reconstructed picture `output` (an x264_picture_t) returned with them.
    std::optional<H264EncodedPicture> Collect(int bytes, const void* nals, int nalCount,
                                              const void* output, std::string* error);
    // Builds the payload of x264's access unit `annexB`.
    bool TranslateAccessUnit(const std::vector<uint8_t>& annexB, H264EncodedPicture& picture,
                             std::string* error);
    void SaveSideFiles(const H264EncodedPicture& picture);

    H264StreamSettings settings_;
    std::unique_ptr<Encoder> encoder_;
    std::vector<uint8_t> rgbPlanes_;
    std::vector<uint8_t> chromaPlanes_;  // x264's interleaved chroma, split in two
    bool intraRequested_ = false;
    int64_t pts_ = 0;
    // The parameter sets x264 emitted last.
    std::optional<hexar::h264::SequenceParameters> sps_;
    std::optional<hexar::h264::PictureParameters> pps_;
    uint32_t picturesSinceIdr_ = 0;
    uint32_t idrPictures_ = 0;
    std::FILE* payloadFile_ = nullptr;
    std::FILE* annexBFile_ = nullptr;
};

}  // namespace qorvan::host
