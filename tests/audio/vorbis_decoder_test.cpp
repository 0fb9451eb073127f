/*
 * Checks that VorbisDecoder turns an Ogg Vorbis byte stream into interleaved stereo float,
 * whatever the sizes of the pieces it is fed in. Each test links a decoder to a SampleSink, which
 * appends every block it receives. The streams come from the encoder helpers, and the checks
 * compare the decoded samples with the rendered tones. They cover piece sizes, chained streams,
 * leading junk and a bad first header.
 */
#include "audio/vorbis_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "test_ogg_stream.h"

namespace hexar {
namespace {

using audio_test::EncodeOggVorbis;
using audio_test::RenderTones;
using audio_test::StrongestTone;
using audio_test::Tone;

// Collects the decoded float samples.
class SampleSink : public StreamFilter {
public:
    // Each block must hold whole stereo float frames of 8 bytes each (2 channels × 4 bytes), so
    // bytes / 4 floats are appended at the old end.
    bool Process(const uint8_t* data, uint32_t bytes) override {
        EXPECT_EQ(bytes % 8, 0u);
        const size_t old = samples.size();
        samples.resize(old + bytes / 4);
        std::memcpy(samples.data() + old, data, bytes);
        // Counts the calls to Process; no test here reads it.
        ++blocks;
        return true;
    }
    std::vector<float> samples;
    int blocks = 0;
};

constexpr int kRate = 44100;

// Feeds `bytes` in pieces of the given sizes, cycling through them.
void Feed(StreamFilter& first, const std::vector<uint8_t>& bytes, std::vector<size_t> pieces) {
    size_t offset = 0;
    // Each piece is clipped to what is left, so the last one may be short. The return value of
    // Process is ignored. The list must be non-empty and hold no zero size, or the loop never
    // ends.
    for (size_t i = 0; offset < bytes.size(); ++i) {
        const size_t size = std::min(pieces[i % pieces.size()], bytes.size() - offset);
        first.Process(bytes.data() + offset, uint32_t(size));
        offset += size;
    }
}

TEST(VorbisDecoderTest, DecodesToInterleavedFloatWhateverThePieceSizes) {
    // Two half-second tones give 44100 frames, which is 88200 floats.
    const auto signal = RenderTones({{440, 0.5}, {660, 0.5}}, kRate);
    const auto ogg = EncodeOggVorbis(signal, kRate, 7);
    for (const std::vector<size_t>& pieces :
         {std::vector<size_t>{ogg.size()}, {1}, {13, 1, 4096, 333}, {17}}) {
        SCOPED_TRACE(pieces.size());
        VorbisDecoder decoder;
        SampleSink sink;
        LinkFilters(&decoder, &sink);
        Feed(decoder, ogg, pieces);
        EXPECT_EQ(decoder.CurrentState(), VorbisDecoder::State::WaitingForStream);
        // Every frame comes back (Vorbis trims to the last granule).
        ASSERT_EQ(sink.samples.size(), signal.size());
        // A quarter of the float count is half the frame count, 22050 frames, which is the length
        // of the first tone.
        const size_t half = signal.size() / 4;
        // Skipping 1000 frames at both ends of each tone keeps the tone change and the codec's
        // edges out of the measurement.
        EXPECT_EQ(StrongestTone(sink.samples.data() + 1000 * 2, half - 2000, 2, kRate, {440, 660}),
                  440);
        EXPECT_EQ(StrongestTone(sink.samples.data() + (half + 1000) * 2, half - 2000, 2, kRate,
                                {440, 660}),
                  660);
        // The largest absolute difference over all samples must stay below 0.1.
        double error = 0;
        for (size_t i = 0; i < signal.size(); ++i)
            error = std::max(error, double(std::fabs(signal[i] - sink.samples[i])));
        EXPECT_LT(error, 0.1);
    }
}

TEST(VorbisDecoderTest, ChainedStreamsPlayOn) {
    const auto first = EncodeOggVorbis(RenderTones({{440, 0.3}}, kRate), kRate, 1);
    const auto second = EncodeOggVorbis(RenderTones({{880, 0.3}}, kRate), kRate, 2);
    std::vector<uint8_t> chained = first;
    chained.insert(chained.end(), second.begin(), second.end());
    VorbisDecoder decoder;
    SampleSink sink;
    LinkFilters(&decoder, &sink);
    // Pieces of 4000 and 77 bytes fall across page boundaries, including the one where the first
    // stream ends and the second begins.
    Feed(decoder, chained, {4000, 77});
    // 0.3 × 44100 = 13230 frames per stream, so the expected total is 2 × 13230 frames × 2
    // channels = 52920 floats.
    const size_t frames = size_t(0.3 * kRate);
    ASSERT_EQ(sink.samples.size(), 2 * frames * 2);
    EXPECT_EQ(StrongestTone(sink.samples.data(), frames, 2, kRate, {440, 880}), 440);
    EXPECT_EQ(StrongestTone(sink.samples.data() + frames * 2, frames, 2, kRate, {440, 880}), 880);
}

TEST(VorbisDecoderTest, SkipsBytesBeforeTheFirstPage) {
    const auto signal = RenderTones({{440, 0.2}}, kRate);
    // 1234 filler bytes come before the first "OggS" page.
    std::vector<uint8_t> stream(1234, 0x5A);
    const auto ogg = EncodeOggVorbis(signal, kRate, 3);
    stream.insert(stream.end(), ogg.begin(), ogg.end());
    VorbisDecoder decoder;
    SampleSink sink;
    LinkFilters(&decoder, &sink);
    Feed(decoder, stream, {100});
    EXPECT_EQ(sink.samples.size(), signal.size());
}

TEST(VorbisDecoderTest, BadHeaderFailsAndKeepsTheState) {
    // A valid Ogg page whose packet is no Vorbis header.
    ogg_stream_state stream;
    ogg_stream_init(&stream, 5);
    unsigned char garbage[30] = {9, 9, 9};
    ogg_packet packet{};
    packet.packet = garbage;
    packet.bytes = sizeof garbage;
    // Marking the packet as the beginning of the stream makes it the packet the decoder reads as
    // its first header.
    packet.b_o_s = 1;
    ogg_stream_packetin(&stream, &packet);
    ogg_page page;
    // The flush forces the single packet onto a page at once.
    ASSERT_TRUE(ogg_stream_flush(&stream, &page));
    std::vector<uint8_t> bytes(page.header, page.header + page.header_len);
    bytes.insert(bytes.end(), page.body, page.body + page.body_len);
    // The page's header and body point into the stream state's buffers, so they are copied before
    // ogg_stream_clear frees them.
    ogg_stream_clear(&stream);

    VorbisDecoder decoder;
    EXPECT_FALSE(decoder.Process(bytes.data(), uint32_t(bytes.size())));
    EXPECT_EQ(decoder.CurrentState(), VorbisDecoder::State::Header1);
    EXPECT_TRUE(decoder.Process(nullptr, 0));  // nothing more to read
}

}  // namespace
}  // namespace hexar
