#include "video/mfx_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <log4cplus/logger.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging_setup.h"
#include "h264/annexb.h"
#include "h264/bit_reader.h"
#include "h264/bit_writer.h"
#include "h264/slice_header.h"
#include "h264/stream_parameters.h"
#include "host/h264_stream_writer.h"
#include "host/scene.h"
#include "recording_appender.h"
#include "video/frame_decoder.h"
#include "video/frame_record.h"
#include "video/h264_payload.h"

namespace hexar {
namespace {

using hexar::H264Decoder;
using hexar::MFXDecoder;
using testing::ElementsAre;

// ---------------------------------------------------------------------------
// Frame payloads of the video stream: u16 width, height, frame type, then
// each slice as a u32 length and the escaped unit with the fixed header.

// Slice data with a start-code-like run, so escaping on the way to Annex B
// shows.
const std::vector<uint8_t> kSliceData = {0x12, 0x34, 0x00, 0x00, 0x01, 0x56};

std::vector<uint8_t> Payload(uint16_t width, uint16_t height, bool intra) {
    const uint16_t frameType = intra ? 1 : H264PayloadHeader::kReplaceableFrameType;
    std::vector<uint8_t> payload = {uint8_t(width),     uint8_t(width >> 8),
                                    uint8_t(height),    uint8_t(height >> 8),
                                    uint8_t(frameType), uint8_t(frameType >> 8)};
    h264::FixedSliceHeader header;
    header.sliceType = intra ? h264::kFixedSliceTypeI : h264::kFixedSliceTypeP;
    h264::BitWriter writer;
    h264::WriteFixedSliceHeader(header, writer);
    writer.WriteBytes(kSliceData.data(), kSliceData.size());
    const std::vector<uint8_t> unit =
        h264::AddEmulationPrevention(writer.Bytes().data(), writer.Bytes().size());
    const uint32_t size = uint32_t(unit.size());
    for (int shift = 0; shift < 32; shift += 8) {
        payload.push_back(uint8_t(size >> shift));
    }
    payload.insert(payload.end(), unit.begin(), unit.end());
    return payload;
}

std::vector<uint8_t> Idr(uint16_t width, uint16_t height) {
    return Payload(width, height, true);
}
std::vector<uint8_t> Predicted(uint16_t width, uint16_t height) {
    return Payload(width, height, false);
}

// A real stream of the host's scene, 176 x 144: I P P P I P.
const std::vector<std::vector<uint8_t>>& SceneStream() {
    static const std::vector<std::vector<uint8_t>> payloads = [] {
        std::vector<std::vector<uint8_t>> encoded;
        qorvan::host::H264StreamSettings settings;
        settings.width = 176;
        settings.height = 144;
        settings.keyframeInterval = 4;
        settings.rateControl = qorvan::host::H264StreamSettings::RateControl::ConstantQp;
        settings.quantiser = 30;
        std::string error;
        auto writer = qorvan::host::H264StreamWriter::Create(settings, &error);
        EXPECT_TRUE(writer) << error;
        if (!writer) {
            return encoded;
        }
        const qorvan::host::Scene scene{176, 144};
        for (uint64_t frame = 0; frame < 6; ++frame) {
            const std::vector<uint8_t> rgb = scene.Render(frame);
            auto picture = writer->EncodeRgb(rgb.data(), &error);
            EXPECT_TRUE(picture) << error;
            if (picture && !picture->payload.empty()) {
                encoded.push_back(std::move(picture->payload));
            }
        }
        return encoded;
    }();
    return payloads;
}

// ---------------------------------------------------------------------------
// A fake SDK: it reads the stream header from the access unit's SPS, paints
// a known NV12 picture into the work surface, and records every call.

// The fake's picture: luma (x, y) = x + 2y + frame, Cb of pair (k, row) =
// 3k + 5row + 64, Cr = 7k + row + 128 (mod 256).
uint8_t LumaAt(uint32_t x, uint32_t y, uint32_t frame) {
    return uint8_t(x + 2 * y + frame);
}
uint8_t CbAt(uint32_t pair, uint32_t row) {
    return uint8_t(3 * pair + 5 * row + 64);
}
uint8_t CrAt(uint32_t pair, uint32_t row) {
    return uint8_t(7 * pair + row + 128);
}

struct Crop {
    mfxU16 x, y, w, h;
};

struct FakeSdk {
    // What the fake answers.
    mfxStatus hardwareInit = MFX_ERR_NONE;
    mfxStatus softwareInit = MFX_ERR_NONE;
    std::deque<mfxStatus> decoderInitResults;  // then MFX_ERR_NONE
    std::deque<mfxStatus> frameResults;        // forced DecodeFrameAsync answers
    int moreDataCallsPerFrame = 0;             // MFX_ERR_MORE_DATA before the picture
    bool neverEnoughData = false;
    std::deque<mfxStatus> syncResults;  // then MFX_ERR_NONE
    std::optional<Crop> cropOverride;

