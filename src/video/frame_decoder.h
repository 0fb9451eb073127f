#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "video/decoder_kind.h"
#include "video/frame_decoder_impl.h"
#include "video/frame_record.h"
#include "video/stream_decoding_thread.h"
#include "video/video_pipeline_counts.h"

namespace hexar {

// Stands between the render connection and the rendering manager.
//
// The render connection (socket thread) fills the writing frame and queues
// it: for every video frame it calls
//     uint8_t* buffer = ReserveFrameBuffer(length);   // null: refuse the frame
//     ... receive at most `length` bytes into buffer ...
//     PublishFrame(all `length` bytes arrived);
// The rendering manager (UI thread) calls DecodeNextFrame() once per render
// tick and uses the returned frame until its next call or ResetQueue().
//
// The H.264 kinds decode every frame on arrival, in order, on a decoding
// thread (StreamDecodingThread): each picture predicts from the one before,
// so none may be left out. DecodeNextFrame then hands out the newest decoded
// picture, and a lost picture freezes the screen on the last good one until
// the next intra picture.
//
// The still-image kinds, whose frames stand alone, decode on the render tick
// from a queue of three: when a fourth frame arrives, it replaces the newest
// waiting frame if the decoder says it may (CanReplaceQueued), and is dropped
// otherwise. The rest of this comment is about that queue.
//
// Frame records are recycled: a popped, dropped, replaced or reset frame goes
// to a spare list and becomes a later writing frame, cleared back to the fresh
// state (FrameRecord::ClearForReuse) by the socket thread outside the lock.
// At most five records exist (writing, three waiting, current), so a steady
// stream of frames of one size allocates nothing.
class FrameDecoder {
public:
    // The largest payload ReserveFrameBuffer accepts (64 MiB).
    static constexpr uint32_t kMaxFramePayload = 64u << 20;

    FrameDecoder();
    virtual ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Selects a kind by its exact selection name. False (nothing changes) for
    // an unknown name; a known kind other than the active one is made active
    // and its decoder created.
    bool SetDecoderByName(const std::string& name);
    void SetDecoderKind(DecoderKind kind);
    DecoderKind GetDecoderKind() const { return kind_; }

    // Replaces the decoder by a new one of the active kind. A kind without an
    // implementation ends the process ("Unsupported decoder %d"). Not while
    // frames are being published or decoded.
    virtual void CreateDecoder();

    // The active decoder, or null.
    IFrameDecoderImpl* GetDecoder() const { return decoder_.get(); }

    // Whether the decoders of `kind` decode a predicted stream, and so
    // decode every frame on arrival on a decoding thread.
    static bool DecodesOnArrival(DecoderKind kind);
    bool IsDecodingOnArrival() const { return arrival_ != nullptr; }

    // What became of the frames so far; any thread.
    VideoPipelineCounts GetPipelineCounts() const { return counts_.Read(); }

    // Whether decoders that can should digest every decoded picture (for
    // the frame log). Any thread.
    void SetDigestPictures(bool on);

    // Seconds the last decode took; safe from any thread.
    double GetLastDecodeTime() const { return lastDecodeTime_.load(std::memory_order_relaxed); }

    // Socket thread. Makes the writing frame's payload `length` bytes long and
    // returns where to receive them. Null, with nothing changed, for a length
    // above kMaxFramePayload or when the memory cannot be had; the caller must
    // then not publish.
    uint8_t* ReserveFrameBuffer(uint32_t length);

    // Socket thread. Queues the writing frame (whatever bytes it holds) and
    // returns the new writing frame. A frame whose reception began before the
    // last ResetQueue is discarded instead of queued. `complete`: every byte
    // of the frame arrived; a frame cut short is lost to a predicted stream.
    FrameRecord* PublishFrame(bool complete = true);

    // Called after each frame PublishFrame queued (on the socket thread), or,
    // when decoding on arrival, after each picture decoded for display (on
    // the decoding thread), so the UI thread can take it at once rather
    // than at its next tick. Any thread; empty to stop: once it returns, the
    // old hook is not running and will not run again.
    void SetFrameQueuedHook(std::function<void()> hook);

    // UI thread. Pops the oldest waiting frame and decodes it, in `preferred`
    // when the decoder can (the frame's pixelFormat says what it holds); null
    // when none waits. Decoding on arrival: the newest picture decoded since
    // the last call, or null. The frame stays valid until the next
    // DecodeNextFrame or ResetQueue.
    FrameRecord* DecodeNextFrame(FramePixelFormat preferred = FramePixelFormat::Native);

    // UI thread. Discards the waiting frames and the current one. Takes the
    // lock itself. A frame the socket thread is receiving at that moment is
    // not touched (it is still being written); PublishFrame discards it.
    // Decoding on arrival, only the picture not taken yet is discarded: the
    // stream's frames all go on to the decoder.
    void ResetQueue();

    // Records this decoder has created so far (at most five); for tests.
    uint64_t GetFrameRecordsCreated() const {
        return recordsCreated_.load(std::memory_order_relaxed);
    }

protected:
    // Makes `decoder` the active decoder (for subclasses' CreateDecoder);
    // with `onArrival`, it decodes on a decoding thread of its own.
    void InstallDecoder(std::unique_ptr<IFrameDecoderImpl> decoder, bool onArrival = false);

private:
    // Frames published since the start; numbers each frame (FrameRecord::sequence).
    uint64_t publishedFrames_ = 0;
    static constexpr int kPendingSlots = 3;

    bool CanReplaceQueued() const;
    // Queues or drops the writing frame and takes a spare record (or null,
    // when none is spare) as the next writing frame; true when it queued the
    // frame. Under lock_.
    bool Commit(bool replace);
    FrameRecord* Pop();
    void Recycle(std::unique_ptr<FrameRecord> record);
    void CreateWritingFrame();
    FrameRecord* PublishForDecodingThread(bool complete);
    void NotifyFrameQueued();

    // Touched by the socket thread only.
    uint8_t* writePointer_ = nullptr;
    uint32_t writeLength_ = 0;
    uint32_t writingGeneration_ = 0;  // the queue generation the writing frame belongs to
    bool writingForArrival_ = false;  // the writing frame is a decoding thread's record

    // The five frame slots and the spare records, guarded by lock_; the
    // writing frame itself is filled by the socket thread without the lock.
    std::mutex lock_;
    std::unique_ptr<FrameRecord> pending_[kPendingSlots];
    std::unique_ptr<FrameRecord> writing_;
    std::unique_ptr<FrameRecord> current_;
    std::vector<std::unique_ptr<FrameRecord>> spare_;
    // Counts resets; a writing frame reserved in an older generation is stale.
    std::atomic<uint32_t> generation_{0};

    DecoderKind kind_ = DecoderKind::H264;
    std::unique_ptr<IFrameDecoderImpl> decoder_;
    std::atomic<double> lastDecodeTime_{0.0};
    std::atomic<uint64_t> recordsCreated_{0};
    std::mutex hookLock_;
    std::function<void()> frameQueuedHook_;  // under hookLock_, and called under it
    VideoPipelineCounters counts_;
    std::atomic<bool> digestPictures_{false};
    // Decodes decoder_'s frames when it decodes on arrival; goes before it.
    std::unique_ptr<StreamDecodingThread> arrival_;
};

}  // namespace hexar
