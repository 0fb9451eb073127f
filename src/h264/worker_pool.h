#pragma once

// The decoder's worker threads and their command queue. A frame runs in
// phases: the decoding thread queues a phase's commands followed by the
// phase's end command, wakes every worker and waits at the phase's barrier;
// the workers take commands first in, first out until the queue is empty.
// The decoding thread takes commands too while it would otherwise wait, so
// a frame never waits for a sleeping worker to wake up when there is work
// left, and a pool without workers runs everything on that thread.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace hexar::h264 {

// One command of the queue.
struct DecodingThreadCmd {
    const uint8_t* data = nullptr;  // the slice's unit
    int sliceIndex = 0;
    int rangeStart = 0;  // macroblock addresses
    int rangeEnd = 0;
    int type = 0;
};

enum DecodingCommandType : int {
    kCmdEntropyDecode = 0,
    kCmdEndPhase1 = 1,
    kCmdReconstruct = 2,
    kCmdEndPhase2 = 3,
    kCmdDeblockLumaTopHalf = 4,
    kCmdDeblockLumaBottomHalf = 5,
    kCmdDeblockCb = 6,
    kCmdDeblockCr = 7,
    kCmdDeblockEdgeGroup1 = 8,  // 8 to 13: edge groups 1, 2, 4, 8, 16, 32
    kCmdDeblockEdgeGroup32 = 13,
    kCmdEndPhase3 = 14,
    // After the frame: pack output rows [range start, range end); these run
    // behind a second phase-3 barrier.
    kCmdPackRows = 15,
};

class DecoderWorkerPool {
public:
    // Runs every command that is not an end command.
    using Handler = std::function<void(const DecodingThreadCmd&)>;

    // max(processor cores, 4).
    static int DefaultWorkerCount();

    // Starts `workerCount` workers (0 or more) named "H264Decoder%d".
    DecoderWorkerPool(int workerCount, Handler handler);
    // Stops and joins every worker.
    ~DecoderWorkerPool();
    DecoderWorkerPool(const DecoderWorkerPool&) = delete;
    DecoderWorkerPool& operator=(const DecoderWorkerPool&) = delete;

    int WorkerCount() const;

    void Queue(const DecodingThreadCmd& command);
    // Queues `count` commands in order under one lock: a worker already
    // taking commands would otherwise contend for the lock with each one.
    void Queue(const DecodingThreadCmd* commands, size_t count);

    // Wakes the workers before a phase's commands are ready, so that they
    // are running by the time the commands are queued; a sleeping thread
    // takes tens of microseconds to wake. Does nothing unless every worker
    // has a core of its own: woken workers spin while the queue is empty.
    void WakeWorkersAhead();

    // Queues the end command of `phase` (1, 2 or 3), wakes every worker and
    // waits without limit for the phase event, then up to 100 ms for every
    // worker to be idle; while that times out, writes `kickMessage` to the
    // debug output, wakes every worker again and waits another 100 ms.
    void RunPhase(int phase, const char* kickMessage);

    // Resets the phase events and every wake event (end of a frame).
    void ResetEvents();

private:
    struct State;
    State* state_;
};

}  // namespace hexar::h264
