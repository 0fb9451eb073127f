/*
 * Turns each picture into the client's H.264 frame payload by way of libx264. Create sets x264 to
 * the stream's fixed coding tools, with one slice per macroblock row. EncodeRgb converts to I420,
 * and EncodeI420 and Flush feed x264. Collect digests x264's reconstructed picture and passes the
 * access unit to TranslateAccessUnit. TranslateAccessUnit parses the SPS, PPS and slice headers,
 * checks them, and rewrites each slice with the fixed header into the payload. The SPS and PPS,
 * the count of pictures since the last IDR and the count of IDR pictures persist between calls, so
 * pictures must be encoded in order. After the last input, Flush is called until it returns an
 * empty payload.
 */
#include "host/h264_stream_writer.h"

#include <x264.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "foundation/text_format.h"
#include "h264/annexb.h"
#include "h264/bit_reader.h"
#include "h264/bit_writer.h"
#include "h264/picture_hash.h"
#include "h264/slice_header.h"

namespace qorvan::host {

namespace h264 = hexar::h264;

namespace {

// Only the low 16 bits are kept, low byte first: 0x1234 appends 0x34 then 0x12.
void AppendLe16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

// Least significant byte first: 0x01020304 appends 04 03 02 01.
void AppendLe32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(uint8_t(value >> shift));
    }
}

// Returns false so callers can write `return Fail(...)`. A null `error` just drops the text.
bool Fail(std::string* error, const std::string& text) {
    if (error) {
        *error = text;
    }
    return false;
}

// Cb and Cr of `count` interleaved pairs into two rows. Sixteen pairs at a
// time with SSE2 (every x86-64 processor has it): a 1080p picture's chroma
// is a megabyte, split for every picture.
void SplitInterleavedRow(const uint8_t* in, uint8_t* cb, uint8_t* cr, int count) {
    // Both loops share `x`. The SSE2 loop stops at the last multiple of 16 not above `count`, and
    // the scalar loop does the rest: for 540 pairs, 528 go by SSE2 and 12 go one by one.
    int x = 0;
#ifdef __SSE2__
    // Keeps the low byte of each 16-bit lane, which on little-endian x86 is the first byte of a
    // pair, Cb.
    const __m128i lowBytes = _mm_set1_epi16(0x00ff);
    for (; x + 16 <= count; x += 16) {
        // Two loads cover 32 bytes, which is 16 Cb/Cr pairs.
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x + 16));
        // After masking, each lane is at most 255, so the saturating pack never clamps and yields
        // 16 Cb bytes.
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(cb + x),
            _mm_packus_epi16(_mm_and_si128(first, lowBytes), _mm_and_si128(second, lowBytes)));
        // Shifting each lane right by 8 brings the second byte of each pair, Cr, down before the
        // same pack.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x),
                         _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8)));
    }
#endif
    for (; x < count; ++x) {
        cb[x] = in[2 * x];
        cr[x] = in[2 * x + 1];
    }
}

