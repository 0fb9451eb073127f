#pragma once

// Records a PulseAudio source (a microphone, or the monitor of a sink: what
// the machine plays) as the game's sound, in the soundtrack's format: stereo
// floats at 44.1 kHz, PulseAudio converting whatever the source has.

#include <cstddef>
#include <memory>
#include <string>

struct pa_simple;

namespace qorvan::host {

class PulseSoundCapture {
public:
    // `source` empty: the monitor of the default sink. The server asks for
    // the sound in pieces of `chunkFrames`, so a piece is handed over as soon
    // as it is complete. Nothing, with `error` set, without a sound server
    // or such a source.
    static std::unique_ptr<PulseSoundCapture> Open(const std::string& source, size_t chunkFrames,
                                                   std::string* error);
    ~PulseSoundCapture();

    // Waits for the next `frames` frames (sound sources keep time, so at
    // most as long as they last); false, with `error` set, when the
    // recording broke off.
    bool Read(float* left, float* right, size_t frames, std::string* error);

private:
    explicit PulseSoundCapture(pa_simple* stream) : stream_(stream) {}

    pa_simple* stream_;
    std::unique_ptr<float[]> interleaved_;
    size_t capacity_ = 0;
};

}  // namespace qorvan::host
