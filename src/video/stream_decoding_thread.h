#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "video/frame_decoder_impl.h"
#include "video/frame_record.h"
#include "video/video_pipeline_counts.h"

namespace hexar {

// Decodes a predicted video stream on a thread of its own, every frame in
// the order it arrived, as soon as it has arrived. Each picture of such a
// stream predicts from the one before: a frame left out would spoil every
// picture up to the next one that depends on nothing earlier (an intra
// picture). So frames are never dropped to keep up; the screen takes the
// newest decoded picture whenever it is ready for one, and pictures decoded
// meanwhile are skipped for display only.
//
//   socket thread   TakeRecord, receive into it, Submit
//   this thread     decodes the queued frames in order into a free picture
//   UI thread       TakeNewestPicture once per render tick
//
// A frame that is lost anyway (no room left in the queue, cut short in
// transfer, refused or damaged in decoding) freezes the picture: nothing
// decoded after it is handed out until an intra picture decodes intact, so
// the screen keeps the last correct picture. Until then, predicted frames
// are not even decoded. The stream also starts frozen: its first picture
// must be an intra one.
//
// A decoder that cannot keep up (a machine too busy for the stream) must not
// build up latency without end: once the oldest waiting frame has waited
// kCatchUpAfterSeconds and an intra picture is already queued behind it,
// the frames before that picture are passed over, undecoded; nothing shown
// depends on them.
//
// Memory is bounded: the frames waiting for the decoder by
// kMaxQueuedBytes, the pictures by three (the one being decoded, the newest
// decoded, the one on screen). Records and pictures are recycled, so a
// steady stream allocates nothing.
class StreamDecodingThread {
public:
    // The most the queued frames may hold, counting each frame's buffer (at
    // least kMinFrameCost for the smallest).
    static constexpr uint64_t kMaxQueuedBytes = 64ull << 20;
    static constexpr uint64_t kMinFrameCost = 16u << 10;
    static constexpr double kCatchUpAfterSeconds = 0.25;

    // Starts the thread ("VideoDecoding"). From now on only this thread uses
    // `decoder` for decoding. `pictureReady` is called on this thread each
    // time a picture is ready to be taken; `lastDecodeTime` receives the
    // seconds each decode took.
    StreamDecodingThread(IFrameDecoderImpl& decoder, VideoPipelineCounters& counts,
                         std::atomic<double>& lastDecodeTime, std::function<void()> pictureReady);
    // Stops the thread after the decode in progress, if any.
    ~StreamDecodingThread();
    StreamDecodingThread(const StreamDecodingThread&) = delete;
    StreamDecodingThread& operator=(const StreamDecodingThread&) = delete;

    // Socket thread. A record to receive the next frame's payload into (a
    // recycled one, or a new one with no buffer yet).
    std::unique_ptr<FrameRecord> TakeRecord();

    // Socket thread. Queues a frame for decoding. A frame that arrived
    // incomplete, or that the queue has no room for, is lost.
    void Submit(std::unique_ptr<FrameRecord> frame, bool complete);

    // UI thread. The newest decoded picture not handed out yet, or null.
    // Valid until the next call.
    FrameRecord* TakeNewestPicture();

    // Any thread: how the next pictures should be decoded.
    void SetPreferredPixelFormat(FramePixelFormat format) { preferred_.store(format); }
    void SetDigestPictures(bool on) { digest_.store(on); }

    // Any thread. Drops the picture not handed out yet (one from before a
    // new game, say). The frames keep coming and decoding: leaving one out
    // would spoil every picture up to the next intra picture, and a new
    // stream starts with one anyway.
    void DiscardUndisplayedPicture();

private:
    enum class Loss : uint8_t { None, QueueFull, CutShort };
    struct QueuedFrame {
        std::unique_ptr<FrameRecord> frame;
        Loss lossBefore = Loss::None;  // a frame lost just before this one
    };

    void Run();
    // Under mutex_: passes over the frames before the newest queued intra
    // picture when the oldest has waited too long.
    void CatchUpLocked();
    // Decodes one frame on this thread.
    void Process(std::unique_ptr<FrameRecord> frame, Loss lossBefore);
    // Freezes the picture after a loss; logs it unless already frozen.
    void Freeze(uint64_t sequence, const char* reason);
    void Publish();
    void Recycle(std::unique_ptr<FrameRecord> frame);
    // Under mutex_.
    void RecycleLocked(std::unique_ptr<FrameRecord> frame);

    IFrameDecoderImpl& decoder_;
    VideoPipelineCounters& counts_;
    std::atomic<double>& lastDecodeTime_;
    const std::function<void()> pictureReady_;
    std::atomic<FramePixelFormat> preferred_{FramePixelFormat::Native};
    std::atomic<bool> digest_{false};

    std::mutex mutex_;
    std::condition_variable work_;
    bool stop_ = false;
    // A first-in, first-out ring of the waiting frames; its size is the
    // most frames kMaxQueuedBytes can hold, so it never grows.
    std::vector<QueuedFrame> ring_;
    size_t head_ = 0, count_ = 0;
    uint64_t queuedBytes_ = 0;
    Loss lossBeforeNext_ = Loss::None;
    std::vector<std::unique_ptr<FrameRecord>> spare_;
    std::unique_ptr<FrameRecord> ready_;  // the newest decoded picture
    bool readyFresh_ = false;             // ... and not handed out yet
    std::unique_ptr<FrameRecord> front_;  // handed out to the UI thread

    // This thread's own.
    std::unique_ptr<FrameRecord> back_;  // decoded into
    bool waitingForIntra_ = true;
    bool frozenByLoss_ = false;
    uint64_t frozenFrames_ = 0;  // in the current freeze

    std::thread thread_;
};

}  // namespace hexar
