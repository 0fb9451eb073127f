#pragma once

// The game's generated soundtrack and its encoding as one Ogg Vorbis stream.

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qorvan::host {

// A repeating C-major arpeggio (C4 E4 G4 C5), each note 250 ms: 200 ms of
// tone with short fades, then 50 ms of silence. Stereo at 44.1 kHz, the
// notes panned alternately a little left and right. A sample depends only on
// its index, so any stretch can be made again.
class Soundtrack {
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kNoteSamples = kSampleRate / 4;  // 250 ms
    static constexpr int kToneSamples = kSampleRate / 5;  // 200 ms
    static constexpr int kNoteCount = 4;
    static constexpr double kFrequencies[kNoteCount] = {261.63, 329.63, 392.00, 523.25};

    // The note sounding at `sample` (0 to 3), and its frequency.
    static int NoteAt(int64_t sample) { return int((sample / kNoteSamples) % kNoteCount); }
    static double FrequencyAt(int64_t sample) { return kFrequencies[NoteAt(sample)]; }
    // False in the gap after each note.
    static bool IsToneAt(int64_t sample) { return sample % kNoteSamples < kToneSamples; }

    // `frames` samples per channel, from sample `first` on.
    static void Render(int64_t first, size_t frames, float* left, float* right);
};

// One Ogg page as it goes on the wire.
struct OggPage {
    std::vector<uint8_t> bytes;
    int64_t granulePosition = -1;
};

// libvorbisenc in VBR mode behind one Ogg stream. Pages are flushed so that
// none holds more than maxPageSamples of audio, which keeps the delay the
// page framing adds below that.
class OggVorbisEncoder {
public:
    OggVorbisEncoder() = default;
    ~OggVorbisEncoder();
    OggVorbisEncoder(const OggVorbisEncoder&) = delete;
    OggVorbisEncoder& operator=(const OggVorbisEncoder&) = delete;

    bool Open(int sampleRate, int channels, float quality, int serialNumber, int maxPageSamples);
    // The three header packets: the identification header alone on the first
    // page, then the comment and setup headers.
    std::vector<OggPage> HeaderPages();
    // Planar samples, one array per channel; returns the pages completed.
    std::vector<OggPage> Encode(const float* const* channels, size_t frames);
    // Ends the stream; returns its last pages.
    std::vector<OggPage> Finish();

private:
    void DrainPackets(std::vector<OggPage>& pages);
    void TakePage(const ogg_page& page, std::vector<OggPage>& pages);
    void Flush(std::vector<OggPage>& pages);

    bool open_ = false;
    bool finished_ = false;
    int channels_ = 0;
    int maxPageSamples_ = 0;
    int64_t lastPageGranule_ = 0;
    vorbis_info info_{};
    vorbis_comment comment_{};
    vorbis_dsp_state dsp_{};
    vorbis_block block_{};
    ogg_stream_state stream_{};
};

}  // namespace qorvan::host