    // What it saw.
    std::vector<std::string> calls;
    std::vector<mfxU16> sessionVersions;  // major * 100 + minor per session Init
    mfxVideoParam initParam{};
    mfxFrameAllocRequest lastRequest{};
    std::vector<std::vector<uint8_t>> accessUnits;  // one per frame given to DecodeFrameAsync
    std::vector<mfxU32> syncWaits;
    mfxFrameAllocator* allocator = nullptr;
    mfxStatus internalFrameFreed = MFX_ERR_UNKNOWN;
    uint32_t picturesPainted = 0;

    int Count(const std::string& call) const {
        return int(std::count(calls.begin(), calls.end(), call));
    }
    BaseFrameAllocator* Allocator() const {
        return allocator ? static_cast<BaseFrameAllocator*>(
                               static_cast<MFXFrameAllocator*>(allocator->pthis))
                         : nullptr;
    }
};

mfxStatus Next(std::deque<mfxStatus>& script) {
    if (script.empty()) {
        return MFX_ERR_NONE;
    }
    const mfxStatus status = script.front();
    script.pop_front();
    return status;
}

class FakeDecode : public MfxDecodeObject {
public:
    explicit FakeDecode(FakeSdk& sdk) : sdk_(sdk) { sdk_.calls.push_back("CreateDecode"); }

    // Like a runtime that took internal frames from the application's
    // allocator, closing gives them back: the allocator must still exist.
    ~FakeDecode() override {
        if (internal_.mids != nullptr) {
            sdk_.internalFrameFreed = sdk_.allocator->Free(sdk_.allocator->pthis, &internal_);
        }
        sdk_.calls.push_back("CloseDecode");
    }

    mfxStatus DecodeHeader(mfxBitstream* bitstream, mfxVideoParam* param) override {
        sdk_.calls.push_back("DecodeHeader");
        for (const auto& unit : h264::SplitAnnexBNalUnits(bitstream->Data + bitstream->DataOffset,
                                                          bitstream->DataLength)) {
            if ((unit[0] & 0x1f) != h264::kNalSequenceParameterSet) {
                continue;
            }
            const std::vector<uint8_t> rbsp =
                h264::RemoveEmulationPrevention(unit.data() + 1, unit.size() - 1);
            const auto sps = h264::ParseSequenceParameterSet(rbsp.data(), rbsp.size(), nullptr);
            if (!sps) {
                return MFX_ERR_UNSUPPORTED;
            }
            mfxFrameInfo& info = param->mfx.FrameInfo;
            info.FourCC = MFX_FOURCC_NV12;
            info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
            info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
            info.Width = mfxU16(sps->mbWidth * 16);
            info.Height = mfxU16(sps->mbHeight * 16);
            info.CropW = mfxU16(sps->width);
            info.CropH = mfxU16(sps->height);
            return MFX_ERR_NONE;
        }
        // Searched the whole unit for a header.
        bitstream->DataOffset += bitstream->DataLength;
        bitstream->DataLength = 0;
        return MFX_ERR_MORE_DATA;
    }

    mfxStatus Init(mfxVideoParam* param) override {
        sdk_.calls.push_back("DecodeInit");
        sdk_.initParam = *param;
        const mfxStatus status = Next(sdk_.decoderInitResults);
        if (status < MFX_ERR_NONE) {
            return status;
        }
        info_ = param->mfx.FrameInfo;
        mfxFrameAllocRequest internal{};
        internal.Info = info_;
        internal.Type =
            MFX_MEMTYPE_INTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE | MFX_MEMTYPE_SYSTEM_MEMORY;
        internal.NumFrameMin = internal.NumFrameSuggested = 1;
        if (sdk_.allocator == nullptr ||
            sdk_.allocator->Alloc(sdk_.allocator->pthis, &internal, &internal_) != MFX_ERR_NONE) {
            return MFX_ERR_MEMORY_ALLOC;
        }
        return status;
    }

    mfxStatus Query(mfxVideoParam* in, mfxVideoParam* out) override {
        sdk_.calls.push_back("Query");
        if (in != out) {
            *out = *in;
        }
        return MFX_ERR_NONE;
    }

    mfxStatus QueryIOSurf(mfxVideoParam* param, mfxFrameAllocRequest* request) override {
        sdk_.calls.push_back("QueryIOSurf");
        *request = mfxFrameAllocRequest{};
        request->Info = param->mfx.FrameInfo;
        request->Type =
            MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE | MFX_MEMTYPE_SYSTEM_MEMORY;
        request->NumFrameMin = 3;
        request->NumFrameSuggested = 5;
        sdk_.lastRequest = *request;
        return MFX_ERR_NONE;
    }

