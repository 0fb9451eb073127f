// Decoding speed of our H.264 decoder against libavcodec on the render
// server's stream (the host's animated scene coded by x264 through the
// stream writer), and a check that both decode the same pictures.
//
//   h264_decode_bench make <file> --size WxH --frames N [--fps 60]
//                          [--bitrate-kbps 8000] [--keyint 60]
//   h264_decode_bench make <file> --source CLIP.y4m [--frames N] [...]
//       renders N frames of the scene, or takes the pictures of a recorded
//       clip (its own size; played in a loop when N is more than it holds,
//       all of it once without --frames), codes them with bit-rate control
//       and writes the frame payloads to <file> and x264's own Annex B
//       stream to <file>.h264.
//   h264_decode_bench run <file> [--threads 1,2] [--repeat 3] [--load 0]
//       decodes every picture with hexar::h264::Decoder (DecodePicture for
//       "decode", DecodeFrame for "decode+pack") and with libavcodec on x264's
//       access units, one packet a picture (one thread; more threads in
//       low-delay slice-threaded mode, and in frame-threaded mode, which
//       returns each picture threads - 1 packets late; its last pictures
//       come with a drain timed on the last packet). Every decoder, thread count and mode
//       takes its turn pass by pass, so machine noise falls on all alike.
//       Prints frames per second, mean, p99 and worst frame time, the best
//       time (the mean of each picture's fastest pass, which leaves out what
//       other work on the machine added), the time ratios ours / libavcodec
//       of the mean and of the best times, and the speed-up from the first
//       thread count to the others. --load N keeps N more threads spinning
//       at normal priority through the timed passes, as other programs on a
//       busy machine would. libavcodec's "decode+pack"
//       adds this program's plain packing loop to (Y, Cb, Cr, 255). Before the
//       timing an untimed pass compares our planes and packed output with
//       libavcodec's on every picture and reports the first mismatch, and
//       prints the macroblock QPs libavcodec saw.
//
// Time an optimised build:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//         -DQORVAN_BUILD_TESTS=OFF -DQORVAN_BUILD_BENCH=ON
//   ninja -C build-bench h264_decode_bench
//   build-bench/bench/h264_decode_bench make /tmp/720p.payloads --size 1280x720
//         --frames 300 --fps 60 --bitrate-kbps 10000
//   build-bench/bench/h264_decode_bench run /tmp/720p.payloads --threads 1,2

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/video_enc_params.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "h264/annexb.h"
#include "h264/decoder.h"
#include "h264/stream_parameters.h"
#include "host/h264_stream_writer.h"
#include "host/scene.h"
#include "host/y4m_reader.h"

namespace {

namespace h264 = hexar::h264;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr char kAnnexBSuffix[] = ".h264";

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "h264_decode_bench: %s\n", message.c_str());
    std::exit(1);
}

void Usage() {
    std::fprintf(stderr,
                 "usage: h264_decode_bench make <file> (--size WxH --frames N | --source CLIP.y4m "
                 "[--frames N])\n"
                 "                          [--fps 60] [--bitrate-kbps 8000] [--keyint 60]\n"
                 "       h264_decode_bench run <file> [--threads 1,2] [--repeat 3] [--load 0]\n");
    std::exit(2);
}

long ReadNumber(const std::string& option, const std::string& text, long low, long high) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high) {
        Fail(option + ": '" + text + "' is not a number from " + std::to_string(low) + " to " +
             std::to_string(high));
    }
    return value;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail("cannot read " + path);
    }
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

uint32_t Le16(const uint8_t* p) {
    return p[0] | uint32_t(p[1]) << 8;
}

