#pragma once

#include <cstdint>
#include <vector>

#include "audio/stream_filter.h"

namespace hexar {

// Converts interleaved stereo 32-bit float at 44.1 kHz to the device's rate
// and channel count by linear interpolation: each output frame is left,
// right, then silent extra channels. Consecutive blocks join seamlessly: the
// fractional position and the last input frame carry over.
class ResampleFilter : public StreamFilter {
public:
    static constexpr int kSourceRate = 44100;

    // Set up for a device of `deviceRate` Hz with `deviceChannels` (2 or more).
    ResampleFilter(uint32_t deviceRate, int32_t deviceChannels);

    bool Process(const uint8_t* data, uint32_t bytes) override;

    void SetEnabled(bool enabled) { enabled_ = enabled; }
    double Step() const { return step_; }
    double OutputPerInput() const { return outputPerInput_; }
    double Position() const { return position_; }
    float LastLeft() const { return lastLeft_; }
    float LastRight() const { return lastRight_; }
    int32_t OutputChannels() const { return outputChannels_; }

private:
    void EmitFrame(float*& out, double left, double right) const;

    std::vector<float> output_;
    double position_ = 0.0;
    double step_;
    double outputPerInput_;
    float lastLeft_ = 0.0f;
    float lastRight_ = 0.0f;
    bool enabled_ = true;
    int32_t extraChannels_;
    int32_t outputChannels_;
};

}  // namespace hexar
