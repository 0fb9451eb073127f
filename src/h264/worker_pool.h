#pragma once

// The decoder's worker threads and their command queue. A frame runs in
// phases: the decoding thread queues a phase's commands, wakes the workers
// and waits at the phase's barrier; the workers take commands first in,
// first out until the queue is empty. The decoding thread takes commands too
// while it waits, so a phase never waits for a worker that has not woken up
// or is not scheduled while there is work left, and a pool without workers
// runs everything on that thread. The barrier then waits only for the
// commands other threads have taken and not yet finished: a worker that
// took nothing is never waited for, however long it stays off the
// processor.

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
    // Deblocking: the macroblock rows of [range start, range end), given as
    // macroblock addresses.
    kCmdDeblockLumaTopHalf = 4,
    kCmdDeblockLumaBottomHalf = 5,
    kCmdDeblockCb = 6,
    kCmdDeblockCr = 7,
    kCmdDeblockEdgeGroup1 = 8,  // 8 to 13: edge groups 1, 2, 4, 8, 16, 32
    kCmdDeblockEdgeGroup32 = 13,
    // After the frame: pack output rows [range start, range end); these run
    // behind a barrier of their own when the deblocking did not pack.
    kCmdPackRows = 15,
    // The first phase: rows claimed one by one from the top of the picture,
    // each reconstructed, deblocked and packed at once (the decoding
    // thread's share), and rows claimed from the bottom, reconstructed only
    // (the workers').
    kCmdRowsFromTop = 16,
    kCmdRowsFromBottom = 17,
};

// Queue and RunPhase are called by one thread, the decoding thread; the
// handler runs on the workers and on that thread.
class DecoderWorkerPool {
public:
    // Runs every command that is not an end command.
    using Handler = std::function<void(const DecodingThreadCmd&)>;

    // processor cores - 1, at least 1: with the decoding thread that is a
    // thread per core. More threads than cores only add threads that hold a
    // command while they wait for a core.
    static int DefaultWorkerCount();

    // Starts `workerCount` workers (0 or more) named "H264Decoder%d".
    DecoderWorkerPool(int workerCount, Handler handler);
    // Stops and joins every worker; commands never run are dropped.
    ~DecoderWorkerPool();
    DecoderWorkerPool(const DecoderWorkerPool&) = delete;
    DecoderWorkerPool& operator=(const DecoderWorkerPool&) = delete;

    int WorkerCount() const;

    void Queue(const DecodingThreadCmd& command);
    void Queue(const DecodingThreadCmd* commands, size_t count);

    // Wakes the workers before a phase's commands are ready, so that they
    // are running by the time the commands are queued; a sleeping thread
    // takes tens of microseconds to wake. Does nothing unless every worker
    // has a core of its own: woken workers spin while the queue is empty.
    void WakeWorkersAhead();

    // The barrier of `phase` (1, 2 or 3): wakes the workers, runs queued
    // commands on the calling thread until the queue is empty, then waits
    // for the commands workers took to finish. While that wait passes
    // 100 ms, writes `longWaitMessage` to the debug output every 100 ms.
    void RunPhase(int phase, const char* longWaitMessage);
    // The same, with `own` run on the calling thread first, once the workers
    // are woken: the decoding thread's own share of the phase, which no
    // worker can take from it, so that each frame gives it the same part
    // of the picture and its samples stay in this core's cache.
    void RunPhase(int phase, const char* longWaitMessage, const DecodingThreadCmd& own);

    // The end of a frame. Nothing is left to reset: the barrier counts
    // commands instead of using events.
    void ResetEvents();

private:
    struct State;
    State* state_;
};

}  // namespace hexar::h264