uint32_t Le32(const uint8_t* p) {
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// --- make -------------------------------------------------------------------

int Make(const std::string& file, const std::vector<std::string>& arguments) {
    qorvan::host::H264StreamSettings settings;
    settings.rateControl = qorvan::host::H264StreamSettings::RateControl::Bitrate;
    long frames = 0;
    std::unique_ptr<qorvan::host::Y4mReader> clip;
    std::string error;
    for (size_t i = 0; i < arguments.size(); i += 2) {
        const std::string& option = arguments[i];
        if (i + 1 >= arguments.size()) {
            Fail(option + " needs a value");
        }
        const std::string& value = arguments[i + 1];
        if (option == "--size") {
            const size_t x = value.find('x');
            if (x == std::string::npos) {
                Fail("--size: '" + value + "' is not WxH");
            }
            settings.width = uint32_t(ReadNumber(option, value.substr(0, x), 16, 4096));
            settings.height = uint32_t(ReadNumber(option, value.substr(x + 1), 16, 4096));
        } else if (option == "--source") {
            clip = qorvan::host::Y4mReader::Open(value, &error);
            if (!clip) {
                Fail(error);
            }
        } else if (option == "--frames") {
            frames = ReadNumber(option, value, 1, 1'000'000);
        } else if (option == "--fps") {
            settings.framesPerSecond = uint32_t(ReadNumber(option, value, 1, 1000));
        } else if (option == "--bitrate-kbps") {
            settings.bitrateKbps = int(ReadNumber(option, value, 1, 1'000'000));
        } else if (option == "--keyint") {
            settings.keyframeInterval = int(ReadNumber(option, value, 1, 1'000'000));
        } else {
            Fail("unknown option " + option);
        }
    }
    if (clip) {
        settings.width = clip->Width();
        settings.height = clip->Height();
        frames = frames != 0 ? frames : long(clip->PictureCount());
    }
    if (settings.width == 0 || frames == 0) {
        Usage();
    }
    settings.payloadFilePath = file;
    settings.annexBFilePath = file + kAnnexBSuffix;
    auto writer = qorvan::host::H264StreamWriter::Create(settings, &error);
    if (!writer) {
        Fail(error);
    }
    const qorvan::host::Scene scene(settings.width, settings.height);
    Bytes rgb(clip ? 0 : scene.FrameBytes());
    Bytes i420(clip ? clip->PictureBytes() : 0);
    size_t payloadBytes = 0;
    long intra = 0;
    long written = 0;
    auto count = [&](const std::optional<qorvan::host::H264EncodedPicture>& picture) {
        if (!picture) {
            Fail("picture " + std::to_string(written) + ": " + error);
        }
        if (!picture->payload.empty()) {
            payloadBytes += picture->payload.size();
            intra += picture->intra ? 1 : 0;
            ++written;
        }
        return !picture->payload.empty();
    };
    for (long frame = 0; frame < frames; ++frame) {
        if (clip) {
            if (!clip->ReadPicture(size_t(frame), i420.data(), &error)) {
                Fail(error);
            }
            const int width = int(settings.width);
            const uint8_t* y = i420.data();
            const uint8_t* u = y + size_t(width) * settings.height;
            const uint8_t* v = u + size_t(width / 2) * (settings.height / 2);
            count(writer->EncodeI420(y, width, u, width / 2, v, width / 2, &error));
        } else {
            scene.Render(uint64_t(frame), rgb.data());
            count(writer->EncodeRgb(rgb.data(), &error));
        }
    }
    while (count(writer->Flush(&error))) {
    }
    writer.reset();  // closes the files
    const double seconds = double(written) / settings.framesPerSecond;
    std::printf("%s: %ld pictures of %ux%u (%ld IDR), %.1f MB, %.2f Mbit/s at %u fps\n",
                file.c_str(), written, settings.width, settings.height, intra,
                double(payloadBytes) / 1e6, double(payloadBytes) * 8 / seconds / 1e6,
                settings.framesPerSecond);
    std::printf("%s: x264's Annex B stream\n", settings.annexBFilePath.c_str());
    return 0;
}

// --- the stream -------------------------------------------------------------

struct Stream {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Bytes> payloads;
    std::vector<Bytes> accessUnits;  // x264's, start codes included
    size_t intraPictures = 0;
};

std::vector<Bytes> ReadPayloads(const std::string& file) {
    const Bytes data = ReadFile(file);
    std::vector<Bytes> payloads;
    for (size_t offset = 0; offset < data.size();) {
        if (data.size() - offset < 4) {
            Fail(file + ": truncated length at byte " + std::to_string(offset));
        }
        const uint32_t size = Le32(data.data() + offset);
        offset += 4;
        if (size < 6 || size > data.size() - offset) {
            Fail(file + ": payload of " + std::to_string(size) + " bytes at byte " +
                 std::to_string(offset));
        }
        payloads.emplace_back(data.begin() + ptrdiff_t(offset),
                              data.begin() + ptrdiff_t(offset + size));
        offset += size;
    }
    return payloads;
}

// Groups the NAL units of an Annex B stream into access units: parameter
// sets, SEI and delimiters start one after a slice, and so does a slice
// that starts at macroblock 0 (its first_mb_in_slice, ue(v) 0, is a lone
// 1 bit).
std::vector<Bytes> SplitAccessUnits(const Bytes& stream) {
    std::vector<Bytes> units;
    Bytes current;
    bool currentHasSlice = false;
    static const uint8_t kStartCode[] = {0, 0, 0, 1};
    for (std::span<const uint8_t> nal : h264::SplitAnnexBNalUnits(stream.data(), stream.size())) {
        if (nal.empty()) {
            continue;
        }
        const uint8_t type = nal[0] & 0x1f;
        const bool slice = type == h264::kNalSlice || type == h264::kNalIdrSlice;
        const bool startsPicture = slice && nal.size() > 1 && (nal[1] & 0x80) != 0;
        const bool beforePicture = type == h264::kNalSequenceParameterSet ||
                                   type == h264::kNalPictureParameterSet || type == h264::kNalSei ||
                                   type == h264::kNalAccessUnitDelimiter;
        if (currentHasSlice && (startsPicture || beforePicture)) {
            units.push_back(std::move(current));
            current.clear();
            currentHasSlice = false;
        }
        current.insert(current.end(), std::begin(kStartCode), std::end(kStartCode));
        current.insert(current.end(), nal.begin(), nal.end());
        currentHasSlice = currentHasSlice || slice;
    }
    if (!current.empty()) {
        units.push_back(std::move(current));
    }
    return units;
}

Stream LoadStream(const std::string& file) {
    Stream stream;
    stream.payloads = ReadPayloads(file);
    if (stream.payloads.empty()) {
        Fail(file + ": no payloads");
    }
    stream.width = Le16(stream.payloads[0].data());
    stream.height = Le16(stream.payloads[0].data() + 2);
    for (const Bytes& payload : stream.payloads) {
        if (Le16(payload.data()) != stream.width || Le16(payload.data() + 2) != stream.height) {
            Fail(file + ": the picture size changes within the stream");
        }
        stream.intraPictures += Le16(payload.data() + 4) == qorvan::host::kH264FrameTypeIntra;
    }
    stream.accessUnits = SplitAccessUnits(ReadFile(file + kAnnexBSuffix));
    if (stream.accessUnits.size() != stream.payloads.size()) {
        Fail(file + kAnnexBSuffix + " holds " + std::to_string(stream.accessUnits.size()) +
             " pictures, " + file + " " + std::to_string(stream.payloads.size()));
    }
    return stream;
}

// --- libavcodec -------------------------------------------------------------

void QuietLog(void*, int level, const char* format, va_list args) {
    if (level <= AV_LOG_ERROR) {
        std::vfprintf(stderr, format, args);
    }
}

class ReferenceDecoder {
public:
    enum class Threading { Low, Frames };

    // One thread decodes alone. With more, kLow decodes the slices of a
    // picture side by side (low delay: every packet gives its picture at
    // once); kFrames decodes pictures side by side, each coming out
    // threads - 1 packets later (Drain gives the last ones).
    // `exportQps`: libavcodec hands out every macroblock's QP with the
    // picture (for the stream's QP figures; not while timing).
    explicit ReferenceDecoder(int threads, Threading threading = Threading::Low,
                              bool exportQps = false)
        : context_(nullptr, [](AVCodecContext* c) { avcodec_free_context(&c); }),
          packet_(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); }),
          frame_(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); }) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (codec == nullptr) {
            Fail("libavcodec has no H.264 decoder");
        }
        context_.reset(avcodec_alloc_context3(codec));
        context_->thread_count = threads;
        if (threading == Threading::Frames) {
            context_->thread_type = FF_THREAD_FRAME;
        } else {
            context_->thread_type = FF_THREAD_SLICE;
            context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        }
        if (exportQps) {
            context_->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
        }
        if (avcodec_open2(context_.get(), codec, nullptr) != 0) {
            Fail("libavcodec refuses to open its H.264 decoder");
        }
    }

    // What libavcodec made of the thread settings.
    const char* Threading() const {
        if (context_->active_thread_type & FF_THREAD_SLICE) {
            return "slice threads";
        }
        return context_->active_thread_type & FF_THREAD_FRAME ? "frame threads" : "one thread";
    }
    bool Delays() const { return (context_->active_thread_type & FF_THREAD_FRAME) != 0; }

    // The decoded picture the access unit (padded as libavcodec wants) gave
    // out; nullptr when it gave none (with frame threads: not yet).
    const AVFrame* Decode(const Bytes& paddedUnit, size_t size) {
        av_frame_unref(frame_.get());
        packet_->data = const_cast<uint8_t*>(paddedUnit.data());
        packet_->size = int(size);
        if (avcodec_send_packet(context_.get(), packet_.get()) != 0 ||
            avcodec_receive_frame(context_.get(), frame_.get()) != 0) {
            return nullptr;
        }
        return frame_.get();
    }

    // After the stream's last packet: calls `take` with every picture still
    // inside, then readies the decoder for the stream's start again.
    template <typename Take>
    void Drain(Take take) {
        avcodec_send_packet(context_.get(), nullptr);
        for (;;) {
            av_frame_unref(frame_.get());
            if (avcodec_receive_frame(context_.get(), frame_.get()) != 0) {
                break;
            }
            take(*frame_);
        }
        avcodec_flush_buffers(context_.get());
    }

