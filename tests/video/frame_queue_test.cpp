#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "test_images.h"
#include "video/frame_decoder.h"
#include "video/h264_payload.h"

namespace hexar {
namespace {

// An H.264-style payload: width, height, frame type, then the frame's number.
std::vector<uint8_t> NumberedPayload(uint32_t number, uint16_t frameType) {
    std::vector<uint8_t> payload = {
        0x00, 0x05, 0xD0, 0x02, uint8_t(frameType), uint8_t(frameType >> 8)};
    for (int i = 0; i < 4; ++i) {
        payload.push_back(uint8_t(number >> (8 * i)));
    }
    return payload;
}

uint32_t NumberOf(const FrameRecord& frame) {
    uint32_t number = 0;
    std::memcpy(&number, frame.data + 6, 4);
    return number;
}

FrameRecord* Publish(FrameDecoder& decoder, const std::vector<uint8_t>& payload) {
    uint8_t* buffer = decoder.ReserveFrameBuffer(uint32_t(payload.size()));
    EXPECT_NE(buffer, nullptr);
    std::memcpy(buffer, payload.data(), payload.size());
    return decoder.PublishFrame();
}

// The numbers of every frame still queued, oldest first.
std::vector<uint32_t> DrainNumbers(FrameDecoder& decoder) {
    std::vector<uint32_t> numbers;
    while (FrameRecord* frame = decoder.DecodeNextFrame()) {
        numbers.push_back(NumberOf(*frame));
    }
    return numbers;
}

// A queue on the render tick whose decoder lets only frames of the
// replaceable type (2) replace a waiting one.
class TypeTwoReplaces : public IFrameDecoderImpl {
public:
    void Decode(FrameRecord& frame) override { frame.width = 1; }
    bool CanReplaceQueued(const uint8_t* payload, uint32_t size) override {
        return CanReplaceQueuedH264(payload, size);
    }
};

class TickQueue : public FrameDecoder {
public:
    TickQueue() { InstallDecoder(std::make_unique<TypeTwoReplaces>()); }
};

TEST(H264PayloadTest, OnlyFrameTypeTwoMayReplace) {
    struct Case {
        std::vector<uint8_t> payload;
        bool replaceable;
    } cases[] = {
        {{0x00, 0x05, 0xD0, 0x02, 0x02, 0x00}, true},
        {{0x00, 0x05, 0xD0, 0x02, 0x02, 0x00, 0xAA, 0xBB}, true},
        {{0x00, 0x05, 0xD0, 0x02, 0x00, 0x00}, false},
        {{0x00, 0x05, 0xD0, 0x02, 0x01, 0x00}, false},
        {{0x00, 0x05, 0xD0, 0x02, 0x03, 0x00}, false},
        {{0x00, 0x05, 0xD0, 0x02, 0x02, 0x01}, false},  // 258, not 2
        {{0x00, 0x05, 0xD0, 0x02, 0x02}, false},        // too short for a frame type
        {{}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CanReplaceQueuedH264(c.payload.data(), uint32_t(c.payload.size())), c.replaceable)
            << testing::PrintToString(c.payload);
    }
    EXPECT_FALSE(CanReplaceQueuedH264(nullptr, 0));
    const auto header = ReadH264PayloadHeader(cases[0].payload.data(), 6);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 1280);
    EXPECT_EQ(header->height, 720);
}

// The still-image kinds decode on the render tick from a queue of three:
// four frames arrive before a pop, and the fourth replaces the newest when
// the decoder allows it. (The H.264 kinds decode every frame on arrival;
// stream_decoding_test.cpp.)
TEST(FrameQueueTest, FullQueueReplacesOrDrops) {
    for (uint16_t type : {0, 1, 2}) {
        TickQueue decoder;
        for (uint32_t number = 1; number <= 3; ++number) {
            Publish(decoder, NumberedPayload(number, 0));
        }
        Publish(decoder, NumberedPayload(4, type));
        const std::vector<uint32_t> expected =
            type == 2 ? std::vector<uint32_t>{1, 2, 4} : std::vector<uint32_t>{1, 2, 3};
        EXPECT_EQ(DrainNumbers(decoder), expected) << "frame type " << type;
    }
    struct Case {
        const char* name;
        DecoderKind kind;
        uint16_t lastFrameType;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"jpgd always replaces", DecoderKind::JPGD, 0, {1, 2, 4}},
        {"stbi always replaces", DecoderKind::STBI, 0, {1, 2, 4}},
        {"fake always replaces", DecoderKind::Fake, 0, {1, 2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDecoder decoder;
        decoder.SetDecoderKind(c.kind);
        EXPECT_FALSE(decoder.IsDecodingOnArrival());
        for (uint32_t number = 1; number <= 3; ++number) {
            Publish(decoder, NumberedPayload(number, 0));
        }
        Publish(decoder, NumberedPayload(4, c.lastFrameType));
        EXPECT_EQ(DrainNumbers(decoder), c.expected);
    }
}

// Under load the newest replaceable frame keeps replacing the newest slot.
TEST(FrameQueueTest, ReplaceableFramesKeepTheQueueFresh) {
    TickQueue decoder;
    for (uint32_t number = 1; number <= 10; ++number) {
        Publish(decoder, NumberedPayload(number, 2));
    }
    EXPECT_EQ(DrainNumbers(decoder), (std::vector<uint32_t>{1, 2, 10}));
    Publish(decoder, NumberedPayload(11, 0));
    EXPECT_EQ(DrainNumbers(decoder), (std::vector<uint32_t>{11}));
}

// Takes a measurable time and records what it decoded.
class SlowDecoder : public IFrameDecoderImpl {
public:
    void Decode(FrameRecord& frame) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        frame.width = 7;
        ++decoded;
    }
    int decoded = 0;
};

class SlowFrameDecoder : public FrameDecoder {
public:
    SlowFrameDecoder() {
        auto slow = std::make_unique<SlowDecoder>();
        decoder = slow.get();
        InstallDecoder(std::move(slow));
    }
    SlowDecoder* decoder;
};

TEST(FrameQueueTest, EmptyQueueKeepsTheLastDecodeTime) {
    SlowFrameDecoder frames;
    EXPECT_EQ(frames.DecodeNextFrame(), nullptr);
    EXPECT_EQ(frames.GetLastDecodeTime(), 0.0);

    Publish(frames, NumberedPayload(1, 0));
    FrameRecord* frame = frames.DecodeNextFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 7);
    const double decodeTime = frames.GetLastDecodeTime();
    EXPECT_GE(decodeTime, 0.003);