// The digest of x264's reconstructed picture of `width` x `height`. x264
// hands out its own frame buffer: 8-bit 4:2:0, as three planes (I420) or
// with Cb and Cr interleaved (NV12, x264's usual layout), which are split
// into `chroma` first.
std::optional<uint64_t> HashReconstruction(const x264_image_t& image, int width, int height,
                                           std::vector<uint8_t>& chroma, std::string* error) {
    const int layout = image.i_csp & X264_CSP_MASK;
    // HashPicture is given 8-bit rows read top-down, so high-depth or flipped images fall through
    // to the error below.
    const bool eightBit = (image.i_csp & (X264_CSP_HIGH_DEPTH | X264_CSP_VFLIP)) == 0;
    // Rounds up, so odd sizes would keep their last chroma column. For the even sizes Create
    // accepts, 1920 gives 960.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    // Planar output is hashed in place with x264's own strides.
    if (eightBit && layout == X264_CSP_I420 && image.i_plane == 3) {
        return h264::HashPicture({image.plane[0], image.i_stride[0]},
                                 {image.plane[1], image.i_stride[1]},
                                 {image.plane[2], image.i_stride[2]}, width, height);
    }
    if (eightBit && layout == X264_CSP_NV12 && image.i_plane == 2) {
        // `chroma` is the caller's persistent buffer, so once it has grown to size, later pictures
        // reuse its allocation.
        const size_t planeSize = size_t(chromaWidth) * chromaHeight;
        chroma.resize(2 * planeSize);
        uint8_t* cb = chroma.data();
        // Cr follows Cb directly. Both planes are packed with stride chromaWidth, as the
        // HashPicture call below passes.
        uint8_t* cr = cb + planeSize;
        for (int y = 0; y < chromaHeight; ++y) {
            // Row y of the interleaved plane holds chromaWidth pairs, which is 2 * chromaWidth
            // bytes.
            SplitInterleavedRow(image.plane[1] + ptrdiff_t(y) * image.i_stride[1],
                                cb + size_t(y) * chromaWidth, cr + size_t(y) * chromaWidth,
                                chromaWidth);
        }
        return h264::HashPicture({image.plane[0], image.i_stride[0]}, {cb, chromaWidth},
                                 {cr, chromaWidth}, width, height);
    }
    // Other layouts are reported, not converted.
    Fail(error,
         hexar::FormatString("x264 reconstructed picture in colour space 0x%x with %d planes",
                             unsigned(image.i_csp), image.i_plane));
    return std::nullopt;
}

}  // namespace

// Closes the x264 handle when the writer is destroyed, including when Create gives up after
// opening it. A null handle is skipped.
struct H264StreamWriter::Encoder {
    x264_t* handle = nullptr;
    ~Encoder() {
        if (handle) {
            x264_encoder_close(handle);
        }
    }
};

H264StreamWriter::H264StreamWriter(const H264StreamSettings& settings)
    : settings_(settings), encoder_(std::make_unique<Encoder>()) {}

H264StreamWriter::~H264StreamWriter() {
    // Every write is already flushed, so closing only releases the files.
    if (payloadFile_) {
        std::fclose(payloadFile_);
    }
    if (annexBFile_) {
        std::fclose(annexBFile_);
    }
}