private:
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context_;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet_;
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame_;
};

std::vector<Bytes> PadForLibavcodec(const std::vector<Bytes>& units) {
    std::vector<Bytes> padded;
    for (const Bytes& unit : units) {
        padded.push_back(unit);
        padded.back().resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    return padded;
}

// (Y, Cb, Cr, 255) for every pixel, chroma repeated over 2 x 2 pixels: what
// our DecodeFrame hands the renderer.
void PackYCbCr(const AVFrame& frame, uint8_t* out) {
    const int width = frame.width;
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* luma = frame.data[0] + ptrdiff_t(y) * frame.linesize[0];
        const uint8_t* cb = frame.data[1] + ptrdiff_t(y / 2) * frame.linesize[1];
        const uint8_t* cr = frame.data[2] + ptrdiff_t(y / 2) * frame.linesize[2];
        uint8_t* row = out + size_t(y) * width * 4;
        for (int x = 0; x < width; x += 2) {
            const uint32_t chroma =
                uint32_t(cb[x / 2]) << 8 | uint32_t(cr[x / 2]) << 16 | 0xff000000u;
            const uint32_t pixels[2] = {luma[x] | chroma, luma[x + 1] | chroma};
            std::memcpy(row + size_t(x) * 4, pixels, sizeof(pixels));
        }
    }
}