    EXPECT_EQ(frames.DecodeNextFrame(), nullptr);
    EXPECT_EQ(frames.GetLastDecodeTime(), decodeTime);
    EXPECT_EQ(frames.decoder->decoded, 1);
}

// The hardware kind decodes a predicted stream too: on arrival, starting at
// an intra picture. A frame that is none is never shown.
TEST(FrameQueueTest, HardwareKindDecodesOnArrivalFromAnIntraPicture) {
    FrameDecoder decoder;
    decoder.SetDecoderKind(DecoderKind::MFX);
    ASSERT_TRUE(decoder.IsDecodingOnArrival());
    Publish(decoder, NumberedPayload(5, 0));
    for (int i = 0; i < 2000 && decoder.GetPipelineCounts().frozen == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(decoder.GetPipelineCounts().frozen, 1u);
    EXPECT_EQ(decoder.DecodeNextFrame(), nullptr);
}

TEST(FrameQueueTest, CreatesTheDecoderOfTheKind) {
    FrameDecoder decoder;
    for (const char* name : {"fake", "jpgd", "stbi", "h264", "mfx"}) {
        ASSERT_TRUE(decoder.SetDecoderByName(name));
        EXPECT_NE(decoder.GetDecoder(), nullptr) << name;
    }
    FrameDecoder fake;
    fake.SetDecoderKind(DecoderKind::Fake);
    Publish(fake, NumberedPayload(1, 0));
    FrameRecord* frame = fake.DecodeNextFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 1);
    EXPECT_EQ(frame->pixels[0], 255);
}

