// The render-corrupt-predicted fault: the render server sends one P picture
// per viewer with its slice data scrambled and its layout intact, the frame
// log still gives the encoder's digest for it, and every other payload is
// the encoder's, byte for byte.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/logging_setup.h"
#include "h264/bit_reader.h"
#include "h264/bit_writer.h"
#include "h264/decoder.h"
#include "h264/picture_hash.h"
#include "h264/slice_header.h"
#include "host/scene.h"
#include "host/slice_data_scrambler.h"
#include "host/streaming_servers.h"
#include "host/video_frame_encoder.h"
#include "recording_appender.h"
#include "protocol/simple_auth.h"
#include "protocol/wire_messages.h"
#include "stream_test_client.h"

namespace qorvan::host {
namespace {

using namespace stream_test;
namespace h264 = hexar::h264;
using Clock = std::chrono::steady_clock;

// The user and password the fixture's server expects and every viewer sends in its SimpleAuth
// record.
constexpr char kUser[] = "tester";
constexpr char kPassword[] = "render-secret";
// A frame payload starts with this many header bytes; its units follow, each as a 4-byte length
// and then that many bytes.
constexpr size_t kPayloadHeaderBytes = 6;

// One length-prefixed unit, located by UnitsOf. Offset points past the 4-byte length, so the
// length itself sits at offset - 4.
struct Unit {
    size_t offset = 0;  // of its bytes in the payload
    size_t size = 0;
};

// Walks the units from the end of the payload header. It stops quietly when fewer than 4 bytes
// remain or a length runs past the end, so a damaged tail yields only the whole units before it.
// For example, 6 header bytes, then length 10 and 10 bytes, gives one unit at offset 10 of size
// 10.
std::vector<Unit> UnitsOf(const Bytes& payload) {
    std::vector<Unit> units;
    for (size_t offset = kPayloadHeaderBytes; offset + 4 <= payload.size();) {
        const Unit unit{offset + 4, ReadU32(payload, offset)};
        // Written as a subtraction so a 32-bit length near its maximum cannot overflow offset +
        // size. The loop condition keeps unit.offset within the payload.
        if (unit.size > payload.size() - unit.offset) {
            break;
        }
        units.push_back(unit);
        offset = unit.offset + unit.size;
    }
    return units;
}

// Emulation-prevention bytes are stripped first, because the header fields are read from the
// unescaped RBSP. An empty optional means the header does not parse.
std::optional<h264::FixedSliceHeader> SliceHeaderOf(const Bytes& payload, const Unit& unit) {
    const auto rbsp = h264::RemoveEmulationPrevention(payload.data() + unit.offset, unit.size);
    return h264::ParseFixedSliceHeader(rbsp.data(), rbsp.size(), nullptr, nullptr);
}

// --- the scrambling alone ----------------------------------------------------------

// One unit: a P slice's fixed header starting at `firstMb`, then `dataBytes`
// bytes of slice data.
void AppendUnit(Bytes& payload, uint32_t firstMb, size_t dataBytes) {
    // Fields other than the first macroblock and slice type keep their defaults.
    h264::FixedSliceHeader header;
    header.firstMbInSlice = firstMb;
    header.sliceType = h264::kFixedSliceTypeP;
    h264::BitWriter writer;
    h264::WriteFixedSliceHeader(header, writer);
    const Bytes data(dataBytes, 0x5A);
    writer.WriteBytes(data.data(), data.size());
    // The whole unit is escaped before its length is written, so the length counts the escaped
    // bytes, as UnitsOf reads them.
    const Bytes unit = h264::AddEmulationPrevention(writer.Bytes().data(), writer.Bytes().size());
    AppendU32(payload, uint32_t(unit.size()));
    payload.insert(payload.end(), unit.begin(), unit.end());
}

TEST(ScrambleSliceData, KeepsTheLayoutAndScramblesWhatFollowsTheKeptBytes) {
    Bytes payload = {0x40, 0x01, 0x20, 0x01, 0x00, 0x00};
    AppendUnit(payload, 0, 2);       // too short to have anything past 8 bytes
    AppendUnit(payload, 20, 40);     // scrambled from its middle
    AppendUnit(payload, 40'000, 4);  // a long header: scrambled past 8 bytes
    // The scrambling works in place, so a copy is kept to compare byte by byte.
    const Bytes original = payload;
    const std::optional<ScrambledUnits> result = ScrambleSliceData(payload);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->units, 3u);
    EXPECT_EQ(result->scrambled, 2u);
    ASSERT_EQ(payload.size(), original.size());
    EXPECT_TRUE(
        std::equal(original.begin(), original.begin() + kPayloadHeaderBytes, payload.begin()));
    const std::vector<Unit> units = UnitsOf(original);
    ASSERT_EQ(UnitsOf(payload).size(), units.size());
    for (size_t u = 0; u < units.size(); ++u) {
        SCOPED_TRACE("unit " + std::to_string(u));
        const Unit& unit = units[u];
        EXPECT_EQ(ReadU32(payload, unit.offset - 4), unit.size);
        // Bytes before `kept` must match and every byte after it must differ, so each scrambled
        // byte has to change. For example, a 50-byte unit keeps 25 bytes whenever kUnitBytesKept
        // is below 25.
        const size_t kept = std::max(kUnitBytesKept, unit.size / 2);
        for (size_t i = 0; i < unit.size; ++i) {
            const size_t at = unit.offset + i;
            if (i < kept) {
                EXPECT_EQ(payload[at], original[at]) << "byte " << i << " of " << unit.size;
            } else {
                EXPECT_NE(payload[at], original[at]) << "byte " << i << " of " << unit.size;
            }
        }
        // The kept bytes cover the slice header, so it still parses and still names the same first
        // macroblock.
        const auto header = SliceHeaderOf(payload, unit);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->firstMbInSlice, SliceHeaderOf(original, unit)->firstMbInSlice);
    }
}

// Each bad payload must be refused and left exactly as it was, so the payload is checked as a
// whole before any byte is written.
TEST(ScrambleSliceData, LeavesAPayloadThatDoesNotParseAlone) {
    Bytes header = {0x40, 0x01, 0x20, 0x01, 0x00, 0x00};
    // A valid one-unit payload. Every case but the first adds its damage after it, so the refusal
    // comes from the tail.
    Bytes good = header;
    AppendUnit(good, 0, 30);
    const struct {
        const char* name;
        Bytes payload;
    } cases[] = {
        {"shorter than its header", {0x40, 0x01, 0x20}},
        {"truncated unit length",
         [&] {
             Bytes p = good;
             // Three bytes where a length needs four. UnitsOf would simply stop here, yet the
             // scrambler must refuse.
             p.insert(p.end(), {0x05, 0x00, 0x00});
             return p;
         }()},
        {"unit longer than the payload",
         [&] {
             Bytes p = good;
             // Declares 100 bytes, but only 10 follow.
             AppendU32(p, 100);
             p.insert(p.end(), 10, 0x5A);
             return p;
         }()},
        {"slice header that does not parse",
         [&] {
             Bytes p = good;
             // A 2-byte unit of zeros whose slice header cannot parse.
             AppendU32(p, 2);
             p.insert(p.end(), {0x00, 0x00});
             return p;
         }()},
    };
    for (const auto& c : cases) {
        Bytes payload = c.payload;
        EXPECT_FALSE(ScrambleSliceData(payload)) << c.name;
        EXPECT_EQ(payload, c.payload) << c.name << ": changed";
    }
}

// --- the render server ---------------------------------------------------------------

// Frames read from each viewer: past the damaged one and past the IDR
// picture after it in the first case.
constexpr int kFrames = 40;

// The keyframe interval places the IDR pictures, and the fault is expected to land on damagedFrame
// in each viewer's stream.
struct CorruptCase {
    const char* name;
    int keyframeInterval;
    uint64_t damagedFrame;  // numbered from 1
};

class RenderCorruptPredictedTest : public ::testing::TestWithParam<CorruptCase> {
protected:
    void SetUp() override {
        hexar::LoggingConfig config;
        config.filtersFile.clear();
        hexar::SetupLogging(config);
        // The recorder catches the render server's log lines so the fault's WARN lines can be
        // counted. TearDown removes the same object.
        log4cplus::Logger::getInstance("Host.RenderServer")
            .addAppender(log4cplus::SharedAppenderPtr(recorder_.get()));

        options.user = kUser;
        options.clientKey = kPassword;
        options.video = VideoFormat::H264;
        options.width = 320;
        options.height = 180;
        options.fps = 60;
        options.timeoutSeconds = 3;
        options.keyframeInterval = GetParam().keyframeInterval;
        // The fault under test.
        options.faults.Add(HostFault::RenderCorruptPredicted);
        // The pid keeps concurrent test processes from sharing one log file. TearDown removes it.
        logPath = ::testing::TempDir() + "corrupt-frame-log-" + std::to_string(::getpid()) + ".txt";
        options.frameLogPath = logPath;
    }