// --- comparison -------------------------------------------------------------

struct Mismatch {
    size_t frame = 0;
    std::string plane;
    int x = 0;
    int y = 0;
    int ours = 0;
    int reference = 0;
    std::string note;
};

// The macroblock QPs of a stream: how hard the deblocking filter works
// (it leaves edges of QP 15 and below as they are) and how coarse the
// residual is.
struct QpFigures {
    uint64_t macroblocks = 0;
    uint64_t sum = 0;
    int lowest = 99;
    int highest = -1;
    uint64_t histogram[52] = {};

    void Add(const AVFrame& frame) {
        const AVFrameSideData* data =
            av_frame_get_side_data(&frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
        if (data == nullptr) {
            return;
        }
        const auto* params = reinterpret_cast<const AVVideoEncParams*>(data->data);
        for (unsigned i = 0; i < params->nb_blocks; ++i) {
            const int qp = std::clamp(
                int(params->qp +
                    av_video_enc_params_block(const_cast<AVVideoEncParams*>(params), i)->delta_qp),
                0, 51);
            ++macroblocks;
            sum += uint64_t(qp);
            ++histogram[qp];
            lowest = std::min(lowest, qp);
            highest = std::max(highest, qp);
        }
    }
    // The QP below which `share` of the macroblocks lie.
    int Percentile(double share) const {
        uint64_t seen = 0;
        for (int qp = 0; qp < 52; ++qp) {
            seen += histogram[qp];
            if (double(seen) >= share * double(macroblocks)) {
                return qp;
            }
        }
        return 51;
    }
};

struct Comparison {
    std::optional<Mismatch> first;
    size_t framesDiffering = 0;
    size_t framesMissing = 0;  // libavcodec gave no picture
    QpFigures qps;
};

// The first differing sample of a plane of width x height samples.
std::optional<Mismatch> ComparePlane(const char* name, const uint8_t* ours, ptrdiff_t ourStride,
                                     const uint8_t* reference, ptrdiff_t referenceStride, int width,
                                     int height) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* a = ours + y * ourStride;
        const uint8_t* b = reference + y * referenceStride;
        if (std::memcmp(a, b, size_t(width)) == 0) {
            continue;
        }
        for (int x = 0; x < width; ++x) {
            if (a[x] != b[x]) {
                return Mismatch{0, name, x, y, a[x], b[x], {}};
            }
        }
    }
    return std::nullopt;
}