// A popped frame stays as it was while later frames arrive; the next pop hands
// it back for reuse, and it returns as a writing frame in the fresh state.
TEST(FrameQueueTest, PoppedFrameStaysValidUntilTheNextPopThenIsRecycled) {
    FrameDecoder decoder;
    decoder.SetDecoderKind(DecoderKind::Fake);
    Publish(decoder, NumberedPayload(1, 0));
    FrameRecord* first = decoder.DecodeNextFrame();
    ASSERT_NE(first, nullptr);

    Publish(decoder, NumberedPayload(2, 0));
    Publish(decoder, NumberedPayload(3, 0));
    EXPECT_EQ(NumberOf(*first), 1u);
    EXPECT_EQ(first->width, 1);
    EXPECT_EQ(first->pixels[0], 255);

    FrameRecord* second = decoder.DecodeNextFrame();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(NumberOf(*second), 2u);
    EXPECT_NE(second, first);

    FrameRecord* writing = Publish(decoder, NumberedPayload(4, 0));
    EXPECT_EQ(writing, first);
    EXPECT_EQ(writing->width, 0);
    EXPECT_EQ(writing->height, 0);
    EXPECT_EQ(writing->dataSize, writing->dataCapacity);
    EXPECT_EQ(writing->pixelSize, writing->pixelCapacity);
    EXPECT_EQ(std::vector<uint8_t>(writing->data, writing->data + 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(std::vector<uint8_t>(writing->pixels, writing->pixels + 16),
              std::vector<uint8_t>(16, 0));
    EXPECT_EQ(decoder.GetFrameRecordsCreated(), 4u);
}

// A recycled frame that a decoder fails on shows zero pixels, as a fresh one.
TEST(FrameQueueTest, RecycledFrameFailingToDecodeHoldsZeroPixels) {
    FrameDecoder decoder;
    decoder.SetDecoderKind(DecoderKind::JPGD);
    const test::TestImage image = test::MakeGradient(256, 256, 3);
    const std::vector<uint8_t> jpeg = test::EncodeJpeg(image);
    const std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    const size_t lastPixel = (256 * 256 - 1) * 4;
    for (int round = 0; round < 6; ++round) {
        Publish(decoder, jpeg);
        FrameRecord* good = decoder.DecodeNextFrame();
        ASSERT_NE(good, nullptr);
        ASSERT_EQ(good->pixels[lastPixel + 3], 255);
        Publish(decoder, truncated);
        FrameRecord* bad = decoder.DecodeNextFrame();
        ASSERT_NE(bad, nullptr);
        ASSERT_EQ(bad->width, 256);
        EXPECT_EQ(std::vector<uint8_t>(bad->pixels + lastPixel, bad->pixels + lastPixel + 4),
                  std::vector<uint8_t>(4, 0))
            << "round " << round;
    }
}

// A steady stream of same-sized frames, some arriving two at a time, reuses
// records and buffers: after the first frames nothing is allocated.
TEST(FrameQueueTest, SteadyStreamAllocatesNothing) {
    FrameDecoder decoder;
    decoder.SetDecoderKind(DecoderKind::JPGD);
    // 1600 x 900 needs more pixel space than a fresh record: the grown
    // buffers must be kept too.
    const test::TestImage image = test::MakeSolid(1600, 900, 3, 90);
    const std::vector<uint8_t> jpeg = test::EncodeJpeg(image);
    auto runFrames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            Publish(decoder, jpeg);
            if (i % 3 == 0) {
                Publish(decoder, jpeg);
            }
            while (FrameRecord* frame = decoder.DecodeNextFrame()) {
                ASSERT_EQ(frame->width, 1600);
                ASSERT_NEAR(frame->pixels[(1600 * 900 - 1) * 4], 90, 2);
            }
        }
    };
    runFrames(8);
    const uint64_t allocationsBefore = FrameRecord::BufferAllocationCount();
    const uint64_t recordsBefore = decoder.GetFrameRecordsCreated();
    runFrames(30);
    EXPECT_EQ(FrameRecord::BufferAllocationCount(), allocationsBefore);
    EXPECT_EQ(decoder.GetFrameRecordsCreated(), recordsBefore);
    EXPECT_LE(recordsBefore, 5u);
}

