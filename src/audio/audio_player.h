#pragma once

#include <cstdint>

namespace hexar {

// What the audio stream needs from an output device. PulseAudioPlayer is the
// real one; tests put in their own to control the queue figures.
class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;

    // Opens the default device and starts it unless already started; the
    // player counts as started even when no device could be opened.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Waits until the device wants more data or 100 ms have passed. False
    // only when waiting itself failed; the playback thread then ends.
    virtual bool WaitForWriteRequest() = 0;
    // Copies `bytes` bytes of interleaved samples in the mix format into the
    // device buffer; the caller never passes more than the free space.
    virtual bool Stream(const uint8_t* data, uint32_t bytes) = 0;
    // Frames written but not played yet.
    virtual uint32_t GetNumQueuedFrames() = 0;
    // The part of those frames the device has not taken into its own
    // latency yet: what writing less can drain. Devices that cannot tell
    // the two apart report the whole queue.
    virtual uint32_t GetNumBufferedFrames() { return GetNumQueuedFrames(); }
    // Playback rate relative to the mix rate; above 1 consumes faster.
    virtual void SetSpeed(float factor) = 0;
    // Whether the device has taken any sound since it was (re)opened: until
    // then, what is written only waits. Devices that cannot tell say true.
    virtual bool HasStartedPlaying() { return true; }

    // The mix format; channel count and rate are 0 while no device was opened.
    virtual uint32_t Channels() const = 0;
    virtual uint32_t SampleRate() const = 0;
    virtual uint32_t BlockAlign() const = 0;
    virtual uint32_t BufferFrames() const = 0;
};

}  // namespace hexar