// Decodes the whole stream with both decoders in step (untimed) and
// compares every picture: our planes, cropped, and our packed output.
Comparison Compare(const Stream& stream, const std::vector<Bytes>& padded, int threads) {
    Comparison comparison;
    h264::Decoder ours(int(stream.width), int(stream.height), threads);
    ReferenceDecoder reference(1, ReferenceDecoder::Threading::Low, true);
    const int width = int(stream.width);
    const int height = int(stream.height);
    Bytes packed(size_t(width) * height * 4);
    Bytes referencePacked(packed.size());
    for (size_t i = 0; i < stream.payloads.size(); ++i) {
        ours.DecodeFrame(stream.payloads[i].data(), stream.payloads[i].size(), packed.data());
        const AVFrame* frame = reference.Decode(padded[i], stream.accessUnits[i].size());
        if (frame == nullptr || frame->width != width || frame->height != height ||
            frame->format != AV_PIX_FMT_YUV420P) {
            ++comparison.framesMissing;
            continue;
        }
        comparison.qps.Add(*frame);
        std::optional<Mismatch> mismatch;
        const h264::PictureView& picture = ours.DecodedPicture();
        const struct {
            const char* name;
            const h264::PlaneView& plane;
            int width, height;
        } planes[] = {{"Y", picture.luma, width, height},
                      {"Cb", picture.cb, width / 2, height / 2},
                      {"Cr", picture.cr, width / 2, height / 2}};
        for (int p = 0; p < 3 && !mismatch; ++p) {
            const auto& plane = planes[p];
            if (plane.plane.data == nullptr || plane.plane.width < plane.width ||
                plane.plane.height < plane.height) {
                mismatch = Mismatch{0,
                                    plane.name,
                                    0,
                                    0,
                                    0,
                                    0,
                                    "our plane is " + std::to_string(plane.plane.width) + "x" +
                                        std::to_string(plane.plane.height)};
                break;
            }
            mismatch = ComparePlane(plane.name, plane.plane.data, plane.plane.stride,
                                    frame->data[p], frame->linesize[p], plane.width, plane.height);
        }
        if (!mismatch) {
            PackYCbCr(*frame, referencePacked.data());
            mismatch =
                ComparePlane("packed", packed.data(), ptrdiff_t(width) * 4, referencePacked.data(),
                             ptrdiff_t(width) * 4, width * 4, height);
            if (mismatch) {
                mismatch->x /= 4;  // a pixel, not a byte
            }
        }
        if (mismatch) {
            ++comparison.framesDiffering;
            if (!comparison.first) {
                mismatch->frame = i;
                comparison.first = mismatch;
            }
        }
    }
    return comparison;
}

// --- timing -----------------------------------------------------------------

struct Timing {
    double framesPerSecond = 0;
    double meanMs = 0;
    double p99Ms = 0;
    double worstMs = 0;
    // The mean over pictures of each picture's fastest timed pass: what the
    // decoder takes when nothing else on the machine gets in its way.
    double bestMs = 0;
    size_t missing = 0;          // libavcodec: packets that gave no picture
    const char* threading = "";  // libavcodec: how it threads
    // Process CPU time over wall time of the timed passes: how many cores
    // were kept busy (waiting threads that spin count too).
    double cpuPercent = 0;
};

// Process CPU time and wall time over the intervals between Start and Stop.
class CpuMeter {
public:
    void Start() {
        wallStart_ = Clock::now();
        cpuStart_ = CpuSeconds();
    }
    void Stop() {
        wall_ += std::chrono::duration<double>(Clock::now() - wallStart_).count();
        cpu_ += CpuSeconds() - cpuStart_;
    }
    double Percent() const { return wall_ > 0 ? 100.0 * cpu_ / wall_ : 0; }

private:
    static double CpuSeconds() {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    }
    Clock::time_point wallStart_;
    double cpuStart_ = 0;
    double wall_ = 0;
    double cpu_ = 0;
};

// Every picture's time in every timed pass of one decoder.
struct Samples {
    std::vector<std::vector<double>> passes;
    CpuMeter cpu;
};

