// The H.264 kinds decode every frame on arrival, on a decoding thread, and
// hand the newest picture to the screen; a lost frame freezes the picture on
// the last good one until the next intra picture. Streams come from the
// host's encoder; what a picture should be comes from decoding the same
// payloads one after another with a decoder of our own, checked against
// libavcodec elsewhere.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "h264/bit_writer.h"
#include "h264/decoder.h"
#include "h264/picture_hash.h"
#include "h264/slice_header.h"
#include "host/h264_stream_writer.h"
#include "host/scene.h"
#include "video/frame_decoder.h"
#include "video/h264_payload.h"

namespace hexar {
namespace {

using Payload = std::vector<uint8_t>;

struct EncodedStream {
    int width = 0, height = 0;
    std::vector<Payload> payloads;
    std::vector<bool> intra;
    // The digest of each picture decoded in order from the intact payloads.
    std::vector<uint64_t> digests;
};

EncodedStream Encode(int width, int height, int frames, int keyframeInterval) {
    qorvan::host::H264StreamSettings settings;
    settings.width = uint32_t(width);
    settings.height = uint32_t(height);
    settings.keyframeInterval = keyframeInterval;
    settings.rateControl = qorvan::host::H264StreamSettings::RateControl::ConstantQp;
    settings.quantiser = 30;
    std::string error;
    auto writer = qorvan::host::H264StreamWriter::Create(settings, &error);
    EXPECT_TRUE(writer) << error;
    EncodedStream stream{width, height, {}, {}, {}};
    if (!writer) {
        return stream;
    }
    const qorvan::host::Scene scene{uint32_t(width), uint32_t(height)};
    h264::Decoder reference(width, height, 1);
    for (int frame = 0; frame < frames; ++frame) {
        auto picture = writer->EncodeRgb(scene.Render(uint64_t(frame) * 3).data(), &error);
        EXPECT_TRUE(picture) << error;
        if (!picture || picture->payload.empty()) {
            continue;
        }
        const h264::DecodeOutcome outcome =
            reference.DecodePicture(picture->payload.data(), picture->payload.size());
        EXPECT_TRUE(outcome.complete) << "frame " << frame;
        EXPECT_EQ(outcome.intra, picture->intra) << "frame " << frame;
        stream.digests.push_back(h264::HashPicture(reference.DecodedPicture(), width, height));
        stream.payloads.push_back(std::move(picture->payload));
        stream.intra.push_back(picture->intra);
    }
    return stream;
}

// 176 x 144, an intra picture every sixth: I P P P P P I P P ...
const EncodedStream& TestStream() {
    static const EncodedStream stream = Encode(176, 144, 18, 6);
    return stream;
}

// Scrambles the second half of every unit's bytes: the layout stays, the
// slice data does not.
Payload CorruptSliceData(Payload payload) {
    size_t offset = H264PayloadHeader::kSize;
    uint32_t noise = 0x12345678;
    while (payload.size() - offset >= 4) {
        uint32_t size = 0;
        std::memcpy(&size, payload.data() + offset, 4);
        offset += 4;
        for (size_t i = offset + size / 2; i < offset + size && i < payload.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            payload[i] ^= uint8_t(noise >> 24);
        }
        offset += size;
    }
    return payload;
}

// Drops the unit of the second macroblock row.
Payload WithoutSecondRow(Payload payload) {
    size_t offset = H264PayloadHeader::kSize;
    uint32_t first = 0;
    std::memcpy(&first, payload.data() + offset, 4);
    const size_t second = offset + 4 + first;
    uint32_t size = 0;
    std::memcpy(&size, payload.data() + second, 4);
    payload.erase(payload.begin() + long(second), payload.begin() + long(second + 4 + size));
    return payload;
}

// A frame decoder of kind H.264 whose pictures carry digests, with a way to
// wait for what its decoding thread does.
class StreamFixture : public ::testing::Test {
protected:
    void SetUp() override {
        decoder_.SetDigestPictures(true);
        decoder_.SetFrameQueuedHook([this] {
            std::lock_guard lock(mutex_);
            ++picturesReady_;
            changed_.notify_all();
        });
        ASSERT_TRUE(decoder_.IsDecodingOnArrival());
    }
    void TearDown() override { decoder_.SetFrameQueuedHook(nullptr); }