    mfxStatus DecodeFrameAsync(mfxBitstream* bitstream, mfxFrameSurface1* work,
                               mfxFrameSurface1** output, mfxSyncPoint* syncPoint) override {
        sdk_.calls.push_back("DecodeFrameAsync");
        if (moreDataAnswers_ == 0) {
            sdk_.accessUnits.emplace_back(
                bitstream->Data + bitstream->DataOffset,
                bitstream->Data + bitstream->DataOffset + bitstream->DataLength);
        }
        if (!sdk_.frameResults.empty()) {
            moreDataAnswers_ = 0;
            return Next(sdk_.frameResults);
        }
        if (sdk_.neverEnoughData || moreDataAnswers_ < sdk_.moreDataCallsPerFrame) {
            ++moreDataAnswers_;
            return MFX_ERR_MORE_DATA;
        }
        moreDataAnswers_ = 0;
        // System-memory output: the application hands its surface in locked.
        if (work->Data.Y == nullptr || work->Data.UV == nullptr) {
            return MFX_ERR_NULL_PTR;
        }
        Paint(*work);
        const Crop crop = sdk_.cropOverride.value_or(Crop{0, 0, info_.CropW, info_.CropH});
        work->Info.CropX = crop.x;
        work->Info.CropY = crop.y;
        work->Info.CropW = crop.w;
        work->Info.CropH = crop.h;
        bitstream->DataOffset += bitstream->DataLength;
        bitstream->DataLength = 0;
        *output = work;
        *syncPoint = reinterpret_cast<mfxSyncPoint>(uintptr_t(++sdk_.picturesPainted));
        return MFX_ERR_NONE;
    }

private:
    void Paint(mfxFrameSurface1& surface) {
        const size_t pitch = size_t(surface.Data.PitchHigh) << 16 | surface.Data.PitchLow;
        const uint32_t frame = sdk_.picturesPainted;
        for (uint32_t y = 0; y < surface.Info.Height; ++y) {
            for (uint32_t x = 0; x < surface.Info.Width; ++x) {
                surface.Data.Y[y * pitch + x] = LumaAt(x, y, frame);
            }
        }
        for (uint32_t row = 0; row < surface.Info.Height / 2u; ++row) {
            for (uint32_t pair = 0; pair < surface.Info.Width / 2u; ++pair) {
                surface.Data.UV[row * pitch + 2 * pair] = CbAt(pair, row);
                surface.Data.UV[row * pitch + 2 * pair + 1] = CrAt(pair, row);
            }
        }
    }

    FakeSdk& sdk_;
    mfxFrameInfo info_{};
    mfxFrameAllocResponse internal_{};
    int moreDataAnswers_ = 0;
};

class FakeSession : public MfxSession {
public:
    explicit FakeSession(FakeSdk& sdk) : sdk_(sdk) {}
    ~FakeSession() override { Close(); }

    mfxStatus Init(mfxIMPL impl, mfxVersion version) override {
        const bool hardware = impl == MFX_IMPL_HARDWARE_ANY;
        sdk_.calls.push_back(hardware ? "SessionInit hardware" : "SessionInit software");
        sdk_.sessionVersions.push_back(mfxU16(version.Major * 100 + version.Minor));
        const mfxStatus status = hardware ? sdk_.hardwareInit : sdk_.softwareInit;
        open_ = status >= MFX_ERR_NONE;
        impl_ = impl;
        return status;
    }
    mfxStatus QueryImplementation(mfxIMPL* impl, mfxVersion* version) override {
        *impl = impl_;
        version->Major = 1;
        version->Minor = 35;
        return MFX_ERR_NONE;
    }
    mfxStatus SetFrameAllocator(mfxFrameAllocator* allocator) override {
        sdk_.calls.push_back("SetFrameAllocator");
        sdk_.allocator = allocator;
        return MFX_ERR_NONE;
    }
    mfxStatus SyncOperation(mfxSyncPoint syncPoint, mfxU32 wait) override {
        sdk_.calls.push_back("SyncOperation");
        sdk_.syncWaits.push_back(wait);
        return syncPoint != nullptr ? Next(sdk_.syncResults) : MFX_ERR_NULL_PTR;
    }
    std::unique_ptr<MfxDecodeObject> CreateDecode() override {
        return std::make_unique<FakeDecode>(sdk_);
    }
    mfxStatus Close() override {
        if (open_) {
            sdk_.calls.push_back("CloseSession");
            open_ = false;
        }
        return MFX_ERR_NONE;
    }

private:
    FakeSdk& sdk_;
    bool open_ = false;
    mfxIMPL impl_ = 0;
};

// ---------------------------------------------------------------------------

class MFXDecoderTest : public testing::Test {
protected:
    void SetUp() override {
        LoggingConfig config;
        config.filtersFile.clear();
        SetupLogging(config);
        log4cplus::Logger::getInstance("Cumora.MFXDecoder")
            .addAppender(log4cplus::SharedAppenderPtr(recorder_.get()));
    }
    void TearDown() override {
        decoder_.reset();
        ShutdownLogging();
    }

