/*
 * Opens a PulseAudio recording stream of float samples at the soundtrack's rate and channel count,
 * then hands each read back split into separate left and right arrays. Open must succeed before
 * Read; the object owns the stream and frees it on destruction, and keeps one interleaved buffer
 * that later reads reuse.
 */
#include "host/pulse_sound_capture.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include "host/soundtrack.h"

namespace qorvan::host {
namespace {

// PulseAudio's name for the monitor of whichever sink is the default.
constexpr char kDefaultMonitor[] = "@DEFAULT_MONITOR@";

}  // namespace

std::unique_ptr<PulseSoundCapture> PulseSoundCapture::Open(const std::string& source,
                                                           size_t chunkFrames, std::string* error) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = Soundtrack::kSampleRate;
    spec.channels = Soundtrack::kChannels;
    // Fragments of one chunk: the server sends each piece when it is whole
    // instead of collecting its default two seconds.
    pa_buffer_attr attributes{};
    attributes.maxlength = uint32_t(-1);
    // For 1024 frames of two float channels the fragment is 1024 × 4 × 2 = 8192 bytes.
    attributes.fragsize = uint32_t(chunkFrames * sizeof(float) * Soundtrack::kChannels);
    // uint32_t(-1) leaves maxlength and the playback-only fields to the server's defaults.
    attributes.tlength = attributes.prebuf = attributes.minreq = uint32_t(-1);
    int code = 0;
    const std::string device = source.empty() ? kDefaultMonitor : source;
    pa_simple* stream = pa_simple_new(nullptr, "qorvan-host", PA_STREAM_RECORD, device.c_str(),
                                      "game sound", &spec, nullptr, &attributes, &code);
    if (stream == nullptr) {
        *error = "cannot record the PulseAudio source '" + device + "': " + pa_strerror(code);
        return nullptr;
    }
    return std::unique_ptr<PulseSoundCapture>(new PulseSoundCapture(stream));
}

PulseSoundCapture::~PulseSoundCapture() {
    pa_simple_free(stream_);
}

bool PulseSoundCapture::Read(float* left, float* right, size_t frames, std::string* error) {
    const size_t samples = frames * Soundtrack::kChannels;
    // The buffer only grows: reads of the same size or smaller reuse it.
    if (capacity_ < samples) {
        interleaved_ = std::make_unique<float[]>(samples);
        capacity_ = samples;
    }
    int code = 0;
    if (pa_simple_read(stream_, interleaved_.get(), samples * sizeof(float), &code) < 0) {
        *error = std::string("recording from PulseAudio failed: ") + pa_strerror(code);
        return false;
    }
    // The samples arrive interleaved left, right, left, right; even indices go to `left` and odd
    // ones to `right`.
    for (size_t i = 0; i < frames; ++i) {
        left[i] = interleaved_[2 * i];
        right[i] = interleaved_[2 * i + 1];
    }
    return true;
}

}  // namespace qorvan::host
