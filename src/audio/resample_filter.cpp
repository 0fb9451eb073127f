#include "audio/resample_filter.h"

#include <cmath>
#include <cstring>

namespace hexar {

ResampleFilter::ResampleFilter(uint32_t deviceRate, int32_t deviceChannels)
    // The ratio is computed in single precision on purpose: the device rate
    // and the step both come from float arithmetic, and widening afterwards
    // keeps the output length identical to the original player's.
    : step_(double(float(kSourceRate) / float(deviceRate))),
      outputPerInput_(double(float(deviceRate) * (1.0f / float(kSourceRate)))),
      extraChannels_(deviceChannels - 2),
      outputChannels_(deviceChannels) {}

void ResampleFilter::EmitFrame(float*& out, double left, double right) const {
    *out++ = float(left);
    *out++ = float(right);
    for (int32_t channel = 0; channel < extraChannels_; ++channel)
        *out++ = 0.0f;
}

bool ResampleFilter::Process(const uint8_t* data, uint32_t bytes) {
    if (!enabled_)
        return PassDownstream(data, bytes);

    const uint32_t frames = bytes / 8;
    if (frames == 0)
        return true;
    // The caller's block may be unaligned for float; copy frame by frame.
    auto sample = [data](uint32_t frame, int channel) {
        float value;
        std::memcpy(&value, data + frame * 8 + channel * 4, sizeof value);
        return value;
    };

    if (step_ == 1.0) {
        const size_t needed = size_t(frames) * size_t(outputChannels_);
        if (output_.size() < needed)
            output_.resize(needed);
        float* out = output_.data();
        for (uint32_t frame = 0; frame < frames; ++frame)
            EmitFrame(out, sample(frame, 0), sample(frame, 1));
        return PassDownstream(reinterpret_cast<const uint8_t*>(output_.data()),
                              uint32_t(needed * sizeof(float)));
    }

    const size_t maxFrames = size_t(std::ceil((double(frames) + 9.0) * outputPerInput_));
    const size_t capacity = maxFrames * size_t(outputChannels_);
    if (output_.size() < capacity)
        output_.resize(capacity);
    float* out = output_.data();

    double p = position_;
    if (p != 0.0) {
        // The previous block's last frame stands at 0, this block's first at 1.
        const double firstLeft = sample(0, 0);
        const double firstRight = sample(0, 1);
        while (p <= 1.0) {
            // At exactly 1.0 the frame is this block's first, not the last one
            // of the previous block (p - floor(p) would give 0 there).
            const double w = double(float(p >= 1.0 ? 1.0 : p - std::floor(p)));
            EmitFrame(out, (1.0 - w) * lastLeft_ + w * firstLeft,
                      (1.0 - w) * lastRight_ + w * firstRight);
            p += step_;
        }
        p -= 1.0;
    }
    const double lastIndex = double(frames - 1);
    while (p <= lastIndex) {
        const uint32_t i = uint32_t(p);
        const double w = p - double(i);
        if (w == 0.0) {
            EmitFrame(out, sample(i, 0), sample(i, 1));
        } else {
            EmitFrame(out, (1.0 - w) * sample(i, 0) + w * sample(i + 1, 0),
                      (1.0 - w) * sample(i, 1) + w * sample(i + 1, 1));
        }
        p += step_;
    }
    position_ = p - std::floor(p);
    lastLeft_ = sample(frames - 1, 0);
    lastRight_ = sample(frames - 1, 1);

    const size_t written = size_t(out - output_.data());
    return PassDownstream(reinterpret_cast<const uint8_t*>(output_.data()),
                          uint32_t(written * sizeof(float)));
}

}  // namespace hexar