    void Publish(const Payload& payload, bool complete = true) {
        uint8_t* buffer = decoder_.ReserveFrameBuffer(uint32_t(payload.size()));
        ASSERT_NE(buffer, nullptr);
        std::memcpy(buffer, payload.data(), payload.size());
        decoder_.PublishFrame(complete);
    }

    // Waits until every frame published so far has been dealt with: each
    // is counted decoded, frozen, lost or passed over, and a frame decoded as
    // something else than coded both decoded and lost.
    void WaitUntilSettled() {
        const auto settled = [this] {
            const VideoPipelineCounts c = decoder_.GetPipelineCounts();
            return c.decoded + c.frozen + c.lost + c.passedOver >= published_ + decodedAndLost_;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!settled() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(settled());
    }

    // Publishes `payload` as frame `published_ + 1`, waits until it was
    // dealt with, and returns the picture handed out for it, if any.
    const FrameRecord* Step(const Payload& payload, bool complete = true) {
        ++published_;
        Publish(payload, complete);
        WaitUntilSettled();
        return decoder_.DecodeNextFrame();
    }

    FrameDecoder decoder_;
    uint64_t published_ = 0;
    uint64_t decodedAndLost_ = 0;  // frames the test expects to be damaged in decoding
    std::mutex mutex_;
    std::condition_variable changed_;
    int picturesReady_ = 0;
};

TEST_F(StreamFixture, EveryFrameIsShownWhenTheScreenKeepsUp) {
    const EncodedStream& stream = TestStream();
    ASSERT_GE(stream.payloads.size(), 12u);
    for (size_t i = 0; i < stream.payloads.size(); ++i) {
        const FrameRecord* picture = Step(stream.payloads[i]);
        ASSERT_NE(picture, nullptr) << "frame " << i + 1;
        EXPECT_EQ(picture->sequence, i + 1);
        EXPECT_EQ(picture->width, stream.width);
        ASSERT_TRUE(picture->hasDigest);
        EXPECT_EQ(picture->digest, stream.digests[i]) << "frame " << i + 1;
        EXPECT_LE(picture->receivedAt, picture->decodedAt);
    }
    const VideoPipelineCounts counts = decoder_.GetPipelineCounts();
    EXPECT_EQ(counts.received, stream.payloads.size());
    EXPECT_EQ(counts.decoded, stream.payloads.size());
    EXPECT_EQ(counts.skippedForDisplay + counts.lost + counts.frozen, 0u);
    EXPECT_EQ(picturesReady_, int(stream.payloads.size()));
}

// The screen takes nothing while a burst arrives: every frame is still
// decoded, in order, and the screen then gets the newest picture, right.
TEST_F(StreamFixture, FramesArrivingFasterThanTheScreenAreDecodedAllAndSkippedForDisplay) {
    const EncodedStream& stream = TestStream();
    // One intra picture and the predicted ones after it: with another intra
    // picture queued behind, a decoder that fell a quarter second behind (an
    // instrumented build on a busy machine) would rightly pass over to it.
    size_t burst = 1;
    while (burst < stream.payloads.size() &&
           !IsIntraH264Payload(stream.payloads[burst].data(), stream.payloads[burst].size())) {
        ++burst;
    }
    ASSERT_GE(burst, 4u);
    for (size_t i = 0; i < burst; ++i) {
        ++published_;
        Publish(stream.payloads[i]);
    }
    WaitUntilSettled();
    const FrameRecord* picture = decoder_.DecodeNextFrame();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->sequence, burst);
    EXPECT_EQ(picture->digest, stream.digests[burst - 1]);
    EXPECT_EQ(decoder_.DecodeNextFrame(), nullptr);
    const VideoPipelineCounts counts = decoder_.GetPipelineCounts();
    EXPECT_EQ(counts.decoded, burst);
    EXPECT_EQ(counts.skippedForDisplay, burst - 1);
    EXPECT_EQ(counts.lost + counts.frozen + counts.passedOver, 0u);
}

// However a predicted frame is lost, nothing is shown from it until the
// next intra picture, which is shown right, and the stream goes on.
TEST_F(StreamFixture, ALostFrameFreezesThePictureUntilTheNextIntraPicture) {
    const EncodedStream& stream = TestStream();
    // Frame 9 (index 8) is predicted; frame 13 (index 12) is the next intra.
    constexpr size_t kLost = 8, kNextIntra = 12;
    ASSERT_FALSE(stream.intra[kLost]);
    ASSERT_TRUE(stream.intra[kNextIntra]);
    for (size_t i = kLost + 1; i < kNextIntra; ++i) {
        ASSERT_FALSE(stream.intra[i]);
    }
    struct Case {
        const char* name;
        std::function<Payload(const Payload&)> damage;
        bool complete;
    } cases[] = {
        {"cut short in transfer", [](const Payload& p) { return p; }, false},
        {"slice data corrupted", CorruptSliceData, true},
        {"a row's unit missing", WithoutSecondRow, true},
        {"only the header", [](const Payload& p) { return Payload(p.begin(), p.begin() + 6); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        decoder_.ResetQueue();
        const VideoPipelineCounts before = decoder_.GetPipelineCounts();
        const uint64_t first = published_;
        for (size_t i = 0; i < stream.payloads.size(); ++i) {
            const bool lost = i == kLost;
            if (lost && c.complete) {
                ++decodedAndLost_;
            }
            const FrameRecord* picture = Step(
                lost ? c.damage(stream.payloads[i]) : stream.payloads[i], lost ? c.complete : true);
            if (i >= kLost && i < kNextIntra) {
                EXPECT_EQ(picture, nullptr) << "frame " << i + 1;
                continue;
            }
            ASSERT_NE(picture, nullptr) << "frame " << i + 1;
            EXPECT_EQ(picture->sequence, first + i + 1);
            EXPECT_EQ(picture->digest, stream.digests[i]) << "frame " << i + 1;
        }
        const VideoPipelineCounts after = decoder_.GetPipelineCounts();
        EXPECT_EQ(after.lost - before.lost, 1u);
        EXPECT_EQ(after.frozen - before.frozen, kNextIntra - kLost - 1);
        EXPECT_EQ(after.skippedForDisplay, before.skippedForDisplay);
    }
}

// A predicted picture of another size has nothing to predict from: the
// picture stays frozen until the new size's intra picture.
TEST_F(StreamFixture, ASizeChangeOnAPredictedPictureWaitsForAnIntraPicture) {
    const EncodedStream& first = TestStream();
    static const EncodedStream second = Encode(160, 96, 8, 6);
    ASSERT_GE(second.payloads.size(), 8u);
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_NE(Step(first.payloads[i]), nullptr);
    }
    // The new size starts with its second picture, a predicted one.
    ++decodedAndLost_;
    for (size_t i = 1; i < 6; ++i) {
        EXPECT_EQ(Step(second.payloads[i]), nullptr) << "picture " << i;
    }
    for (size_t i = 6; i < second.payloads.size(); ++i) {
        const FrameRecord* picture = Step(second.payloads[i]);
        ASSERT_NE(picture, nullptr) << "picture " << i;
        EXPECT_EQ(picture->width, 160);
        EXPECT_EQ(picture->digest, second.digests[i]);
    }
    const VideoPipelineCounts counts = decoder_.GetPipelineCounts();
    EXPECT_EQ(counts.lost, 1u);
    EXPECT_EQ(counts.frozen, 4u);
}

// A peer sending payloads of a few bytes that announce the largest picture
// must not make the client allocate it: memory for a size is only taken
// for a picture that can start a stream at that size.
TEST_F(StreamFixture, TinyPayloadsAnnouncingHugePicturesAllocateNothing) {
    const EncodedStream& stream = TestStream();
    for (size_t i = 0; i < 6; ++i) {
        ASSERT_NE(Step(stream.payloads[i]), nullptr);
    }
    const uint64_t before = FrameRecord::BufferAllocationCount();
    const Payload huge = {0x00, 0x20, 0x00, 0x20, 0x00, 0x00};  // 8192 x 8192, no slices
    ++decodedAndLost_;  // the first is decoded (and refused); the rest wait for an intra picture
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(Step(huge), nullptr);
    }
    EXPECT_EQ(FrameRecord::BufferAllocationCount(), before);
    const VideoPipelineCounts counts = decoder_.GetPipelineCounts();
    EXPECT_EQ(counts.lost, 1u);
    EXPECT_EQ(counts.frozen, 59u);
    // The stream's next intra picture shows as it should.
    const FrameRecord* picture = Step(stream.payloads[6]);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width, stream.width);
    EXPECT_EQ(picture->digest, stream.digests[6]);
}

// A reset (a new game starting, the session stopping) drops the picture
// the screen has not taken, but not the stream: the frames after it still
// decode from their references, and nothing is lost or frozen.
TEST_F(StreamFixture, AResetDropsTheUndisplayedPictureButNotTheStream) {
    const EncodedStream& stream = TestStream();
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_NE(Step(stream.payloads[i]), nullptr);
    }
    ++published_;
    Publish(stream.payloads[3]);
    WaitUntilSettled();
    decoder_.ResetQueue();
    EXPECT_EQ(decoder_.DecodeNextFrame(), nullptr);
    const FrameRecord* picture = Step(stream.payloads[4]);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->digest, stream.digests[4]);
    const VideoPipelineCounts counts = decoder_.GetPipelineCounts();
    EXPECT_EQ(counts.lost + counts.frozen, 0u);
}