// A peer sending tiny frames faster than they are shown: each recycled
// record used to be cleared whole, a picture's memset for every few bytes
// received. Only a record a decoder wrote into is cleared.
TEST(FrameQueueTest, FramesNobodyDecodedCostNoClearing) {
    FrameDecoder decoder;
    decoder.SetDecoderKind(DecoderKind::JPGD);
    const std::vector<uint8_t> tiny{0xFF};
    const uint64_t before = FrameRecord::ClearedPixelBytes();
    for (int i = 0; i < 1000; ++i) {
        Publish(decoder, tiny);
    }
    EXPECT_EQ(FrameRecord::ClearedPixelBytes(), before);

    // Decoded records are still cleared when they come back.
    const std::vector<uint8_t> jpeg = test::EncodeJpeg(test::MakeSolid(64, 64, 3, 90));
    for (int i = 0; i < 8; ++i) {
        Publish(decoder, jpeg);
        while (decoder.DecodeNextFrame() != nullptr) {
        }
    }
    EXPECT_GT(FrameRecord::ClearedPixelBytes(), before);
}

TEST(FrameQueueTest, AtMostFiveRecordsExist) {
    FrameDecoder decoder;
    decoder.SetDecoderKind(DecoderKind::Fake);
    for (uint32_t number = 0; number < 100; ++number) {
        Publish(decoder, NumberedPayload(number, uint16_t(number % 3)));
        if (number % 4 == 0) {
            decoder.DecodeNextFrame();
        }
        if (number % 17 == 0) {
            decoder.ResetQueue();
        }
    }
    EXPECT_LE(decoder.GetFrameRecordsCreated(), 5u);
}

TEST(FrameQueueTest, ReserveRefusesOversizedPayloadsAndGrowsForLargeOnes) {
    FrameDecoder decoder;
    decoder.SetDecoderKind(DecoderKind::Fake);
    EXPECT_EQ(decoder.ReserveFrameBuffer(FrameDecoder::kMaxFramePayload + 1), nullptr);
    EXPECT_EQ(decoder.ReserveFrameBuffer(UINT32_MAX), nullptr);

    // Larger than a fresh buffer: grown, and the whole length is writable.
    const uint32_t large = FrameRecord::kFreshBufferSize + 1000;
    uint8_t* buffer = decoder.ReserveFrameBuffer(large);
    ASSERT_NE(buffer, nullptr);
    std::memset(buffer, 0xEE, large);
    buffer[6] = 9;
    buffer[7] = buffer[8] = buffer[9] = 0;
    decoder.PublishFrame();
    FrameRecord* frame = decoder.DecodeNextFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->dataSize, large);
    EXPECT_EQ(NumberOf(*frame), 9u);
    EXPECT_EQ(frame->data[large - 1], 0xEE);
}

TEST(FrameQueueTest, ResetDiscardsQueuedAndCurrentFrames) {
    FrameDecoder decoder;
    decoder.SetDecoderKind(DecoderKind::Fake);
    for (uint32_t number = 1; number <= 3; ++number) {
        Publish(decoder, NumberedPayload(number, 0));
    }
    ASSERT_NE(decoder.DecodeNextFrame(), nullptr);
    decoder.ResetQueue();
    EXPECT_EQ(decoder.DecodeNextFrame(), nullptr);
    Publish(decoder, NumberedPayload(4, 0));
    EXPECT_EQ(DrainNumbers(decoder), (std::vector<uint32_t>{4}));
}

// A reset while a frame is being received keeps its buffer alive (the socket
// thread is still writing into it) but never queues that frame.
TEST(FrameQueueTest, ResetDuringReceptionDropsThatFrameOnly) {
    FrameDecoder decoder;
    decoder.SetDecoderKind(DecoderKind::Fake);
    const std::vector<uint8_t> payload = NumberedPayload(1, 0);
    uint8_t* buffer = decoder.ReserveFrameBuffer(uint32_t(payload.size()));
    ASSERT_NE(buffer, nullptr);
    decoder.ResetQueue();
    std::memcpy(buffer, payload.data(), payload.size());
    decoder.PublishFrame();
    EXPECT_EQ(decoder.DecodeNextFrame(), nullptr);

    // Reception that starts after the reset is queued as usual, even for a
    // writing frame that already existed at the reset.
    decoder.ResetQueue();
    Publish(decoder, NumberedPayload(2, 0));
    EXPECT_EQ(DrainNumbers(decoder), (std::vector<uint32_t>{2}));
}

