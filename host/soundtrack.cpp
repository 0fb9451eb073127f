/*
 * Generates the arpeggio sample by sample and encodes audio into one Ogg Vorbis stream. The
 * encoder is opened, then its header pages are taken, then audio is encoded, then the stream is
 * finished; each call returns the pages it completed. lastPageGranule_, set by TakePage, tells
 * DrainPackets when to flush the open page.
 */
#include "soundtrack.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qorvan::host {
namespace {

constexpr int kFadeSamples = Soundtrack::kSampleRate / 200;  // 5 ms, so notes start without a click
constexpr float kAmplitude = 0.4f;
constexpr float kNearGain = 1.0f;
constexpr float kFarGain = 0.6f;

}  // namespace

void Soundtrack::Render(int64_t first, size_t frames, float* left, float* right) {
    for (size_t i = 0; i < frames; ++i) {
        const int64_t sample = first + int64_t(i);
        // Phase and envelope use the position within the note, so each note starts at sin(0).
        // Sample 11025 is position 0 of note 1 (E4). With kFadeSamples at 220, position 110 has
        // envelope 0.5, and so does position 8709, which is 110 before the tone's last sample,
        // 8819.
        const int64_t inNote = sample % kNoteSamples;
        float value = 0;
        if (inNote < kToneSamples) {
            const double phase =
                2 * std::numbers::pi * FrequencyAt(sample) * double(inNote) / kSampleRate;
            const int64_t edge = std::min(inNote, kToneSamples - 1 - inNote);
            const float envelope = edge < kFadeSamples ? float(edge) / kFadeSamples : 1.0f;
            value = kAmplitude * envelope * float(std::sin(phase));
        }
        // Notes 0 and 2 (C4, G4) are louder on the left, and notes 1 and 3 on the right.
        const bool leftNear = NoteAt(sample) % 2 == 0;
        left[i] = value * (leftNear ? kNearGain : kFarGain);
        right[i] = value * (leftNear ? kFarGain : kNearGain);
    }
}

// --- OggVorbisEncoder ---------------------------------------------------------

OggVorbisEncoder::~OggVorbisEncoder() {
    // Only an opened encoder has libvorbis and libogg state to release.
    if (open_) {
        ogg_stream_clear(&stream_);
        vorbis_block_clear(&block_);
        vorbis_dsp_clear(&dsp_);
        vorbis_comment_clear(&comment_);
        vorbis_info_clear(&info_);
    }
}

bool OggVorbisEncoder::Open(int sampleRate, int channels, float quality, int serialNumber,
                            int maxPageSamples) {
    if (open_) {
        return false;
    }
    vorbis_info_init(&info_);
    // On failure only info_ has been set up, so only it is cleared and open_ stays false.
    if (vorbis_encode_init_vbr(&info_, channels, sampleRate, quality) != 0) {
        vorbis_info_clear(&info_);
        return false;
    }
    vorbis_comment_init(&comment_);
    vorbis_comment_add_tag(&comment_, "TITLE", "qorvan-host soundtrack");
    vorbis_analysis_init(&dsp_, &info_);
    vorbis_block_init(&dsp_, &block_);
    ogg_stream_init(&stream_, serialNumber);
    channels_ = channels;
    maxPageSamples_ = maxPageSamples;
    open_ = true;
    return true;
}

std::vector<OggPage> OggVorbisEncoder::HeaderPages() {
    std::vector<OggPage> pages;
    if (!open_) {
        return pages;
    }
    ogg_packet identification, comments, codebooks;
    vorbis_analysis_headerout(&dsp_, &comment_, &identification, &comments, &codebooks);
    // Decoders expect the identification header to sit alone on the first
    // page, and the audio to start on a fresh page after the headers.
    ogg_stream_packetin(&stream_, &identification);
    Flush(pages);
    ogg_stream_packetin(&stream_, &comments);
    ogg_stream_packetin(&stream_, &codebooks);
    Flush(pages);
    return pages;
}

std::vector<OggPage> OggVorbisEncoder::Encode(const float* const* channels, size_t frames) {
    std::vector<OggPage> pages;
    if (!open_ || finished_ || frames == 0) {
        return pages;
    }
    // `channels` must hold channels_ arrays of at least `frames` samples each; they are copied
    // into the libvorbis buffer.
    float** buffer = vorbis_analysis_buffer(&dsp_, int(frames));
    for (int c = 0; c < channels_; ++c) {
        std::copy(channels[c], channels[c] + frames, buffer[c]);
    }
    vorbis_analysis_wrote(&dsp_, int(frames));
    DrainPackets(pages);
    return pages;
}

std::vector<OggPage> OggVorbisEncoder::Finish() {
    std::vector<OggPage> pages;
    if (!open_ || finished_) {
        return pages;
    }
    finished_ = true;
    // Writing zero frames marks the end of input, so the remaining blocks and the end-of-stream
    // packet come out of DrainPackets. Later Encode and Finish calls return nothing.
    vorbis_analysis_wrote(&dsp_, 0);
    DrainPackets(pages);
    Flush(pages);
    return pages;
}

void OggVorbisEncoder::DrainPackets(std::vector<OggPage>& pages) {
    ogg_packet packet;
    ogg_page page;
    while (vorbis_analysis_blockout(&dsp_, &block_) == 1) {
        vorbis_analysis(&block_, nullptr);
        vorbis_bitrate_addblock(&block_);
        // A packet's granulepos is the sample count at its end. Take maxPageSamples_ at 4410 and a
        // last page ending at 0: a packet ending at 4000 stays on the open page. One ending at
        // 4500 is more than 4410 past, so that page is flushed and lastPageGranule_ becomes 4000
        // first.
        while (vorbis_bitrate_flushpacket(&dsp_, &packet) == 1) {
            // A packet that would take the open page beyond the limit starts
            // a new one.
            if (packet.granulepos - lastPageGranule_ > maxPageSamples_) {
                Flush(pages);
            }
            ogg_stream_packetin(&stream_, &packet);
            while (ogg_stream_pageout(&stream_, &page) != 0) {
                TakePage(page, pages);
            }
            if (packet.granulepos - lastPageGranule_ >= maxPageSamples_ || packet.e_o_s) {
                Flush(pages);
            }
        }
    }
}

void OggVorbisEncoder::Flush(std::vector<OggPage>& pages) {
    ogg_page page;
    // Looped because one flush can emit more than one page.
    while (ogg_stream_flush(&stream_, &page) != 0) {
        TakePage(page, pages);
    }
}

void OggVorbisEncoder::TakePage(const ogg_page& page, std::vector<OggPage>& pages) {
    OggPage out;
    out.bytes.reserve(size_t(page.header_len + page.body_len));
    out.bytes.insert(out.bytes.end(), page.header, page.header + page.header_len);
    out.bytes.insert(out.bytes.end(), page.body, page.body + page.body_len);
    out.granulePosition = ogg_page_granulepos(&page);
    // A page on which no packet ends carries -1 and leaves the mark unchanged.
    if (out.granulePosition >= 0) {
        lastPageGranule_ = out.granulePosition;
    }
    pages.push_back(std::move(out));
}

}  // namespace qorvan::host
