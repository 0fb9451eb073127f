// The soundtrack and its encoder, away from the network: every note of the
// arpeggio at its pitch with silence between, in small pages.

#include "host/soundtrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stream_test_client.h"

namespace qorvan::host {
namespace {

// At the 44100 Hz rate the decoded stream is checked to have, 1764 samples are 40 ms, the most one
// Ogg page may span.
constexpr int kMaxPageSamples = 1764;

// Encodes `seconds` of the soundtrack as one byte stream: header pages, then pages for each
// 441-sample (10 ms) chunk, then the pages Finish flushes. The loop renders whole chunks, so a
// length that is not a multiple of 441 is rounded up; 2.0 s gives exactly 200 chunks and 0.3 s
// gives 30.
stream_test::Bytes EncodeSeconds(double seconds) {
    OggVorbisEncoder encoder;
    EXPECT_TRUE(encoder.Open(Soundtrack::kSampleRate, 2, 0.3f, 1234, kMaxPageSamples));
    stream_test::Bytes stream;
    auto append = [&](const std::vector<OggPage>& pages) {
        for (const OggPage& page : pages) {
            stream.insert(stream.end(), page.bytes.begin(), page.bytes.end());
        }
    };
    append(encoder.HeaderPages());
    const int total = int(seconds * Soundtrack::kSampleRate);
    std::vector<float> left(441), right(441);
    const float* channels[] = {left.data(), right.data()};
    for (int sample = 0; sample < total; sample += 441) {
        Soundtrack::Render(sample, 441, left.data(), right.data());
        append(encoder.Encode(channels, 441));
    }
    append(encoder.Finish());
    return stream;
}

// Counts sign changes between neighbouring samples, with zero counted as positive. A tone of f Hz
// crosses about 2f times a second, so 4410 samples (100 ms) hold about 2 * f * 0.1 crossings.
int ZeroCrossings(const std::vector<float>& samples, size_t first, size_t count) {
    int crossings = 0;
    for (size_t i = first + 1; i < first + count; ++i) {
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    }
    return crossings;
}

// `count` must not be zero, or the division yields NaN.
double Rms(const std::vector<float>& samples, size_t first, size_t count) {
    double sum = 0;
    for (size_t i = first; i < first + count; ++i) {
        sum += double(samples[i]) * samples[i];
    }
    return std::sqrt(sum / double(count));
}

TEST(SoundtrackTest, EncodesTheArpeggioNoteForNote) {
    const auto audio = stream_test::DecodeOggVorbis(EncodeSeconds(2.0));
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->sampleRate, 44100);
    EXPECT_EQ(audio->channels, 2);
    EXPECT_TRUE(audio->endOfStream);
    // Up to 1024 samples short of two seconds are allowed, for what the decoder has not yet
    // emitted at the end.
    ASSERT_GE(audio->left.size(), size_t(2 * 44100 - 1024));

    for (int note = 0; note < 8; ++note) {
        SCOPED_TRACE(note);
        // Each note starts at a multiple of kNoteSamples; skipping 2205 samples (50 ms) keeps the
        // window away from the note's onset.
        const size_t start = size_t(note) * Soundtrack::kNoteSamples;
        const double frequency = Soundtrack::FrequencyAt(int64_t(start));
        // 100 ms in the middle of the tone.
        EXPECT_NEAR(ZeroCrossings(audio->left, start + 2205, 4410), 2 * frequency * 0.1, 3);
        EXPECT_NEAR(ZeroCrossings(audio->right, start + 2205, 4410), 2 * frequency * 0.1, 3);
        EXPECT_GT(Rms(audio->left, start + 2205, 4410), 0.15);
        // The gap after it, away from the fade.
        EXPECT_LT(Rms(audio->left, start + Soundtrack::kToneSamples + 441, 1323), 0.02);
    }
    // Guards against every note sharing one pitch, which the per-note crossing checks alone would
    // not catch.
    EXPECT_NE(Soundtrack::FrequencyAt(0), Soundtrack::FrequencyAt(Soundtrack::kNoteSamples));
}

TEST(SoundtrackTest, NoPageHoldsMoreThanFortyMilliseconds) {
    const auto audio = stream_test::DecodeOggVorbis(EncodeSeconds(1.0));
    ASSERT_TRUE(audio);
    // One second needs at least 25 pages of 1764 samples, so this also makes sure the loop checks
    // a real sequence of pages.
    ASSERT_GT(audio->pageGranules.size(), 25u);
    // Starting from zero checks the first audio page against the limit as well.
    int64_t previous = 0;
    for (const int64_t granule : audio->pageGranules) {
        EXPECT_LE(granule - previous, kMaxPageSamples);
        EXPECT_GE(granule, previous);
        previous = granule;
    }
}

TEST(SoundtrackTest, IsTheSameEveryTime) {
    // With the same options, including the fixed 1234, two encodings must match byte for byte.
    EXPECT_EQ(EncodeSeconds(0.3), EncodeSeconds(0.3));
    std::vector<float> a(100), b(100), c(100), d(100);
    Soundtrack::Render(12345, 100, a.data(), b.data());
    Soundtrack::Render(12345, 100, c.data(), d.data());
    EXPECT_EQ(a, c);
    EXPECT_EQ(b, d);
}

}  // namespace
}  // namespace qorvan::host
