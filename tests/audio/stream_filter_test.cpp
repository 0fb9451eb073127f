/*
 * Tests the StreamFilter chain helpers, ResampleFilter and AudioBufferDumper. A RecordingFilter
 * stub keeps every byte it receives and notes its name when it is deleted. This lets the tests
 * check how LinkFilters orders the filters, the order in which DestroyChain deletes them, and how
 * one filter's false result reaches the caller of the head. The ResampleFilter tests cover its
 * step ratio, byte-for-byte pass-through at 44100, zero-filled extra channels and partial frames.
 * They also check that a signal split into uneven blocks matches linear interpolation of the whole
 * signal.
 */
#include "audio/stream_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_buffer_dumper.h"
#include "audio/byte_queue.h"
#include "audio/resample_filter.h"

namespace hexar {
namespace {

// Records what reaches it and when it is deleted.
class RecordingFilter : public StreamFilter {
public:
    // The result is ANDed into Process's answer, so a filter built with false reports failure.
    RecordingFilter(std::string name, std::vector<std::string>* deleted, bool result = true)
        : name_(std::move(name)), deleted_(deleted), result_(result) {}
    // Only filters given a list record their deletion, so stack instances pass nullptr.
    ~RecordingFilter() override {
        if (deleted_ != nullptr)
            deleted_->push_back(name_);
    }
    // Passes the block downstream before applying its own result, so later filters still receive
    // the data when this one fails.
    bool Process(const uint8_t* data, uint32_t bytes) override {
        received.insert(received.end(), data, data + bytes);
        return PassDownstream(data, bytes) && result_;
    }
    std::vector<uint8_t> received;

private:
    std::string name_;
    std::vector<std::string>* deleted_;
    bool result_;
};

TEST(StreamFilterTest, LinkFiltersSkipsNullsAndReturnsTheFirstFilter) {
    RecordingFilter a("a", nullptr), b("b", nullptr), c("c", nullptr);
    EXPECT_EQ(LinkFilters(nullptr, &a, nullptr), &a);
    EXPECT_EQ(LinkFilters(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(LinkFilters(&a, nullptr, &b), &a);
    EXPECT_EQ(a.Downstream(), &b);
    EXPECT_EQ(b.Upstream(), &a);
    // Appending to an existing chain walks to its end; a filter is not linked twice.
    EXPECT_EQ(LinkFilters(&a, &c, &a), &a);
    EXPECT_EQ(b.Downstream(), &c);
    EXPECT_EQ(c.Upstream(), &b);
    EXPECT_EQ(c.Downstream(), nullptr);
}

TEST(StreamFilterTest, DestroyChainDeletesDownstreamLastFirstAndUnlinks) {
    std::vector<std::string> deleted;
    auto* a = new RecordingFilter("a", &deleted);
    auto* b = new RecordingFilter("b", &deleted);
    auto* c = new RecordingFilter("c", &deleted);
    RecordingFilter* head = static_cast<RecordingFilter*>(LinkFilters(a, b, c));
    // Destroys the part after a: c is deleted before b, and a's downstream link is cleared. a
    // stays and is deleted by hand.
    head->DestroyChain(head->Downstream());
    EXPECT_EQ(deleted, (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(a->Downstream(), nullptr);
    delete a;
    EXPECT_EQ(deleted.back(), "a");
    head = nullptr;
    RecordingFilter lone("lone", nullptr);
    lone.DestroyChain(nullptr);  // nothing to do
}

TEST(StreamFilterTest, ProcessFailureTravelsBackToTheFirstFilter) {
    RecordingFilter a("a", nullptr), b("b", nullptr, false), c("c", nullptr);
    LinkFilters(&a, &b, &c);
    const uint8_t block[3] = {1, 2, 3};
    // b answers false, so the head reports failure even though c received all 3 bytes.
    EXPECT_FALSE(a.Process(block, 3));
    EXPECT_EQ(c.received.size(), 3u);
}

// Reinterprets the floats as raw bytes, 4 per sample, in host byte order.
std::vector<uint8_t> StereoBlock(const std::vector<float>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 4);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

std::vector<float> Floats(const std::vector<uint8_t>& bytes) {
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// The values are 44100/48000 = 0.91875 and 48000/44100 rounded to float, so single-precision
// rounding shows up in the doubles.
TEST(ResampleFilterTest, RatioIsComputedInSinglePrecision) {
    ResampleFilter filter(48000, 2);
    EXPECT_DOUBLE_EQ(filter.Step(), 0.918749988079071);
    EXPECT_DOUBLE_EQ(filter.OutputPerInput(), 1.088435411453247);
}

TEST(ResampleFilterTest, At44100StereoTheBlockPassesThroughByteForByte) {
    ResampleFilter filter(44100, 2);
    RecordingFilter sink("sink", nullptr);
    LinkFilters(&filter, &sink);
    const auto block = StereoBlock({0.1f, -0.2f, 0.3f, -0.4f, 0.5f, 0.25f});
    // A trailing partial frame is ignored.
    std::vector<uint8_t> withTail = block;
    // The seventh byte is less than an 8-byte stereo frame, so only the three whole frames should
    // arrive.
    withTail.push_back(7);
    EXPECT_TRUE(filter.Process(withTail.data(), uint32_t(withTail.size())));
    EXPECT_EQ(sink.received, block);
}

TEST(ResampleFilterTest, ExtraChannelsAreSilent) {
    // With six channels, each stereo input frame becomes six floats: the two inputs followed by
    // four zeros.
    ResampleFilter filter(44100, 6);
    RecordingFilter sink("sink", nullptr);
    LinkFilters(&filter, &sink);
    const auto block = StereoBlock({0.1f, -0.2f, 0.3f, -0.4f});
    filter.Process(block.data(), uint32_t(block.size()));
    EXPECT_EQ(Floats(sink.received),
              (std::vector<float>{0.1f, -0.2f, 0, 0, 0, 0, 0.3f, -0.4f, 0, 0, 0, 0}));
}

TEST(ResampleFilterTest, ShortBlockEmitsNothingAndKeepsState) {
    ResampleFilter filter(48000, 2);
    RecordingFilter sink("sink", nullptr);
    LinkFilters(&filter, &sink);
    const auto block = StereoBlock({0.5f, 0.25f, 0.75f, 1.0f, -1.0f, 0.5f});
    filter.Process(block.data(), uint32_t(block.size()));
    const double position = filter.Position();
    sink.received.clear();
    // 7 bytes is less than one frame, so nothing comes out. The position and the last frame (-1.0,
    // 0.5) from the previous block stay as they were.
    EXPECT_TRUE(filter.Process(block.data(), 7));
    EXPECT_TRUE(sink.received.empty());
    EXPECT_EQ(filter.Position(), position);
    EXPECT_EQ(filter.LastLeft(), -1.0f);
    EXPECT_EQ(filter.LastRight(), 0.5f);
}

// A straight reference: output frame k stands at input position k × step of
// the whole signal, linearly interpolated.
std::vector<float> Reference(const std::vector<float>& stereo, double step, size_t count) {
    std::vector<float> out;
    for (size_t k = 0; k < count; ++k) {
        const double p = double(k) * step;
        const auto i = size_t(p);
        const double w = p - double(i);
        for (int channel = 0; channel < 2; ++channel) {
            const double a = stereo[i * 2 + channel];
            const double b = i + 1 < stereo.size() / 2 ? stereo[(i + 1) * 2 + channel] : 0.0;
            out.push_back(float((1 - w) * a + w * b));
        }
    }
    return out;
}

TEST(ResampleFilterTest, BlocksJoinAsIfTheSignalWereOneBlock) {
    struct Case {
        uint32_t rate;
        std::vector<uint32_t> pieces;  // frames per block
    };
    const Case cases[] = {
        {48000, {1000}},
        {48000, {1, 2, 3, 500, 7, 487}},
        {96000, {333, 1, 666}},
        {32000, {250, 250, 500}},
    };
    std::vector<float> signal;
    for (int frame = 0; frame < 1000; ++frame) {
        signal.push_back(float(std::sin(frame * 0.05)));
        signal.push_back(float(std::cos(frame * 0.031)));
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(test.rate);
        ResampleFilter filter(test.rate, 2);
        RecordingFilter sink("sink", nullptr);
        LinkFilters(&filter, &sink);
        size_t first = 0;
        for (uint32_t frames : test.pieces) {
            // Each frame is two floats, 8 bytes.
            filter.Process(reinterpret_cast<const uint8_t*>(signal.data() + first * 2), frames * 8);
            first += frames;
        }
        const std::vector<float> produced = Floats(sink.received);
        // The first output frame of a fresh filter is the first input frame.
        ASSERT_GE(produced.size(), 2u);
        EXPECT_EQ(produced[0], signal[0]);
        EXPECT_EQ(produced[1], signal[1]);
        // Output frames fall at k × step up to input position 999. At 48000 that gives 999 /
        // 0.91875 + 1 ≈ 1088.3 frames.
        const double expectedFrames = 999.0 / filter.Step() + 1;
        // Only rates above 44100 are checked for frame count and against the reference. The 32000
        // case checks just the first frame.
        if (test.rate > 44100) {
            EXPECT_NEAR(double(produced.size() / 2), expectedFrames, 1.0);
            const auto reference = Reference(signal, filter.Step(), produced.size() / 2);
            for (size_t i = 0; i < produced.size(); ++i)
                ASSERT_NEAR(produced[i], reference[i], 2e-6) << "sample " << i;
        }
    }
}

TEST(ResampleFilterTest, DisabledFilterPassesBlocksUnchanged) {
    ResampleFilter filter(48000, 6);
    // When disabled, even a 5-byte block with a partial frame arrives unchanged, unlike the
    // enabled path, which drops such tails.
    filter.SetEnabled(false);
    RecordingFilter sink("sink", nullptr);
    LinkFilters(&filter, &sink);
    const uint8_t block[5] = {1, 2, 3, 4, 5};
    filter.Process(block, 5);
    EXPECT_EQ(sink.received, std::vector<uint8_t>(block, block + 5));
}

TEST(AudioBufferDumperTest, AppendsToItsQueue) {
    ByteQueue pcm;
    AudioBufferDumper dumper(&pcm);
    const uint8_t block[4] = {9, 8, 7, 6};
    EXPECT_TRUE(dumper.Process(block, 4));
    // A 2-byte call appends only the first two bytes, so the queue holds 6.
    EXPECT_TRUE(dumper.Process(block, 2));
    ASSERT_EQ(pcm.UnreadSize(), 6u);
    EXPECT_EQ(std::vector<uint8_t>(pcm.Unread(), pcm.Unread() + 6),
              (std::vector<uint8_t>{9, 8, 7, 6, 9, 8}));
}

}  // namespace
}  // namespace hexar