    MFXDecoder& Decoder() {
        if (!decoder_) {
            decoder_ = std::make_unique<MFXDecoder>(std::make_unique<FakeSession>(sdk_));
        }
        return *decoder_;
    }

    // Decodes `payload` into frame_ as the frame queue would.
    void Decode(const std::vector<uint8_t>& payload) {
        ASSERT_TRUE(frame_.ReserveData(uint32_t(payload.size())));
        std::memcpy(frame_.data, payload.data(), payload.size());
        Decoder().Decode(frame_);
    }

    std::vector<std::string> Warnings() {
        std::vector<std::string> warnings;
        for (const std::string& line : recorder_->Lines()) {
            if (line.rfind("WARN ", 0) == 0) {
                warnings.push_back(line);
            }
        }
        return warnings;
    }

    // The fake's picture as packed pixels, for the crop rectangle.
    static std::vector<uint8_t> Expected(const Crop& crop, uint32_t frame) {
        std::vector<uint8_t> pixels;
        for (uint32_t y = crop.y; y < uint32_t(crop.y + crop.h); ++y) {
            for (uint32_t x = crop.x; x < uint32_t(crop.x + crop.w); ++x) {
                pixels.insert(pixels.end(),
                              {LumaAt(x, y, frame), CbAt(x / 2, y / 2), CrAt(x / 2, y / 2), 255});
            }
        }
        return pixels;
    }

    std::vector<uint8_t> Pixels() const {
        return std::vector<uint8_t>(frame_.pixels, frame_.pixels + frame_.pixelSize);
    }