// Frames of one size reuse the records and pictures: nothing is allocated
// per frame. (A record still grows the first time it carries a payload
// larger than any it held; which record carries which frame depends on the
// threads' timing, so a few such growths may remain after the first rounds.)
TEST_F(StreamFixture, SteadyStreamAllocatesNoFrameBuffers) {
    const EncodedStream& stream = TestStream();
    // The screen takes every third picture.
    const auto round = [&] {
        for (size_t i = 0; i < stream.payloads.size(); ++i) {
            ++published_;
            Publish(stream.payloads[i]);
            WaitUntilSettled();
            if (i % 3 == 2) {
                decoder_.DecodeNextFrame();
            }
        }
    };
    round();
    round();
    const uint64_t before = FrameRecord::BufferAllocationCount();
    for (int i = 0; i < 4; ++i) {
        round();
    }
    // 72 frames; the pool holds two or three records.
    EXPECT_LE(FrameRecord::BufferAllocationCount() - before, 3u);
    EXPECT_GT(decoder_.GetPipelineCounts().skippedForDisplay, 0u);
}

// The socket thread publishes while the UI thread takes pictures and resets
// now and then: every picture handed out is one the stream coded, in order.
TEST_F(StreamFixture, ResetsWhileFramesArriveAndDecode) {
    const EncodedStream& stream = TestStream();
    const size_t count = stream.payloads.size();
    constexpr uint64_t kFrames = 240;
    std::atomic<bool> done{false};
    std::thread socketThread([&] {
        for (uint64_t number = 1; number <= kFrames; ++number) {
            Publish(stream.payloads[(number - 1) % count]);
            if (number % 8 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        done = true;
    });
    uint64_t lastShown = 0, resets = 0, shown = 0;
    const auto show = [&] {
        if (const FrameRecord* picture = decoder_.DecodeNextFrame()) {
            ++shown;
            EXPECT_GT(picture->sequence, lastShown);
            lastShown = picture->sequence;
            ASSERT_TRUE(picture->hasDigest);
            EXPECT_EQ(picture->digest, stream.digests[(picture->sequence - 1) % count])
                << "frame " << picture->sequence;
        }
    };
    for (int tick = 0; !done.load() || tick % 50 != 0; ++tick) {
        if (tick % 50 == 49) {
            decoder_.ResetQueue();
            ++resets;
        }
        show();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    socketThread.join();
    // A decoder slower than the socket thread (an instrumented build on a
    // busy machine) still has frames to go; the newest of them is shown.
    published_ = kFrames;
    WaitUntilSettled();
    show();
    EXPECT_GT(shown, 0u);
    EXPECT_GT(resets, 0u);
    EXPECT_EQ(decoder_.GetPipelineCounts().lost, 0u);
}

// A fixed slice header of type I or P alone, as the payload's only unit:
// enough for the queue to tell intra pictures, nothing to decode.
Payload SyntheticPayload(bool intra, size_t size) {
    h264::FixedSliceHeader header;
    header.sliceType = intra ? h264::kFixedSliceTypeI : h264::kFixedSliceTypeP;
    h264::BitWriter writer;
    h264::WriteFixedSliceHeader(header, writer);
    Payload unit = writer.Bytes();
    unit.resize(std::max(unit.size(), size - 10), 0x55);
    Payload payload = {16, 0, 16, 0, 0, 0};
    const uint32_t length = uint32_t(unit.size());
    for (int i = 0; i < 4; ++i) {
        payload.push_back(uint8_t(length >> (8 * i)));
    }
    payload.insert(payload.end(), unit.begin(), unit.end());
    return payload;
}

// Decodes nothing but a 16 x 16 picture, and only once let through.
class GatedDecoder : public IFrameDecoderImpl {
public:
    void Decode(FrameRecord& frame) override {
        std::unique_lock lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        frame.ResizePixels(16 * 16 * 4);
        frame.width = frame.height = 16;
    }
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    void WaitEntered() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return entered > 0; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int entered = 0;
};

class GatedFrameDecoder : public FrameDecoder {
public:
    GatedFrameDecoder() {
        auto gated = std::make_unique<GatedDecoder>();
        gate = gated.get();
        InstallDecoder(std::move(gated), /*onArrival=*/true);
    }
    GatedDecoder* gate;
};

// While the decoder is stuck, frames queue up to the byte bound; the next
// is lost, and after it the stream waits for an intra picture. Memory stays
// within the bound whatever the peer sends.
TEST(StreamDecodingBoundTest, TheQueueIsBoundedInBytesAndALossWaitsForAnIntraPicture) {
    GatedFrameDecoder decoder;
    constexpr size_t kFrameBytes = 4u << 20;
    const size_t fits = StreamDecodingThread::kMaxQueuedBytes / kFrameBytes;
    auto publish = [&](const Payload& payload) {
        uint8_t* buffer = decoder.ReserveFrameBuffer(uint32_t(payload.size()));
        ASSERT_NE(buffer, nullptr);
        std::memcpy(buffer, payload.data(), payload.size());
        decoder.PublishFrame();
    };
    publish(SyntheticPayload(true, kFrameBytes));  // taken by the decoding thread
    decoder.gate->WaitEntered();
    for (size_t i = 0; i < fits + 2; ++i) {
        publish(SyntheticPayload(false, kFrameBytes));
    }
    EXPECT_EQ(decoder.GetPipelineCounts().lost, 2u);
    decoder.gate->Open();
    const auto settle = [&decoder](size_t total) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        VideoPipelineCounts counts = decoder.GetPipelineCounts();
        while (counts.decoded + counts.frozen + counts.lost < total &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            counts = decoder.GetPipelineCounts();
        }
        return counts;
    };
    settle(1 + fits + 2);
    publish(SyntheticPayload(false, kFrameBytes));
    publish(SyntheticPayload(true, kFrameBytes));
    const size_t total = 1 + fits + 2 + 2;
    const VideoPipelineCounts counts = settle(total);
    // The queued frames before the loss are decoded; after it, the one
    // predicted frame waits, and the intra picture is shown.
    EXPECT_EQ(counts.received, total);
    EXPECT_EQ(counts.decoded, 1 + fits + 1);
    EXPECT_EQ(counts.frozen, 1u);
    const FrameRecord* picture = decoder.DecodeNextFrame();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->sequence, total);
}

// A decoder that has fallen far behind passes over the frames before an
// intra picture that is already waiting, instead of building up latency.
TEST(StreamDecodingCatchUpTest, FarBehindTheDecoderSkipsToAWaitingIntraPicture) {
    GatedFrameDecoder decoder;
    auto publish = [&](bool intra) {
        const Payload payload = SyntheticPayload(intra, 64);
        uint8_t* buffer = decoder.ReserveFrameBuffer(uint32_t(payload.size()));
        ASSERT_NE(buffer, nullptr);
        std::memcpy(buffer, payload.data(), payload.size());
        decoder.PublishFrame();
    };
    publish(true);  // taken by the decoding thread, which is held
    decoder.gate->WaitEntered();
    for (bool intra : {false, false, true, false}) {
        publish(intra);
    }
    std::this_thread::sleep_for(
        std::chrono::duration<double>(StreamDecodingThread::kCatchUpAfterSeconds + 0.05));
    decoder.gate->Open();
    VideoPipelineCounts counts;
    for (int i = 0; i < 20000; ++i) {
        counts = decoder.GetPipelineCounts();
        if (counts.decoded + counts.passedOver >= 5) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(counts.passedOver, 2u);
    EXPECT_EQ(counts.decoded, 3u);
    EXPECT_EQ(counts.lost + counts.frozen, 0u);
    const FrameRecord* picture = decoder.DecodeNextFrame();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->sequence, 5u);
}

}  // namespace
}  // namespace hexar