    void TearDown() override {
        // The server is destroyed first, so it is no longer running when the appender is removed
        // and logging shut down.
        server.reset();
        std::remove(logPath.c_str());
        log4cplus::Logger::getInstance("Host.RenderServer")
            .removeAppender(log4cplus::SharedAppenderPtr(recorder_.get()));
        hexar::ShutdownLogging();
    }

    // The pictures the render server's encoder makes of the scene, encoded
    // here the same way: x264 gives the same stream for the same frames.
    std::vector<EncodedVideoFrame> EncoderPictures() const {
        std::string error;
        const auto encoder = CreateVideoFrameEncoder(options, &error);
        EXPECT_TRUE(encoder) << error;
        std::vector<EncodedVideoFrame> pictures;
        const Scene scene(options.width, options.height);
        // If the encoder cannot be created, nothing is encoded. The caller's size assertion then
        // fails.
        for (int frame = 0; encoder && frame < kFrames; ++frame) {
            auto picture = encoder->Encode(scene.Render(uint64_t(frame)).data(), &error);
            EXPECT_TRUE(picture && !picture->payload.empty()) << error;
            // A failed encode still pushes an empty frame, so index i keeps matching frame i + 1.
            pictures.push_back(picture ? std::move(*picture) : EncodedVideoFrame{});
        }
        return pictures;
    }