std::unique_ptr<H264StreamWriter> H264StreamWriter::Create(const H264StreamSettings& settings,
                                                           std::string* error) {
    // Both sides must be even and within 16..4096: 1920x1080 passes, 1921x1080 does not.
    if (settings.width < 16 || settings.height < 16 || settings.width > 4096 ||
        settings.height > 4096 || settings.width % 2 || settings.height % 2) {
        Fail(error, hexar::FormatString("unsupported picture size %ux%u", settings.width,
                                        settings.height));
        return nullptr;
    }
    x264_param_t param;
    // The zerolatency tune is applied first, then the fields below override it.
    if (x264_param_default_preset(&param, settings.preset.c_str(), "zerolatency") < 0) {
        Fail(error, "unknown x264 preset " + settings.preset);
        return nullptr;
    }
    param.i_log_level = X264_LOG_ERROR;
    param.i_csp = X264_CSP_I420;
    param.i_width = int(settings.width);
    param.i_height = int(settings.height);
    // A zero frame rate would make a zero numerator, so it is clamped to 1.
    param.i_fps_num = std::max<uint32_t>(settings.framesPerSecond, 1);
    param.i_fps_den = 1;
    param.b_vfr_input = 0;
    // Frame threads: slice threads would stop the deblocking filter at
    // slice edges, which the stream's fixed parameters cannot express.
    param.i_threads = settings.threads;
    param.b_sliced_threads = 0;
    // With no lookahead, the only delay between input and output is the frame-thread delay.
    param.i_sync_lookahead = 0;
    param.rc.i_lookahead = 0;
    // The coding tools of the stream's fixed parameters.
    param.b_cabac = 1;
    param.i_cabac_init_idc = 0;
    // With no B-frames and one reference, output order equals input order and each P picture
    // predicts from the one before.
    param.i_bframe = 0;
    param.i_frame_reference = 1;
    param.analyse.b_transform_8x8 = 0;
    param.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
    param.analyse.b_weighted_bipred = 0;
    param.b_deblocking_filter = 1;
    param.i_deblocking_filter_alphac0 = 0;
    param.i_deblocking_filter_beta = 0;
    param.b_constrained_intra = 0;
    param.b_interlaced = 0;
    // Psychovisual options would move the chroma QP offset away from 0.
    param.analyse.b_psy = 0;
    param.analyse.i_chroma_qp_offset = 0;
    param.b_open_gop = 0;
    param.b_intra_refresh = 0;
    // A value of 0 or below becomes 1, an intra-only stream. The minimum is lowered to match: with
    // a maximum of 1, the minimum becomes 1.
    param.i_keyint_max = std::max(settings.keyframeInterval, 1);
    param.i_keyint_min = std::min(param.i_keyint_min, param.i_keyint_max);
    // One slice per macroblock row.
    param.i_slice_max_mbs = int(h264::MacroblocksFor(settings.width));
    param.i_slice_count = 0;
    param.b_annexb = 1;
    // Keyframes carry their own SPS and PPS. Later access units without them are parsed with the
    // sets kept in sps_ and pps_.
    param.b_repeat_headers = 1;
    param.b_aud = 0;
    // Every picture deblocked as a decoder does it, so the output picture of
    // each call is what the client must show (its digest goes with the
    // payload).
    param.b_full_recon = 1;
    // The switch has no default, so a value outside the three cases leaves the preset's rate
    // control.
    switch (settings.rateControl) {
        case H264StreamSettings::RateControl::ConstantQuality:
            param.rc.i_rc_method = X264_RC_CRF;
            param.rc.f_rf_constant = settings.constantQuality;
            break;
        case H264StreamSettings::RateControl::Bitrate:
            param.rc.i_rc_method = X264_RC_ABR;
            param.rc.i_bitrate = settings.bitrateKbps;
            param.rc.i_vbv_max_bitrate = settings.bitrateKbps;
            // About a quarter second of buffer keeps pictures even in size.
            param.rc.i_vbv_buffer_size = std::max(settings.bitrateKbps / 4, 1);
            break;
        case H264StreamSettings::RateControl::ConstantQp:
            param.rc.i_rc_method = X264_RC_CQP;
            param.rc.i_qp_constant = settings.quantiser;
            break;
    }

    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<H264StreamWriter> writer(new H264StreamWriter(settings));
    writer->encoder_->handle = x264_encoder_open(&param);
    // Returning here destroys the writer, and the Encoder with its null handle does nothing.
    if (!writer->encoder_->handle) {
        Fail(error, "x264 rejected the encoder settings");
        return nullptr;
    }
    if (!settings.payloadFilePath.empty()) {
        // "wb" truncates an existing file.
        writer->payloadFile_ = std::fopen(settings.payloadFilePath.c_str(), "wb");
        if (!writer->payloadFile_) {
            Fail(error, "cannot create " + settings.payloadFilePath);
            return nullptr;
        }
    }
    if (!settings.annexBFilePath.empty()) {
        writer->annexBFile_ = std::fopen(settings.annexBFilePath.c_str(), "wb");
        if (!writer->annexBFile_) {
            Fail(error, "cannot create " + settings.annexBFilePath);
            return nullptr;
        }
    }
    return writer;
}