Timing Summarise(const Samples& samples) {
    Timing timing;
    timing.cpuPercent = samples.cpu.Percent();
    std::vector<double> all;
    for (const auto& pass : samples.passes) {
        all.insert(all.end(), pass.begin(), pass.end());
    }
    if (all.empty()) {
        return timing;
    }
    double total = 0;
    for (double ms : all) {
        total += ms;
    }
    std::sort(all.begin(), all.end());
    timing.meanMs = total / double(all.size());
    timing.framesPerSecond = 1000.0 / timing.meanMs;
    const size_t p99 = size_t(std::ceil(0.99 * double(all.size()))) - 1;
    timing.p99Ms = all[p99];
    timing.worstMs = all.back();
    const size_t pictures = samples.passes.front().size();
    double bestTotal = 0;
    for (size_t i = 0; i < pictures; ++i) {
        double best = samples.passes.front()[i];
        for (const auto& pass : samples.passes) {
            best = std::min(best, pass[i]);
        }
        bestTotal += best;
    }
    timing.bestMs = pictures > 0 ? bestTotal / double(pictures) : 0;
    return timing;
}

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Threads that spin for as long as the object lives: work of other programs
// competing for the cores, at the same priority as the decoder's threads.
class BusyLoad {
public:
    explicit BusyLoad(int threads) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this] {
                uint64_t spins = 0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    ++spins;
                }
                spun_.fetch_add(spins, std::memory_order_relaxed);
            });
        }
    }
    ~BusyLoad() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> spun_{0};  // keeps the loop from being optimised away
    std::vector<std::thread> threads_;
};

// One thread count and output mode: our decoder and libavcodec's, each with
// the pictures' times of its timed passes.
struct Contender {
    Contender(const Stream& stream, int threads_, bool pack_)
        : threads(threads_),
          pack(pack_),
          ours(std::make_unique<h264::Decoder>(int(stream.width), int(stream.height), threads)),
          reference(std::make_unique<ReferenceDecoder>(threads)) {
        if (threads > 1) {
            frameThreaded =
                std::make_unique<ReferenceDecoder>(threads, ReferenceDecoder::Threading::Frames);
        }
    }
    int threads;
    bool pack;
    std::unique_ptr<h264::Decoder> ours;
    std::unique_ptr<ReferenceDecoder> reference;
    // libavcodec's frame threads: faster than its slice threads, at the
    // cost of threads - 1 pictures of latency that our decoder does not add.
    std::unique_ptr<ReferenceDecoder> frameThreaded;
    Samples oursSamples;
    Samples referenceSamples;
    Samples frameThreadedSamples;
    size_t missing = 0;
    size_t frameThreadedMissing = 0;
};

// Decodes pictures 0 to count - 1 with `decode(i)`; a timed pass adds the
// times and the processor use to `samples`.
template <typename Decode>
void RunPass(size_t count, bool timed, Samples& samples, Decode decode) {
    std::vector<double> times;
    times.reserve(count);
    if (timed) {
        samples.cpu.Start();
    }
    for (size_t i = 0; i < count; ++i) {
        const auto start = Clock::now();
        decode(i);
        times.push_back(MillisecondsSince(start));
    }
    if (timed) {
        samples.cpu.Stop();
        samples.passes.push_back(std::move(times));
    }
}

// One untimed pass of every decoder, then `repeat` timed passes of each. All
// of them take turns pass by pass (ours and libavcodec, every thread count
// and mode), so that a stretch of interference from the rest of the machine
// falls on every figure a ratio or a speed-up compares.
void TimeAll(const Stream& stream, const std::vector<Bytes>& padded,
             std::vector<Contender>& contenders, int repeat) {
    Bytes output(size_t(stream.width) * stream.height * 4);
    for (int pass = 0; pass <= repeat; ++pass) {
        const bool timed = pass > 0;
        for (Contender& c : contenders) {
            RunPass(stream.payloads.size(), timed, c.oursSamples, [&](size_t i) {
                const Bytes& payload = stream.payloads[i];
                if (c.pack) {
                    c.ours->DecodeFrame(payload.data(), payload.size(), output.data());
                } else {
                    c.ours->DecodePicture(payload.data(), payload.size());
                }
            });
            RunPass(padded.size(), timed, c.referenceSamples, [&](size_t i) {
                const AVFrame* frame = c.reference->Decode(padded[i], stream.accessUnits[i].size());
                if (frame != nullptr && c.pack) {
                    PackYCbCr(*frame, output.data());
                }
                c.missing += timed && frame == nullptr ? 1 : 0;
            });
            if (!c.frameThreaded) {
                continue;
            }
            // Pictures come out later than their packets; the last ones
            // come with the drain, whose time counts on the last packet.
            size_t received = 0;
            const size_t count = padded.size();
            RunPass(count, timed, c.frameThreadedSamples, [&](size_t i) {
                const AVFrame* frame =
                    c.frameThreaded->Decode(padded[i], stream.accessUnits[i].size());
                if (frame != nullptr) {
                    ++received;
                    if (c.pack) {
                        PackYCbCr(*frame, output.data());
                    }
                }
                if (i + 1 == count) {
                    c.frameThreaded->Drain([&](const AVFrame& last) {
                        ++received;
                        if (c.pack) {
                            PackYCbCr(last, output.data());
                        }
                    });
                }
            });
            c.frameThreadedMissing += timed ? count - std::min(received, count) : 0;
        }
    }
}