    // Connects and authenticates a new viewer, then keeps only VideoFrame payloads. It stops after
    // `frames` of them, a 2 s read timeout or 10 s in all. A shortfall is recorded, but what was
    // read is still returned.
    std::vector<Bytes> Watch(int frames) {
        StreamClient client;
        EXPECT_TRUE(client.Connect(server->Port()));
        EXPECT_TRUE(client.Send(ClientMessage(
            hexar::Render_SimpleAuth,
            SimpleAuthRecord(kUser, kPassword, hexar::auth_labels::kRenderConnection))));
        std::vector<Bytes> payloads;
        const auto deadline = Clock::now() + 10s;
        while (int(payloads.size()) < frames && Clock::now() < deadline) {
            auto message = client.ReadRenderMessage(2s);
            if (!message) {
                break;
            }
            if (message->type == hexar::Render_VideoFrame) {
                payloads.push_back(std::move(message->payload));
            }
        }
        EXPECT_EQ(int(payloads.size()), frames);
        return payloads;
    }

    // The frame log's digest column, first `count` lines.
    std::vector<std::string> LoggedDigests(size_t count) const {
        std::ifstream log(logPath);
        std::vector<std::string> digests;
        std::string line;
        while (digests.size() < count && std::getline(log, line)) {
            std::istringstream fields(line);
            std::string number, captured, sent, bytes, digest;
            // The digest is the fifth whitespace-separated field. A short line leaves it empty, so
            // it cannot match.
            fields >> number >> captured >> sent >> bytes >> digest;
            digests.push_back(digest);
        }
        return digests;
    }