std::optional<H264EncodedPicture> H264StreamWriter::EncodeRgb(const uint8_t* rgb,
                                                              std::string* error) {
    const size_t lumaSize = size_t(settings_.width) * settings_.height;
    // Valid because both sides are even: 1920x1080 gives 2073600 luma bytes and 518400 for each
    // chroma plane.
    const size_t chromaSize = lumaSize / 4;
    // Reused between calls, so it is allocated only while growing.
    rgbPlanes_.resize(lumaSize + 2 * chromaSize);
    uint8_t* y = rgbPlanes_.data();
    uint8_t* u = y + lumaSize;
    uint8_t* v = u + chromaSize;
    ConvertRgbToI420(rgb, settings_.width, settings_.height, y, u, v);
    const int width = int(settings_.width);
    // Chroma rows are width / 2 bytes, matching the packed planes filled above.
    return EncodeI420(y, width, u, width / 2, v, width / 2, error);
}

std::optional<H264EncodedPicture> H264StreamWriter::EncodeI420(const uint8_t* y, int yStride,
                                                               const uint8_t* u, int uStride,
                                                               const uint8_t* v, int vStride,
                                                               std::string* error) {
    x264_picture_t input;
    x264_picture_init(&input);
    input.img.i_csp = X264_CSP_I420;
    input.img.i_plane = 3;
    // x264 only reads the input planes.
    input.img.plane[0] = const_cast<uint8_t*>(y);
    input.img.plane[1] = const_cast<uint8_t*>(u);
    input.img.plane[2] = const_cast<uint8_t*>(v);
    input.img.i_stride[0] = yStride;
    input.img.i_stride[1] = uStride;
    input.img.i_stride[2] = vStride;
    // Counts input pictures, one per call, so x264 sees a constant frame rate.
    input.i_pts = pts_++;
    // The request is used up by this input, even when its output comes back calls later with frame
    // threads.
    input.i_type = intraRequested_ ? X264_TYPE_IDR : X264_TYPE_AUTO;
    intraRequested_ = false;

    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    x264_picture_t output;
    const int bytes = x264_encoder_encode(encoder_->handle, &nals, &nalCount, &input, &output);
    return Collect(bytes, nals, nalCount, &output, error);
}

std::optional<H264EncodedPicture> H264StreamWriter::Flush(std::string* error) {
    // With nothing left inside x264, an empty picture is returned without calling it. This is the
    // signal to stop flushing.
    if (x264_encoder_delayed_frames(encoder_->handle) <= 0) {
        return H264EncodedPicture{};
    }
    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    x264_picture_t output;
    // A null input asks x264 for a delayed picture only.
    const int bytes = x264_encoder_encode(encoder_->handle, &nals, &nalCount, nullptr, &output);
    return Collect(bytes, nals, nalCount, &output, error);
}

std::optional<H264EncodedPicture> H264StreamWriter::Collect(int bytes, const void* nalArray,
                                                            int nalCount, const void* output,
                                                            std::string* error) {
    if (bytes < 0) {
        Fail(error, "x264 failed to encode a picture");
        return std::nullopt;
    }
    H264EncodedPicture picture;
    // While frame threads fill up, no picture comes out: the payload stays empty and no counter
    // changes.
    if (bytes == 0 || nalCount == 0) {
        return picture;
    }
    // With Annex B output the NAL units lie one after another in memory.
    const auto* nals = static_cast<const x264_nal_t*>(nalArray);
    // Copies all `bytes` bytes from the first NAL unit's start, relying on that contiguity.
    picture.annexB.assign(nals[0].p_payload, nals[0].p_payload + bytes);
    // The output picture of the call that returned these NAL units is their
    // picture, however many calls the frame threads delayed it by; x264
    // reuses its buffer, so it is digested now.
    const std::optional<uint64_t> hash =
        HashReconstruction(static_cast<const x264_picture_t*>(output)->img, int(settings_.width),
                           int(settings_.height), chromaPlanes_, error);
    if (!hash) {
        // HashReconstruction has already set `error`.
        return std::nullopt;
    }
    picture.pictureHash = *hash;
    // The access unit is read from picture.annexB while picture.payload is filled, which are two
    // separate members.
    if (!TranslateAccessUnit(picture.annexB, picture, error)) {
        return std::nullopt;
    }
    // Reached only for complete pictures, so empty outputs add nothing to the side files.
    SaveSideFiles(picture);
    return picture;
}