std::vector<int> ReadThreadList(const std::string& text) {
    std::vector<int> threads;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        threads.push_back(int(ReadNumber("--threads", text.substr(start, comma - start), 1, 64)));
        start = comma + 1;
    }
    return threads;
}

int Run(const std::string& file, const std::vector<std::string>& arguments) {
    std::vector<int> threadCounts = {1, 2};
    int repeat = 3;
    int load = 0;
    for (size_t i = 0; i < arguments.size(); i += 2) {
        const std::string& option = arguments[i];
        if (i + 1 >= arguments.size()) {
            Fail(option + " needs a value");
        }
        if (option == "--threads") {
            threadCounts = ReadThreadList(arguments[i + 1]);
        } else if (option == "--repeat") {
            repeat = int(ReadNumber(option, arguments[i + 1], 1, 1000));
        } else if (option == "--load") {
            load = int(ReadNumber(option, arguments[i + 1], 0, 256));
        } else {
            Fail("unknown option " + option);
        }
    }
    av_log_set_callback(QuietLog);
    const Stream stream = LoadStream(file);
    const std::vector<Bytes> padded = PadForLibavcodec(stream.accessUnits);
    size_t bytes = 0;
    for (const Bytes& payload : stream.payloads) {
        bytes += payload.size();
    }
    std::printf(
        "%s: %ux%u, %zu pictures (%zu IDR), mean payload %.1f kB; %d timed passes, %d spinning "
        "thread%s of load on %u cores\n",
        file.c_str(), stream.width, stream.height, stream.payloads.size(), stream.intraPictures,
        double(bytes) / double(stream.payloads.size()) / 1e3, repeat, load, load == 1 ? "" : "s",
        std::thread::hardware_concurrency());

    // Our output against libavcodec's, per thread count (the threads must
    // not change a sample).
    for (int threads : threadCounts) {
        const Comparison comparison = Compare(stream, padded, threads);
        if (threads == threadCounts.front() && comparison.qps.macroblocks != 0) {
            const QpFigures& q = comparison.qps;
            std::printf("macroblock QPs: mean %.1f, 5%% below %d, 95%% below %d, %d-%d\n",
                        double(q.sum) / double(q.macroblocks), q.Percentile(0.05),
                        q.Percentile(0.95), q.lowest, q.highest);
        }
        std::printf("compare, %d thread%s: ", threads, threads == 1 ? "" : "s");
        if (comparison.framesMissing != 0) {
            std::printf("libavcodec gave no picture for %zu pictures; ", comparison.framesMissing);
        }
        if (!comparison.first) {
            std::printf("every picture matches libavcodec\n");
            continue;
        }
        const Mismatch& m = *comparison.first;
        std::printf("%zu of %zu pictures differ; first: frame %zu, plane %s, x %d, y %d",
                    comparison.framesDiffering, stream.payloads.size(), m.frame, m.plane.c_str(),
                    m.x, m.y);
        if (m.note.empty()) {
            std::printf(" (ours %d, libavcodec %d)\n", m.ours, m.reference);
        } else {
            std::printf(" (%s)\n", m.note.c_str());
        }
    }

    struct Row {
        int threads;
        Timing ours[2];           // decode, decode+pack
        Timing reference[2];      // the same for libavcodec
        Timing frameThreaded[2];  // libavcodec's frame threads (more than 1 thread)
    };
    std::vector<Row> rows;
    static const char* const kModes[] = {"decode", "decode+pack"};
    std::printf("\n%-11s %7s  %-11s %9s %9s %9s %9s %9s %6s\n", "decoder", "threads", "mode", "fps",
                "mean ms", "p99 ms", "worst ms", "best ms", "cpu %");
    std::vector<Contender> contenders;
    for (int threads : threadCounts) {
        for (int pack = 0; pack < 2; ++pack) {
            contenders.emplace_back(stream, threads, pack != 0);
        }
    }
    {
        const BusyLoad busy(load);
        TimeAll(stream, padded, contenders, repeat);
    }
    for (size_t i = 0; i < threadCounts.size(); ++i) {
        Row row{threadCounts[i], {}, {}, {}};
        for (int pack = 0; pack < 2; ++pack) {
            const Contender& c = contenders[2 * i + size_t(pack)];
            row.ours[pack] = Summarise(c.oursSamples);
            row.reference[pack] = Summarise(c.referenceSamples);
            row.reference[pack].missing = c.missing;
            row.reference[pack].threading = c.reference->Threading();
            if (c.frameThreaded) {
                row.frameThreaded[pack] = Summarise(c.frameThreadedSamples);
                row.frameThreaded[pack].missing = c.frameThreadedMissing;
                row.frameThreaded[pack].threading = c.frameThreaded->Threading();
            }
        }
        for (int pack = 0; pack < 2; ++pack) {
            const Timing& t = row.ours[pack];
            std::printf("%-11s %7d  %-11s %9.1f %9.3f %9.3f %9.3f %9.3f %6.0f\n", "ours",
                        row.threads, kModes[pack], t.framesPerSecond, t.meanMs, t.p99Ms, t.worstMs,
                        t.bestMs, t.cpuPercent);
        }
        for (int pack = 0; pack < 4; ++pack) {
            if (pack >= 2 && row.frameThreaded[0].meanMs == 0) {
                break;
            }
            const Timing& t = pack < 2 ? row.reference[pack] : row.frameThreaded[pack - 2];
            std::printf("%-11s %7d  %-11s %9.1f %9.3f %9.3f %9.3f %9.3f %6.0f  (%s)", "libavcodec",
                        row.threads, kModes[pack % 2], t.framesPerSecond, t.meanMs, t.p99Ms,
                        t.worstMs, t.bestMs, t.cpuPercent, t.threading);
            if (t.missing != 0) {
                std::printf("  (%zu packets gave no picture)", t.missing);
            }
            std::printf("\n");
        }
        rows.push_back(row);
    }

    std::printf(
        "\ntime ratio ours / libavcodec (below 1: ours is faster), of the mean times "
        "and [of the best passes]\n");
    for (const Row& row : rows) {
        std::printf("  %d thread%s: decode %.2f [%.2f], decode+pack %.2f [%.2f]\n", row.threads,
                    row.threads == 1 ? " " : "s", row.ours[0].meanMs / row.reference[0].meanMs,
                    row.ours[0].bestMs / row.reference[0].bestMs,
                    row.ours[1].meanMs / row.reference[1].meanMs,
                    row.ours[1].bestMs / row.reference[1].bestMs);
        if (row.frameThreaded[0].meanMs != 0) {
            std::printf(
                "  %d threads, libavcodec's frame threads: decode %.2f [%.2f], decode+pack "
                "%.2f [%.2f]\n",
                row.threads, row.ours[0].meanMs / row.frameThreaded[0].meanMs,
                row.ours[0].bestMs / row.frameThreaded[0].bestMs,
                row.ours[1].meanMs / row.frameThreaded[1].meanMs,
                row.ours[1].bestMs / row.frameThreaded[1].bestMs);
        }
    }
    if (rows.size() > 1) {
        std::printf("speed-up over %d thread%s (mean time before / after)\n", rows[0].threads,
                    rows[0].threads == 1 ? "" : "s");
        for (size_t i = 1; i < rows.size(); ++i) {
            std::printf(
                "  %d threads: ours decode %.2fx [%.2fx], decode+pack %.2fx [%.2fx]; libavcodec "
                "decode %.2fx [%.2fx], decode+pack %.2fx [%.2fx]\n",
                rows[i].threads, rows[0].ours[0].meanMs / rows[i].ours[0].meanMs,
                rows[0].ours[0].bestMs / rows[i].ours[0].bestMs,
                rows[0].ours[1].meanMs / rows[i].ours[1].meanMs,
                rows[0].ours[1].bestMs / rows[i].ours[1].bestMs,
                rows[0].reference[0].meanMs / rows[i].reference[0].meanMs,
                rows[0].reference[0].bestMs / rows[i].reference[0].bestMs,
                rows[0].reference[1].meanMs / rows[i].reference[1].meanMs,
                rows[0].reference[1].bestMs / rows[i].reference[1].bestMs);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        Usage();
    }
    const std::string command = argv[1];
    const std::string file = argv[2];
    const std::vector<std::string> arguments(argv + 3, argv + argc);
    if (command == "make") {
        return Make(file, arguments);
    }
    if (command == "run") {
        return Run(file, arguments);
    }
    Usage();
}
