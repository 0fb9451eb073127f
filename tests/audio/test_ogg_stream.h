#pragma once

// Ogg Vorbis test streams made with libvorbisenc, and tone measurements.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hexar::audio_test {

// One tone of a test signal: `seconds` of a sine at `frequency` Hz.
struct Tone {
    double frequency;
    double seconds;
};

// Interleaved stereo float of the tones one after another, continuous in
// phase, at amplitude 0.5 (left) and 0.4 (right).
std::vector<float> RenderTones(const std::vector<Tone>& tones, int rate);

struct OggTestPage {
    std::vector<uint8_t> bytes;
    int64_t granule = -1;  // frames of audio up to the end of the page
};

// One complete Ogg Vorbis stream (headers, audio, end-of-stream page) of the
// interleaved stereo samples. Pages hold at most about 20 ms of audio.
std::vector<uint8_t> EncodeOggVorbis(const std::vector<float>& interleavedStereo, int rate,
                                     int serialNumber);

// The same stream as its pages.
std::vector<OggTestPage> EncodeOggPages(const std::vector<float>& interleavedStereo, int rate,
                                        int serialNumber);

// Strength of `frequency` in one channel of interleaved samples (Goertzel),
// as the amplitude of the matching sine.
double ToneAmplitude(const float* interleaved, size_t frames, int channels, int channel, int rate,
                     double frequency);

// The frequency, among `candidates`, that is strongest in the stretch.
double StrongestTone(const float* interleaved, size_t frames, int channels, int rate,
                     const std::vector<double>& candidates);

// The longest run of frames whose samples all stay below `threshold`, in
// frames, from `first` on.
size_t LongestSilence(const float* interleaved, size_t frames, int channels, float threshold,
                      size_t first = 0);

}  // namespace hexar::audio_test