bool H264StreamWriter::TranslateAccessUnit(const std::vector<uint8_t>& annexB,
                                           H264EncodedPicture& picture, std::string* error) {
    const uint32_t mbWidth = h264::MacroblocksFor(settings_.width);
    const uint32_t mbHeight = h264::MacroblocksFor(settings_.height);
    std::vector<uint8_t>& payload = picture.payload;
    AppendLe16(payload, settings_.width);
    AppendLe16(payload, settings_.height);
    // Placeholder, overwritten in payload[4] and payload[5] once every slice has been checked.
    AppendLe16(payload, 0);  // frame type, known after the first slice

    uint32_t sliceCount = 0;
    std::vector<uint8_t> rbsp;
    for (std::span<const uint8_t> nal : h264::SplitAnnexBNalUnits(annexB.data(), annexB.size())) {
        const uint8_t nalHeader = nal[0];
        // The NAL type is the low five bits of the header byte.
        const uint8_t nalType = nalHeader & 0x1f;
        rbsp = h264::RemoveEmulationPrevention(nal.data() + 1, nal.size() - 1);
        if (nalType == h264::kNalSequenceParameterSet) {
            // Replaces the kept SPS. A failed parse leaves it empty, so later slices also fail
            // until a new SPS arrives.
            sps_ = h264::ParseSequenceParameterSet(rbsp.data(), rbsp.size(), error);
            if (!sps_) {
                return false;
            }
            if (sps_->width != settings_.width || sps_->height != settings_.height) {
                return Fail(error,
                            hexar::FormatString("x264 SPS for %ux%u", sps_->width, sps_->height));
            }
            continue;
        }
        if (nalType == h264::kNalPictureParameterSet) {
            pps_ = h264::ParsePictureParameterSet(rbsp.data(), rbsp.size(), error);
            if (!pps_) {
                return false;
            }
            continue;
        }
        if (nalType != h264::kNalSlice && nalType != h264::kNalIdrSlice) {
            continue;  // SEI and the like carry nothing the client needs
        }
        if (!sps_ || !pps_) {
            return Fail(error, "x264 slice before its parameter sets");
        }
        // Checked for every slice, against whichever parameter sets were parsed last.
        const std::string mismatch = h264::MismatchWithFixedParameters(*sps_, *pps_);
        if (!mismatch.empty()) {
            return Fail(error, "x264 parameter sets differ from the stream's: " + mismatch);
        }
        const std::optional<h264::SliceHeader> header =
            h264::ParseSliceHeader(rbsp.data(), rbsp.size(), nalHeader, *sps_, *pps_, error);
        if (!header) {
            return false;
        }
        // Slice n must start at macroblock n * mbWidth: with 120 macroblocks per row, slice 3
        // starts at 360.
        if (header->firstMbInSlice != sliceCount * mbWidth) {
            return Fail(error, hexar::FormatString("slice %u starts at macroblock %u", sliceCount,
                                                   header->firstMbInSlice));
        }
        if (header->cabacInitIdc != h264::kCabacInitIdc) {
            return Fail(error, "x264 slice with another cabac_init_idc");
        }
        // x264 switches the filter off where it would do nothing: below QP
        // 16 with no per-macroblock QP changes no edge is filtered.
        const int32_t sliceQp = pps_->picInitQp + header->sliceQpDelta;
        const bool filterOffAsNoOp = header->disableDeblockingFilterIdc == 1 && sliceQp < 16;
        // Otherwise the filter must be on with zero alpha and beta offsets, as Create configured.
        if (!filterOffAsNoOp && (header->disableDeblockingFilterIdc != 0 ||
                                 header->sliceAlphaC0Offset != 0 || header->sliceBetaOffset != 0)) {
            return Fail(error, hexar::FormatString(
                                   "x264 slice with other deblocking settings (mode %u at QP %d)",
                                   header->disableDeblockingFilterIdc, sliceQp));
        }
        // The first slice decides whether the picture is intra. Every later slice must agree.
        if (sliceCount == 0) {
            picture.intra = header->IsIntra();
            // Every intra picture starts the numbering afresh: it refers to
            // nothing, and the one reference of what follows is itself.
            if (picture.intra) {
                picturesSinceIdr_ = 0;
                ++idrPictures_;
            }
        } else if (picture.intra != header->IsIntra()) {
            return Fail(error, "x264 picture mixing intra and predicted slices");
        }
        // frame_num is picturesSinceIdr_ wrapped to kLog2MaxFrameNum bits. The POC LSB steps by
        // two per picture: the fifth picture after an IDR (picturesSinceIdr_ 5) gets frame_num 5
        // and POC LSB 10, before wrapping.
        h264::FixedSliceHeader fixed = h264::ToFixedSliceHeader(
            *header, pps_->picInitQp, picturesSinceIdr_ % (1u << h264::kLog2MaxFrameNum),
            (2 * picturesSinceIdr_) % (1u << h264::kLog2MaxPicOrderCntLsb));
        // The first IDR picture gets id 0, the next 1, and so on, wrapping at 16 bits. Predicted
        // pictures use 0.
        fixed.idrPicId = picture.intra ? (idrPictures_ - 1) & 0xffff : 0;
        h264::BitWriter writer;
        h264::WriteFixedSliceHeader(fixed, writer);
        // Everything after x264's parsed header is copied unchanged from byte dataOffset of the
        // RBSP.
        writer.WriteBytes(rbsp.data() + header->dataOffset, rbsp.size() - header->dataOffset);
        const std::vector<uint8_t> unit =
            h264::AddEmulationPrevention(writer.Bytes().data(), writer.Bytes().size());
        if (unit.size() > h264::kMaxSliceUnitBytes) {
            return Fail(error,
                        hexar::FormatString("slice %u takes %zu bytes, more than %zu", sliceCount,
                                            unit.size(), h264::kMaxSliceUnitBytes));
        }
        // Each slice is framed by its u32 little-endian byte count.
        AppendLe32(payload, uint32_t(unit.size()));
        payload.insert(payload.end(), unit.begin(), unit.end());
        ++sliceCount;
    }
    // There must be one slice per macroblock row, so 720 lines need 45 slices.
    if (sliceCount != mbHeight) {
        return Fail(error, hexar::FormatString("x264 coded %u slices for %u macroblock rows",
                                               sliceCount, mbHeight));
    }
    // Never kH264FrameTypeReplaceable: the next picture predicts from this one.
    const uint16_t frameType = picture.intra ? kH264FrameTypeIntra : kH264FrameTypePredicted;
    // Patches the placeholder at bytes 4 and 5, after width and height, low byte first.
    payload[4] = uint8_t(frameType);
    payload[5] = uint8_t(frameType >> 8);
    // Counted only for a picture that translated fully, so a failed picture does not advance
    // frame_num.
    ++picturesSinceIdr_;
    return true;
}

void H264StreamWriter::SaveSideFiles(const H264EncodedPicture& picture) {
    // Each payload is written behind its u32 little-endian length, and both files are flushed per
    // picture so a partial file is readable.
    if (payloadFile_) {
        std::vector<uint8_t> length;
        AppendLe32(length, uint32_t(picture.payload.size()));
        std::fwrite(length.data(), 1, length.size(), payloadFile_);
        std::fwrite(picture.payload.data(), 1, picture.payload.size(), payloadFile_);
        std::fflush(payloadFile_);
    }
    if (annexBFile_) {
        std::fwrite(picture.annexB.data(), 1, picture.annexB.size(), annexBFile_);
        std::fflush(annexBFile_);
    }
}

}  // namespace qorvan::host