// The hook hears of every frame that entered the queue (a replacing one
// too), and of none that was dropped or belonged to a reset queue.
TEST(FrameQueueTest, QueuedHookHearsOfQueuedFramesOnly) {
    TickQueue decoder;
    int heard = 0;
    decoder.SetFrameQueuedHook([&heard] { ++heard; });
    for (uint32_t number = 1; number <= 3; ++number) {
        Publish(decoder, NumberedPayload(number, 0));
    }
    EXPECT_EQ(heard, 3);
    Publish(decoder, NumberedPayload(4, 0));  // full: dropped
    EXPECT_EQ(heard, 3);
    Publish(decoder, NumberedPayload(5, 2));  // full: replaces the newest
    EXPECT_EQ(heard, 4);

    DrainNumbers(decoder);
    uint8_t* buffer = decoder.ReserveFrameBuffer(10);
    ASSERT_NE(buffer, nullptr);
    decoder.ResetQueue();
    std::memcpy(buffer, NumberedPayload(6, 0).data(), 10);
    decoder.PublishFrame();  // began before the reset
    EXPECT_EQ(heard, 4);

    decoder.SetFrameQueuedHook(nullptr);
    Publish(decoder, NumberedPayload(7, 0));
    EXPECT_EQ(heard, 4);
}

// The socket thread publishes numbered frames while the UI thread pops and
// resets. Every popped frame must be whole, frames come out in order, and no
// frame whose reception began before a reset shows up after it.
TEST(FrameQueueTest, ResetWhileTheSocketThreadPublishes) {
    FrameDecoder decoder;
    decoder.SetDecoderKind(DecoderKind::Fake);
    constexpr uint32_t kFrames = 1500;
    std::atomic<uint32_t> resets{0};
    std::atomic<bool> done{false};

    std::thread socketThread([&] {
        for (uint32_t number = 1; number <= kFrames; ++number) {
            const uint32_t length = 16 + (number % 7) * 3000;
            uint8_t* buffer = decoder.ReserveFrameBuffer(length);
            if (buffer == nullptr) {
                ADD_FAILURE() << "no buffer for frame " << number;
                break;
            }
            // Read after the reservation: a reset that this value has not seen
            // came after the reservation.
            const uint32_t resetsSeen = resets.load();
            const std::vector<uint8_t> header = NumberedPayload(number, uint16_t(number % 3));
            std::memcpy(buffer, header.data(), header.size());
            std::memcpy(buffer + 10, &resetsSeen, 4);
            std::memset(buffer + 14, int(number & 0xFF), length - 14);
            decoder.PublishFrame();
        }
        done = true;
    });

    // Checks one popped frame; false after the first fault.
    uint32_t lastNumber = 0;
    auto checkFrame = [&](const FrameRecord& frame, uint32_t resetsDone) {
        const uint32_t number = NumberOf(frame);
        uint32_t resetsSeen = 0;
        std::memcpy(&resetsSeen, frame.data + 10, 4);
        EXPECT_GT(number, lastNumber) << "frames out of order";
        EXPECT_GE(resetsSeen, resetsDone) << "frame " << number << " predates a reset";
        EXPECT_EQ(frame.dataSize, 16 + (number % 7) * 3000);
        lastNumber = number;
        for (uint32_t i = 14; i < frame.dataSize; ++i) {
            if (frame.data[i] != uint8_t(number)) {
                ADD_FAILURE() << "frame " << number << " byte " << i << " overwritten";
                return false;
            }
        }
        return !testing::Test::HasFailure();
    };

    uint32_t popped = 0;
    uint32_t iteration = 0;
    bool sound = true;
    while (sound && !done.load()) {
        if (++iteration % 5 == 0) {
            resets.fetch_add(1);  // before the reset: see the writer's comment
            decoder.ResetQueue();
        }
        const uint32_t resetsDone = resets.load();
        FrameRecord* frame = decoder.DecodeNextFrame();
        if (frame == nullptr) {
            std::this_thread::yield();
            continue;
        }
        ++popped;
        sound = checkFrame(*frame, resetsDone);
    }
    socketThread.join();
    // A socket thread that got through all its frames first left the newest
    // waiting.
    while (sound) {
        FrameRecord* frame = decoder.DecodeNextFrame();
        if (frame == nullptr) {
            break;
        }
        ++popped;
        sound = checkFrame(*frame, resets.load());
    }
    EXPECT_GT(popped, 0u);
    EXPECT_LE(decoder.GetFrameRecordsCreated(), 5u);
}

}  // namespace
}  // namespace hexar