    log4cplus::helpers::SharedObjectPtr<testing_support::RecordingAppender> recorder_{
        new testing_support::RecordingAppender};
    FakeSdk sdk_;
    std::unique_ptr<MFXDecoder> decoder_;
    FrameRecord frame_;
};

// The session opens on the hardware implementation when there is one, on
// the software implementation otherwise, always asking for API 1.0. With
// neither, the software decoder takes over for good: the SDK is asked once,
// the reason is logged once however many frames follow, and the overlay is
// told.
TEST_F(MFXDecoderTest, SessionFallsBackFromHardwareToSoftware) {
    struct Case {
        const char* name;
        mfxStatus hardware, software;
        MFXDecoder::Implementation implementation;
        bool decodes;
        const char* note;
    };
    const Case cases[] = {
        {"hardware", MFX_ERR_NONE, MFX_ERR_UNSUPPORTED, MFXDecoder::Implementation::Hardware, true,
         nullptr},
        {"software", MFX_ERR_UNSUPPORTED, MFX_ERR_NONE, MFXDecoder::Implementation::Software, true,
         "No hardware decoder available: the SDK's software implementation decodes"},
        {"neither", MFX_ERR_UNSUPPORTED, MFX_ERR_NOT_FOUND, MFXDecoder::Implementation::None, false,
         "No hardware decoder available: decoding in software"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        decoder_.reset();
        sdk_ = FakeSdk{};
        sdk_.hardwareInit = c.hardware;
        sdk_.softwareInit = c.software;
        recorder_->Clear();

        for (int i = 0; i < 3; ++i) {
            frame_.damaged = false;
            Decode(Idr(64, 32));
        }
        EXPECT_EQ(Decoder().GetImplementation(), c.implementation);
        if (c.decodes) {
            EXPECT_EQ(frame_.width, 64);
            EXPECT_EQ(frame_.height, 32);
            EXPECT_EQ(frame_.pixelSize, 64u * 32u * 4u);
        } else {
            // The software decoder finds no picture in the synthetic slices.
            EXPECT_TRUE(frame_.damaged);
        }
        if (c.note) {
            EXPECT_STREQ(Decoder().StatusNote(), c.note);
        } else {
            EXPECT_EQ(Decoder().StatusNote(), nullptr);
        }
        EXPECT_THAT(sdk_.sessionVersions, testing::Each(100)) << "API version 1.0";
        if (c.decodes) {
            EXPECT_EQ(sdk_.Count("SessionInit hardware"), 1) << "the open session is kept";
            EXPECT_THAT(Warnings(), testing::IsEmpty());
        } else {
            // The software decoder took over after the first frame (these
            // synthetic slices decode to nothing there either).
            EXPECT_TRUE(Decoder().IsSoftwareFallback());
            EXPECT_EQ(sdk_.Count("SessionInit hardware"), 1) << "the SDK is not asked again";
            EXPECT_EQ(sdk_.Count("SessionInit software"), 1);
            EXPECT_EQ(sdk_.Count("CreateDecode"), 0);
            EXPECT_THAT(Warnings(),
                        ElementsAre("WARN No hardware H.264 decoder available: no media SDK "
                                    "implementation could be opened (hardware: "
                                    "MFX_ERR_UNSUPPORTED (-3), software: MFX_ERR_NOT_FOUND (-9)). "
                                    "Decoding in software instead (the decoder of -d h264)."));
        }
        EXPECT_STREQ(Decoder().DisplayName(),
                     c.decodes ? "MFX" : "H264 (software, in place of MFX)");
    }
}

// The first IDR picture sets everything up in order: the allocator is
// registered right after the session opens, the header is read with the
// Part's parameters, and one surface is allocated whatever the decoder
// suggests. The picture is then decoded, synchronised with one 1000 ms wait,
// and converted.
TEST_F(MFXDecoderTest, FirstIdrPictureSetsUpAndDecodes) {
    Decode(Idr(64, 32));
    EXPECT_THAT(sdk_.calls, ElementsAre("SessionInit hardware", "SetFrameAllocator", "CreateDecode",
                                        "DecodeHeader", "DecodeInit", "Query", "QueryIOSurf",
                                        "DecodeFrameAsync", "SyncOperation"));
    EXPECT_EQ(sdk_.initParam.mfx.CodecId, mfxU32(MFX_CODEC_AVC));
    EXPECT_EQ(sdk_.initParam.AsyncDepth, 1);
    EXPECT_EQ(sdk_.initParam.IOPattern, MFX_IOPATTERN_OUT_SYSTEM_MEMORY);
    EXPECT_THAT(sdk_.syncWaits, ElementsAre(1000u));
    EXPECT_TRUE(Decoder().IsInitialized());
    // The fake's internal frame and the decoder's one surface.
    ASSERT_NE(sdk_.Allocator(), nullptr);
    EXPECT_EQ(sdk_.Allocator()->OutstandingResponses(), 2u);

    ASSERT_EQ(frame_.width, 64);
    ASSERT_EQ(frame_.height, 32);
    EXPECT_EQ(Pixels(), Expected({0, 0, 64, 32}, 0));
    EXPECT_EQ(frame_.pixelCapacity, FrameRecord::kFreshBufferSize) << "the buffer is reused";

    // Later frames only decode.
    sdk_.calls.clear();
    Decode(Predicted(64, 32));
    EXPECT_THAT(sdk_.calls, ElementsAre("DecodeFrameAsync", "SyncOperation"));
    EXPECT_EQ(Pixels(), Expected({0, 0, 64, 32}, 1));
}

// The payload has no parameter sets and no start codes: the decoder gets an
// Annex B access unit with the stream's fixed SPS and PPS before each IDR
// picture, and each slice's data unchanged behind an ordinary header.
TEST_F(MFXDecoderTest, SdkReceivesAnnexBWithTheFixedParameterSets) {
    Decode(Idr(1920, 1080));
    Decode(Predicted(1920, 1080));
    ASSERT_EQ(sdk_.accessUnits.size(), 2u);

    const std::vector<uint8_t> startCode = {0, 0, 0, 1};
    const std::vector<uint8_t>& idr = sdk_.accessUnits[0];
    ASSERT_GE(idr.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(idr.begin(), idr.begin() + 4), startCode);
    const auto idrUnits = h264::SplitAnnexBNalUnits(idr.data(), idr.size());
    ASSERT_EQ(idrUnits.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(idrUnits[0].begin(), idrUnits[0].end()),
              h264::WriteSequenceParameterSet(1920, 1080));
    EXPECT_EQ(std::vector<uint8_t>(idrUnits[1].begin(), idrUnits[1].end()),
              h264::WritePictureParameterSet());
    EXPECT_EQ(idrUnits[2][0] & 0x1f, h264::kNalIdrSlice);

    const std::vector<uint8_t>& predicted = sdk_.accessUnits[1];
    const auto predictedUnits = h264::SplitAnnexBNalUnits(predicted.data(), predicted.size());
    ASSERT_EQ(predictedUnits.size(), 1u);
    EXPECT_EQ(predictedUnits[0][0] & 0x1f, h264::kNalSlice);
    const std::vector<uint8_t> rbsp =
        h264::RemoveEmulationPrevention(predictedUnits[0].data() + 1, predictedUnits[0].size() - 1);
    ASSERT_GE(rbsp.size(), kSliceData.size());
    EXPECT_EQ(std::vector<uint8_t>(rbsp.end() - kSliceData.size(), rbsp.end()), kSliceData);

    // The SPS's cropping gives the 1080-line picture of a 1088-line grid,
    // larger than the fresh pixel buffer.
    EXPECT_EQ(sdk_.lastRequest.Info.Height, 1088);
    EXPECT_EQ(frame_.width, 1920);
    EXPECT_EQ(frame_.height, 1080);
    EXPECT_EQ(frame_.pixelSize, 1920u * 1080u * 4u);
    EXPECT_EQ(Pixels(), Expected({0, 0, 1920, 1080}, 1));
}

// A stream that starts with a predicted frame has no header yet: the frame
// comes out 0 x 0 after a bounded number of header reads, without a warning
// (this is not a missing implementation), and the next frame tries again.
TEST_F(MFXDecoderTest, FrameWithoutParameterSetsWaitsForTheNextIdrPicture) {
    Decode(Predicted(64, 32));
    EXPECT_EQ(frame_.width, 0);
    EXPECT_EQ(frame_.height, 0);
    EXPECT_EQ(frame_.pixelSize, 0u);
    EXPECT_EQ(sdk_.Count("DecodeHeader"), MFXDecoder::kMaxMoreDataCalls);
    EXPECT_EQ(sdk_.Count("DecodeInit"), 0);
    EXPECT_FALSE(Decoder().IsInitialized());
    EXPECT_FALSE(Decoder().IsUnavailable());
    EXPECT_EQ(Decoder().StatusNote(), nullptr);

    Decode(Predicted(64, 32));
    EXPECT_EQ(sdk_.Count("DecodeHeader"), 2 * MFXDecoder::kMaxMoreDataCalls);
    EXPECT_EQ(sdk_.Count("CloseDecode"), 2) << "each failed decode object is destroyed";

    Decode(Idr(64, 32));
    EXPECT_TRUE(Decoder().IsInitialized());
    EXPECT_EQ(frame_.width, 64);
    EXPECT_EQ(sdk_.Count("SessionInit hardware"), 1);
    EXPECT_THAT(Warnings(), testing::IsEmpty());
}

// Without an implementation to decode with, the software decoder takes over
// from the frame that failed: the stream's pictures come out as the
// software decoder makes them (in the format the renderer asks for), one
// WARN line says why, and the overlay names the decoder in use.
TEST_F(MFXDecoderTest, WithoutAnImplementationTheSoftwareDecoderShowsTheStream) {
    struct Case {
        const char* name;
        mfxStatus hardware, software;
        std::deque<mfxStatus> decoderInit;
        const char* reason;
    };
    const Case cases[] = {
        {"no implementation opens",
         MFX_ERR_UNSUPPORTED,
         MFX_ERR_NOT_FOUND,
         {},
         "no media SDK implementation could be opened (hardware: MFX_ERR_UNSUPPORTED (-3), "
         "software: MFX_ERR_NOT_FOUND (-9))"},
        {"the decoder cannot be set up",
         MFX_ERR_NONE,
         MFX_ERR_NONE,
         {MFX_ERR_UNSUPPORTED},
         "decoder initialisation failed with MFX_ERR_UNSUPPORTED (-3) on the hardware "
         "implementation"},
    };
    const std::vector<std::vector<uint8_t>>& stream = SceneStream();
    ASSERT_EQ(stream.size(), 6u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        decoder_.reset();
        sdk_ = FakeSdk{};
        sdk_.hardwareInit = c.hardware;
        sdk_.softwareInit = c.software;
        sdk_.decoderInitResults = c.decoderInit;
        recorder_->Clear();

        H264Decoder software;
        FrameRecord expected;
        for (size_t i = 0; i < stream.size(); ++i) {
            SCOPED_TRACE(i);
            const FramePixelFormat format =
                i < 3 ? FramePixelFormat::Native : FramePixelFormat::Bgra;
            ASSERT_TRUE(expected.ReserveData(uint32_t(stream[i].size())));
            std::memcpy(expected.data, stream[i].data(), stream[i].size());
            software.SetPreferredPixelFormat(format);
            software.Decode(expected);
            ASSERT_FALSE(expected.damaged);

            Decoder().SetPreferredPixelFormat(format);
            frame_.damaged = false;
            Decode(stream[i]);
            EXPECT_FALSE(frame_.damaged);
            ASSERT_EQ(frame_.width, 176);
            ASSERT_EQ(frame_.height, 144);
            EXPECT_EQ(frame_.pixelFormat, expected.pixelFormat);
            EXPECT_EQ(Pixels(),
                      std::vector<uint8_t>(expected.pixels, expected.pixels + expected.pixelSize));
        }
        EXPECT_TRUE(Decoder().IsSoftwareFallback());
        EXPECT_STREQ(Decoder().DisplayName(), "H264 (software, in place of MFX)");
        EXPECT_STREQ(Decoder().StatusNote(), "No hardware decoder available: decoding in software");
        EXPECT_STREQ(Decoder().GetDeblockingModeName(), software.GetDeblockingModeName());
        EXPECT_EQ(sdk_.Count("DecodeFrameAsync"), 0);
        EXPECT_THAT(Warnings(), ElementsAre("WARN No hardware H.264 decoder available: " +
                                            std::string(c.reason) +
                                            ". Decoding in software instead (the decoder of -d "
                                            "h264)."));
    }
}

// DecodeFrameAsync is called again with the same access unit while it asks
// for more data, but only a few times: a unit that can never satisfy it
// fails the frame instead of stalling the render tick.
TEST_F(MFXDecoderTest, MoreDataRepeatsAreBounded) {
    sdk_.moreDataCallsPerFrame = MFXDecoder::kMaxMoreDataCalls - 1;
    Decode(Idr(64, 32));
    EXPECT_EQ(frame_.width, 64) << "the last allowed call gives the picture";
    EXPECT_EQ(sdk_.Count("DecodeFrameAsync"), MFXDecoder::kMaxMoreDataCalls);

    sdk_.calls.clear();
    sdk_.neverEnoughData = true;
    Decode(Predicted(64, 32));
    EXPECT_EQ(frame_.width, 0);
    EXPECT_EQ(frame_.pixelSize, 0u);
    EXPECT_EQ(sdk_.Count("DecodeFrameAsync"), MFXDecoder::kMaxMoreDataCalls);
    EXPECT_EQ(sdk_.Count("SyncOperation"), 0);

    sdk_.neverEnoughData = false;
    Decode(Predicted(64, 32));
    EXPECT_EQ(frame_.width, 64);
}

// Failures after set-up: each fails its own frame only.
TEST_F(MFXDecoderTest, DecodeFailuresFailTheirFrame) {
    struct Case {
        const char* name;
        std::deque<mfxStatus> frameResults, syncResults;
    };
    const Case cases[] = {
        {"the decoder refuses the frame", {MFX_ERR_DEVICE_FAILED}, {}},
        {"the surface is still in use", {MFX_ERR_MORE_SURFACE}, {}},
        {"synchronisation fails", {}, {MFX_ERR_GPU_HANG}},
    };
    Decode(Idr(64, 32));
    ASSERT_EQ(frame_.width, 64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sdk_.frameResults = c.frameResults;
        sdk_.syncResults = c.syncResults;
        Decode(Predicted(64, 32));
        EXPECT_EQ(frame_.width, 0);
        EXPECT_EQ(frame_.pixelSize, 0u);
        Decode(Predicted(64, 32));
        EXPECT_EQ(frame_.width, 64);
    }
    EXPECT_EQ(sdk_.Count("CreateDecode"), 1);
}

// A sync wait that runs out fails its frame after one wait (the render tick
// is not held longer); the next frame checks without waiting, and skips
// while the runtime still works on the surface.
TEST_F(MFXDecoderTest, SyncWaitStallsOneTickAtMost) {
    Decode(Idr(64, 32));
    sdk_.syncWaits.clear();
    sdk_.calls.clear();
    sdk_.syncResults = {MFX_WRN_IN_EXECUTION, MFX_WRN_IN_EXECUTION, MFX_ERR_NONE};

    Decode(Predicted(64, 32));
    EXPECT_EQ(frame_.width, 0);
    EXPECT_THAT(sdk_.syncWaits, ElementsAre(1000u));

    Decode(Predicted(64, 32));
    EXPECT_EQ(frame_.width, 0);
    EXPECT_THAT(sdk_.syncWaits, ElementsAre(1000u, 0u));
    EXPECT_EQ(sdk_.Count("DecodeFrameAsync"), 1) << "the busy surface is not handed out again";

    Decode(Predicted(64, 32));
    EXPECT_EQ(frame_.width, 64);
    EXPECT_THAT(sdk_.syncWaits, ElementsAre(1000u, 0u, 0u, 1000u));
}

// The picture inside the crop rectangle, with the chroma of its own pixels
// when the rectangle starts on an odd column and row; a rectangle reaching
// outside the allocated surface is not read.
TEST_F(MFXDecoderTest, ConvertsTheCropRectangle) {
    sdk_.cropOverride = Crop{3, 1, 40, 20};
    Decode(Idr(64, 32));
    ASSERT_EQ(frame_.width, 40);
    ASSERT_EQ(frame_.height, 20);
    EXPECT_EQ(Pixels(), Expected({3, 1, 40, 20}, 0));

    for (const Crop crop :
         {Crop{0, 0, 65, 32}, Crop{60, 0, 8, 32}, Crop{0, 30, 64, 4}, Crop{0, 0, 0, 32}}) {
        sdk_.cropOverride = crop;
        Decode(Predicted(64, 32));
        EXPECT_EQ(frame_.width, 0);
        EXPECT_EQ(frame_.height, 0);
    }
}

// A 1280 x 720 picture fills the fresh frame's pixel buffer exactly.
TEST_F(MFXDecoderTest, HdPictureFitsTheFreshPixelBuffer) {
    Decode(Idr(1280, 720));
    EXPECT_EQ(frame_.width, 1280);
    EXPECT_EQ(frame_.height, 720);
    EXPECT_EQ(frame_.pixelSize, 3686400u);
    EXPECT_EQ(frame_.pixelCapacity, FrameRecord::kFreshBufferSize);
}

// Payloads that are not H.264 frames never reach the SDK.
TEST_F(MFXDecoderTest, MalformedPayloadFailsBeforeTheSdk) {
    const std::vector<uint8_t> truncated = [] {
        std::vector<uint8_t> payload = Idr(64, 32);
        payload.resize(payload.size() - 3);
        return payload;
    }();
    for (const std::vector<uint8_t>& payload :
         {std::vector<uint8_t>{1, 2, 3}, std::vector<uint8_t>{64, 0, 32, 0, 1, 0}, truncated}) {
        Decode(payload);
        EXPECT_EQ(frame_.width, 0);
        EXPECT_EQ(frame_.pixelSize, 0u);
    }
    EXPECT_THAT(sdk_.calls, testing::IsEmpty());
}

// A stream whose parameters change (a new picture size) makes the decoder
// report incompatible parameters: it is dropped with its surface, and the
// next IDR picture sets up at the new size.
TEST_F(MFXDecoderTest, ChangedStreamSetsUpAgain) {
    Decode(Idr(64, 32));
    ASSERT_EQ(frame_.width, 64);
    sdk_.frameResults = {MFX_ERR_INCOMPATIBLE_VIDEO_PARAM};
    Decode(Idr(128, 64));
    EXPECT_EQ(frame_.width, 0);
    EXPECT_FALSE(Decoder().IsInitialized());
    EXPECT_EQ(sdk_.Allocator()->OutstandingResponses(), 0u) << "surface and internal frame freed";

    Decode(Idr(128, 64));
    EXPECT_EQ(frame_.width, 128);
    EXPECT_EQ(frame_.height, 64);
    EXPECT_EQ(sdk_.Count("SessionInit hardware"), 1);
    EXPECT_EQ(Pixels(), Expected({0, 0, 128, 64}, 1));
}

// The decode object closes first (giving its internal frames back to the
// allocator), then the session; the allocator outlives both.
TEST_F(MFXDecoderTest, DestructionClosesDecoderThenSession) {
    Decode(Idr(64, 32));
    sdk_.calls.clear();
    decoder_.reset();
    EXPECT_THAT(sdk_.calls, ElementsAre("CloseDecode", "CloseSession"));
    EXPECT_EQ(sdk_.internalFrameFreed, MFX_ERR_NONE);
}

TEST_F(MFXDecoderTest, OnlyPredictedFramesMayReplaceAQueuedFrame) {
    const std::vector<uint8_t> idr = Idr(64, 32), predicted = Predicted(64, 32);
    EXPECT_FALSE(Decoder().CanReplaceQueued(idr.data(), uint32_t(idr.size())));
    EXPECT_TRUE(Decoder().CanReplaceQueued(predicted.data(), uint32_t(predicted.size())));
    EXPECT_FALSE(Decoder().CanReplaceQueued(idr.data(), 3));
}

// On the SDK's real dispatcher, as `-d mfx` runs it. On a machine without
// Intel graphics (like the test machines) the software decoder takes over
// and the stream shows, with one warning saying why; where an
// implementation exists, it shows the stream itself.
TEST_F(MFXDecoderTest, DispatcherSelectedByNameShowsTheStream) {
    const std::vector<std::vector<uint8_t>>& stream = SceneStream();
    ASSERT_FALSE(stream.empty());
    FrameDecoder frames;
    ASSERT_TRUE(frames.SetDecoderByName("mfx"));
    auto* mfx = dynamic_cast<MFXDecoder*>(frames.GetDecoder());
    ASSERT_NE(mfx, nullptr);
    ASSERT_TRUE(frames.IsDecodingOnArrival());
    for (const std::vector<uint8_t>& payload : stream) {
        uint8_t* buffer = frames.ReserveFrameBuffer(uint32_t(payload.size()));
        ASSERT_NE(buffer, nullptr);
        std::memcpy(buffer, payload.data(), payload.size());
        frames.PublishFrame();
    }
    const auto settled = [&frames, &stream] {
        const VideoPipelineCounts counts = frames.GetPipelineCounts();
        return counts.decoded + counts.frozen + counts.lost >= stream.size();
    };
    for (int i = 0; i < 5000 && !settled(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(settled());
    const FrameRecord* frame = frames.DecodeNextFrame();
    ASSERT_NE(frame, nullptr) << "no picture";
    EXPECT_EQ(frame->width, 176);
    EXPECT_EQ(frame->height, 144);
    EXPECT_EQ(frames.GetPipelineCounts().lost, 0u);
    if (!mfx->IsSoftwareFallback()) {
        GTEST_SKIP() << "an SDK implementation is installed and usable here";
    }
    EXPECT_STREQ(mfx->DisplayName(), "H264 (software, in place of MFX)");
    const std::vector<std::string> warnings = Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], testing::StartsWith("WARN No hardware H.264 decoder available: "));
}

}  // namespace
}  // namespace hexar