    StreamingOptions options;
    std::string logPath;
    std::unique_ptr<RenderServer> server;
    // Built with the fixture, so it exists before SetUp adds it to the logger.
    log4cplus::helpers::SharedObjectPtr<hexar::testing_support::RecordingAppender> recorder_{
        new hexar::testing_support::RecordingAppender};
};

// The damaged payload has the encoder's header, unit lengths, first bytes
// and slice headers; the slice data of at least half the units differs.
void ExpectOnlySliceDataDiffers(const Bytes& encoder, const Bytes& sent) {
    ASSERT_EQ(sent.size(), encoder.size());
    EXPECT_TRUE(std::equal(encoder.begin(), encoder.begin() + kPayloadHeaderBytes, sent.begin()));
    const std::vector<Unit> units = UnitsOf(encoder);
    ASSERT_EQ(UnitsOf(sent).size(), units.size());
    size_t damaged = 0;
    for (size_t u = 0; u < units.size(); ++u) {
        const Unit& unit = units[u];
        EXPECT_EQ(ReadU32(sent, unit.offset - 4), unit.size) << "unit " << u;
        const auto first = encoder.begin() + ptrdiff_t(unit.offset);
        const auto sentFirst = sent.begin() + ptrdiff_t(unit.offset);
        // Each unit's first kUnitBytesKept bytes must match, whether or not the rest is scrambled.
        EXPECT_TRUE(std::equal(first, first + ptrdiff_t(kUnitBytesKept), sentFirst))
            << "unit " << u;
        const auto header = SliceHeaderOf(encoder, unit);
        const auto sentHeader = SliceHeaderOf(sent, unit);
        ASSERT_TRUE(header && sentHeader) << "unit " << u;
        EXPECT_EQ(sentHeader->firstMbInSlice, header->firstMbInSlice);
        EXPECT_EQ(sentHeader->sliceType, h264::kFixedSliceTypeP);
        EXPECT_EQ(sentHeader->frameNum, header->frameNum);
        EXPECT_EQ(sentHeader->picOrderCntLsb, header->picOrderCntLsb);
        EXPECT_EQ(sentHeader->sliceQpDelta, header->sliceQpDelta);
        // A unit counts as damaged if any of its bytes differ. With 12 units, at least 6 must
        // differ for the check below.
        damaged += std::equal(first, first + ptrdiff_t(unit.size), sentFirst) ? 0 : 1;
    }
    EXPECT_GE(2 * damaged, units.size()) << damaged << " of " << units.size() << " units damaged";
}

TEST_P(RenderCorruptPredictedTest, EachViewerGetsOnePredictedPictureWithItsSliceDataScrambled) {
    const CorruptCase& c = GetParam();
    const std::vector<EncodedVideoFrame> pictures = EncoderPictures();
    ASSERT_EQ(pictures.size(), size_t(kFrames));
    // The case only tests what it claims if the reference encoding makes the chosen frame a P
    // picture.
    ASSERT_TRUE(pictures[c.damagedFrame - 1].predicted);
    server = std::make_unique<RenderServer>(options);
    ASSERT_TRUE(server->Start());

    // Viewers connect one after another. Each gets its own stream, and the fault must hit it once.
    for (int viewer = 0; viewer < 2; ++viewer) {
        SCOPED_TRACE("viewer " + std::to_string(viewer + 1));
        const std::vector<Bytes> sent = Watch(kFrames);
        ASSERT_EQ(sent.size(), size_t(kFrames));
        // Every other payload is the encoder's: the IDR pictures still come
        // at the usual interval.
        std::vector<uint64_t> differing;
        for (size_t i = 0; i < sent.size(); ++i) {
            // Differences are collected as 1-based frame numbers, to match damagedFrame.
            if (sent[i] != pictures[i].payload) {
                differing.push_back(i + 1);
            }
        }
        ASSERT_THAT(differing, testing::ElementsAre(c.damagedFrame));
        const size_t at = c.damagedFrame - 1;
        ExpectOnlySliceDataDiffers(pictures[at].payload, sent[at]);

        // The client's decoder cannot make the encoder's picture of it.
        h264::Decoder decoder(options.width, options.height, 1);
        // P pictures build on earlier ones, so every payload up to the damaged one is decoded in
        // order.
        for (size_t i = 0; i <= at; ++i) {
            decoder.DecodePicture(sent[i].data(), sent[i].size());
        }
        EXPECT_NE(h264::HashPicture(decoder.DecodedPicture(), options.width, options.height),
                  *pictures[at].pictureHash);

        // Only the first viewer's frames open the log file, which is what LoggedDigests reads.
        if (viewer == 0) {
            // The log gives the encoder's digest for the damaged frame too.
            std::vector<std::string> expected;
            // A frame's line is written once it is sent, so the last frame read may have no line
            // yet. This checks 39 lines.
            for (size_t i = 0; i + 1 < sent.size(); ++i) {
                expected.push_back(h264::PictureHashText(*pictures[i].pictureHash));
            }
            EXPECT_EQ(LoggedDigests(expected.size()), expected);
        }
    }

    // The trailing space keeps frame 3 from matching a line about frame 30.
    const std::string line =
        "WARN Fault: corrupted the payload of video frame " + std::to_string(c.damagedFrame) + " ";
    int faultLines = 0;
    for (const std::string& logged : recorder_->Lines()) {
        // rfind(prefix, 0) == 0 tests whether the line starts with the prefix.
        faultLines += logged.rfind("WARN Fault: corrupted", 0) == 0 ? 1 : 0;
        if (logged.rfind("WARN Fault: corrupted", 0) == 0) {
            EXPECT_EQ(logged.rfind(line, 0), 0u) << logged;
        }
    }
    EXPECT_EQ(faultLines, 2) << "one line per viewer";
}

// The lambda names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(Cases, RenderCorruptPredictedTest,
                         ::testing::Values(
                             // Frame 30 is a P picture; the next IDR picture is frame 37.
                             CorruptCase{"ThirtiethFramePredicted", 36, 30},
                             // Frame 30 is an IDR picture: the P picture after it is damaged.
                             CorruptCase{"ThirtiethFrameIntra", 29, 31}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qorvan::host
