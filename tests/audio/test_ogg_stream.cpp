/*
 * Builds test audio and measures recordings. RenderTones synthesises a run of stereo sine tones.
 * EncodeOggPages passes them through libvorbis' VBR encoder and libogg, flushing a page after
 * every 20 ms of input, so pages arrive small and each carries its own granule position.
 * EncodeOggVorbis joins those pages into one byte stream. ToneAmplitude estimates one frequency's
 * amplitude in one channel with the Goertzel recurrence. StrongestTone picks among candidate
 * frequencies with it, and LongestSilence measures gaps.
 */
#include "test_ogg_stream.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace hexar::audio_test {

std::vector<float> RenderTones(const std::vector<Tone>& tones, int rate) {
    std::vector<float> samples;
    double phase = 0.0;
    for (const Tone& tone : tones) {
        // Frame counts are truncated: 5.0 s at 44100 gives 220500 frames.
        const auto frames = size_t(tone.seconds * rate);
        for (size_t frame = 0; frame < frames; ++frame) {
            // Left and right carry the same phase at amplitudes 0.5 and 0.4.
            samples.push_back(float(0.5 * std::sin(phase)));
            samples.push_back(float(0.4 * std::sin(phase)));
            phase += 2.0 * M_PI * tone.frequency / rate;
        }
        // The phase carries on into the next tone, so the tones join without a jump. Wrapping it
        // keeps the value small.
        phase = std::fmod(phase, 2.0 * M_PI);
    }
    return samples;
}

namespace {

// ogg_stream_flush emits pending packets even when a page is not full, and the loop runs until
// none remain. Each page's header and body are joined, and its granule position is kept.
void TakePages(ogg_stream_state& stream, std::vector<OggTestPage>& out, bool) {
    ogg_page page;
    while (ogg_stream_flush(&stream, &page)) {
        OggTestPage taken;
        taken.bytes.assign(page.header, page.header + page.header_len);
        taken.bytes.insert(taken.bytes.end(), page.body, page.body + page.body_len);
        taken.granule = ogg_page_granulepos(&page);
        out.push_back(std::move(taken));
    }
}

}  // namespace

std::vector<uint8_t> EncodeOggVorbis(const std::vector<float>& interleavedStereo, int rate,
                                     int serialNumber) {
    std::vector<uint8_t> bytes;
    for (const OggTestPage& page : EncodeOggPages(interleavedStereo, rate, serialNumber))
        bytes.insert(bytes.end(), page.bytes.begin(), page.bytes.end());
    return bytes;
}

std::vector<OggTestPage> EncodeOggPages(const std::vector<float>& interleavedStereo, int rate,
                                        int serialNumber) {
    vorbis_info info;
    vorbis_info_init(&info);
    // Two channels at VBR quality 0.4. Failure throws before any other libvorbis state exists.
    if (vorbis_encode_init_vbr(&info, 2, rate, 0.4f) != 0)
        throw std::runtime_error("vorbis_encode_init_vbr failed");
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, serialNumber);

    std::vector<OggTestPage> out;
    ogg_packet header, commentHeader, codeHeader;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentHeader);
    ogg_stream_packetin(&stream, &codeHeader);
    // The three header packets are flushed onto their own pages before any audio is written, so
    // they open the stream.
    TakePages(stream, out, true);

    auto drain = [&] {
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet))
                ogg_stream_packetin(&stream, &packet);
        }
        // A page per analysis step keeps pages short, as a live sender does.
        TakePages(stream, out, true);
    };
    const size_t frames = interleavedStereo.size() / 2;
    // At 44100 this writes 882 frames per step.
    const size_t piece = size_t(rate) / 50;  // 20 ms
    for (size_t first = 0; first < frames; first += piece) {
        const size_t count = std::min(piece, frames - first);
        // The encoder takes one float array per channel, so the interleaved input is split into
        // channels 0 and 1.
        float** buffer = vorbis_analysis_buffer(&dsp, int(count));
        for (size_t i = 0; i < count; ++i) {
            buffer[0][i] = interleavedStereo[(first + i) * 2];
            buffer[1][i] = interleavedStereo[(first + i) * 2 + 1];
        }
        vorbis_analysis_wrote(&dsp, int(count));
        drain();
    }
    // Writing zero frames marks the end, so the final drain emits the remaining blocks and the
    // last page.
    vorbis_analysis_wrote(&dsp, 0);  // end of stream
    drain();

    // State is released in the reverse order of its setup.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

double ToneAmplitude(const float* interleaved, size_t frames, int channels, int channel, int rate,
                     double frequency) {
    // Goertzel: with c = 2cos(2πf/rate), the recurrence s0 = x + c·s1 - s2 leaves s1² + s2² -
    // c·s1·s2 as the squared magnitude at f. The result is scaled by 2/N, so a sine of amplitude
    // 0.5 over whole cycles gives about 0.5.
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
    double s1 = 0.0, s2 = 0.0;
    for (size_t frame = 0; frame < frames; ++frame) {
        const double s0 = interleaved[frame * channels + channel] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // max() guards against a small negative power from rounding. An empty window gives 0.
    return frames == 0 ? 0.0 : 2.0 * std::sqrt(std::max(power, 0.0)) / double(frames);
}

double StrongestTone(const float* interleaved, size_t frames, int channels, int rate,
                     const std::vector<double>& candidates) {
    // Only channel 0 is measured. The strict comparison means ties keep the earlier candidate, and
    // an empty candidate list returns 0.
    double best = 0.0, bestAmplitude = -1.0;
    for (double frequency : candidates) {
        const double amplitude = ToneAmplitude(interleaved, frames, channels, 0, rate, frequency);
        if (amplitude > bestAmplitude) {
            bestAmplitude = amplitude;
            best = frequency;
        }
    }
    return best;
}

size_t LongestSilence(const float* interleaved, size_t frames, int channels, float threshold,
                      size_t first) {
    size_t longest = 0, run = 0;
    // frames is an end index, not a count: the scan covers [first, frames).
    for (size_t frame = first; frame < frames; ++frame) {
        bool quiet = true;
        for (int channel = 0; channel < channels; ++channel)
            quiet = quiet && std::fabs(interleaved[frame * channels + channel]) < threshold;
        run = quiet ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace hexar::audio_test
