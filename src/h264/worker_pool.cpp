#include "h264/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/debug_print.h"
#include "foundation/logging.h"
#include "foundation/termination.h"
#include "foundation/thread_name.h"
#include "foundation/threading_event.h"

namespace hexar::h264 {
namespace {

// How long the decoding thread waits for idle workers before it kicks them.
constexpr uint32_t kIdleWaitMilliseconds = 100;

constexpr int kPhaseCount = 3;

int EndCommandOfPhase(int phase) {
    switch (phase) {
        case 1:
            return kCmdEndPhase1;
        case 2:
            return kCmdEndPhase2;
        case 3:
            return kCmdEndPhase3;
        default:
            CloudTerminate("Decoder phase %d does not exist", phase);
    }
}

// The phase (1 to 3) a command ends, or 0 for a command with work.
int PhaseEndedBy(int type) {
    switch (type) {
        case kCmdEndPhase1:
            return 1;
        case kCmdEndPhase2:
            return 2;
        case kCmdEndPhase3:
            return 3;
        default:
            return 0;
    }
}

}  // namespace

// Wake-ups are never lost: a worker resets its wake event only while it
// holds the queue lock and sees the queue empty, and every command is
// queued under that lock before the wake events are set. A command queued
// after the reset is therefore always followed by a Set the worker sees.
// The wait-and-kick loop of RunPhase stays as the safety net the stream's
// design asks for; the normal path never needs it.
struct DecoderWorkerPool::State {
    State(int count, Handler work)
        : handler(std::move(work)),
          workerCount(count),
          running(new std::atomic<int>[count]),
          wake(size_t(count)),
          idle(size_t(count)) {}

    threading::Event& PhaseEvent(int phase) {
        if (phase < 1 || phase > kPhaseCount) {
            CloudTerminate("Decoder phase %d does not exist", phase);
        }
        return *phaseEvents[phase - 1];
    }

    void Push(const DecodingThreadCmd& command) {
        std::lock_guard guard(queueLock);
        PushLocked(command);
    }
    // Under queueLock.
    void PushLocked(const DecodingThreadCmd& command) {
        if (queueCount == ring.size()) {
            // Grows only while the first frames find its size, so a steady
            // stream allocates nothing.
            std::vector<DecodingThreadCmd> larger(std::max<size_t>(64, ring.size() * 2));
            for (size_t i = 0; i < queueCount; ++i) {
                larger[i] = ring[(queueHead + i) % ring.size()];
            }
            ring.swap(larger);
            queueHead = 0;
        }
        ring[(queueHead + queueCount) % ring.size()] = command;
        ++queueCount;
        queued.fetch_add(1, std::memory_order_release);
    }

    // Takes the oldest command; false when the queue is empty. Under queueLock.
    bool Pop(DecodingThreadCmd& command) {
        if (queueCount == 0) {
            return false;
        }
        command = ring[queueHead];
        queueHead = (queueHead + 1) % ring.size();
        --queueCount;
        queued.fetch_sub(1, std::memory_order_relaxed);
        return true;
    }

    bool QueueEmpty() const { return queueCount == 0; }

    // After its queue ran dry a worker stays awake for a moment: the next
    // phase's commands usually follow within microseconds, and a worker
    // that slept would first have to be woken. Only when the workers and
    // the decoding thread have a core each; otherwise spinning would take
    // time from the threads with work. True when a command was queued
    // meanwhile: the worker then goes straight to it, as the wake-up is only
    // sent once the whole phase is queued.
    bool SpinBeforeSleeping() const;

    void WorkerMain(int index);
    // Runs queued commands on the calling thread until the queue is empty.
    void Help();
    void Run(const DecodingThreadCmd& command);
    void Stop();

    const Handler handler;
    const int workerCount;
    const bool spin = workerCount + 1 <= int(std::thread::hardware_concurrency());
    std::atomic<int> queued{0};

    std::mutex queueLock;
    // A first-in, first-out ring of commands, guarded by queueLock.
    std::vector<DecodingThreadCmd> ring;
    size_t queueHead = 0;
    size_t queueCount = 0;

    // Per worker; a flag is cleared only under queueLock (see Stop).
    std::unique_ptr<std::atomic<int>[]> running;
    threading::MultiEvent wake;
    threading::MultiEvent idle;
    std::unique_ptr<threading::Event> phaseEvents[kPhaseCount] = {
        std::make_unique<threading::Event>(true), std::make_unique<threading::Event>(true),
        std::make_unique<threading::Event>(true)};

    std::vector<std::thread> threads;
    // Workers that have set themselves up (named, per-thread data made): the
    // pool is ready once all have, so none of that lands inside a frame.
    std::mutex startLock;
    std::condition_variable startedChanged;
    int started = 0;
};

void DecoderWorkerPool::State::WorkerMain(int index) {
    char name[16];
    std::snprintf(name, sizeof(name), "H264Decoder%d", index);
    SetThreadName(name);
    {
        std::lock_guard guard(startLock);
        ++started;
    }
    startedChanged.notify_all();

    bool commandsWaiting = false;
    while (running[index].load()) {
        if (!commandsWaiting) {
            wake.Wait(size_t(index));
        }
        idle.Reset(size_t(index));
        for (;;) {
            DecodingThreadCmd command;
            {
                std::lock_guard guard(queueLock);
                if (!running[index].load()) {
                    break;
                }
                if (!Pop(command)) {
                    // Under the lock: whoever queues next sets the event after this.
                    wake.Reset(size_t(index));
                    break;
                }
            }
            Run(command);
        }
        idle.Set(size_t(index));
        commandsWaiting = spin && running[index].load() && SpinBeforeSleeping();
    }
    // The thread's name (and whatever the handler logged) lives in the
    // logging library's per-thread data.
    log::ReleaseThreadData();
}

void DecoderWorkerPool::State::Run(const DecodingThreadCmd& command) {
    const int endedPhase = PhaseEndedBy(command.type);
    if (endedPhase != 0) {
        PhaseEvent(endedPhase).Set();
    } else {
        handler(command);
    }
}

void DecoderWorkerPool::State::Help() {
    for (;;) {
        DecodingThreadCmd command;
        {
            std::lock_guard guard(queueLock);
            if (!Pop(command)) {
                return;
            }
        }
        Run(command);
    }
}

bool DecoderWorkerPool::State::SpinBeforeSleeping() const {
    constexpr auto kSpin = std::chrono::microseconds(50);
    const auto deadline = std::chrono::steady_clock::now() + kSpin;
    while (queued.load(std::memory_order_acquire) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return queued.load(std::memory_order_acquire) != 0;
}

// std::thread offers no way to kill a thread, so a worker still inside a
// command is waited for rather than terminated; commands never wait on
// anything but other commands of their phase, which are taken before them.
void DecoderWorkerPool::State::Stop() {
    {
        std::lock_guard guard(queueLock);
        for (int i = 0; i < workerCount; ++i) {
            running[i].exchange(0);
        }
        queueHead = 0;
        queueCount = 0;
        queued.store(0);
    }
    wake.SetAll();
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    threads.clear();
}

int DecoderWorkerPool::DefaultWorkerCount() {
    return std::max(int(std::thread::hardware_concurrency()), 4);
}

DecoderWorkerPool::DecoderWorkerPool(int workerCount, Handler handler)
    : state_(new State(std::max(workerCount, 0), std::move(handler))) {
    State& state = *state_;
    // A worker that has not yet run counts as idle.
    state.idle.SetAll();
    for (int i = 0; i < state.workerCount; ++i) {
        state.running[i].store(1);
    }
    try {
        state.threads.reserve(size_t(state.workerCount));
        for (int i = 0; i < state.workerCount; ++i) {
            state.threads.emplace_back([&state, i] { state.WorkerMain(i); });
        }
    } catch (...) {
        state.Stop();
        delete state_;
        throw;
    }
    std::unique_lock guard(state.startLock);
    state.startedChanged.wait(guard, [&state] { return state.started == state.workerCount; });
}

DecoderWorkerPool::~DecoderWorkerPool() {
    state_->Stop();
    delete state_;
}

int DecoderWorkerPool::WorkerCount() const {
    return state_->workerCount;
}

void DecoderWorkerPool::Queue(const DecodingThreadCmd& command) {
    state_->Push(command);
}

void DecoderWorkerPool::Queue(const DecodingThreadCmd* commands, size_t count) {
    std::lock_guard guard(state_->queueLock);
    for (size_t i = 0; i < count; ++i) {
        state_->PushLocked(commands[i]);
    }
}

void DecoderWorkerPool::WakeWorkersAhead() {
    if (state_->spin) {
        state_->wake.SetAll();
    }
}

void DecoderWorkerPool::RunPhase(int phase, const char* kickMessage) {
    State& state = *state_;
    threading::Event& phaseDone = state.PhaseEvent(phase);
    // Reset before the end command is queued, so a frame that skipped
    // ResetEvents cannot pass this barrier early.
    phaseDone.Reset();
    DecodingThreadCmd end;
    end.type = EndCommandOfPhase(phase);
    state.Push(end);
    state.wake.SetAll();
    state.Help();
    phaseDone.Wait();
    // Workers may still run commands they took before the end command.
    while (!state.idle.WaitAll(kIdleWaitMilliseconds)) {
        DebugPrint("%s", kickMessage != nullptr ? kickMessage : "");
        state.wake.SetAll();
    }
}

void DecoderWorkerPool::ResetEvents() {
    State& state = *state_;
    for (const std::unique_ptr<threading::Event>& event : state.phaseEvents) {
        event->Reset();
    }
    // Commands still queued keep their wake-ups; the
    // workers reset their own events once the queue is empty.
    std::lock_guard guard(state.queueLock);
    if (state.QueueEmpty()) {
        state.wake.ResetAll();
    }
}

}  // namespace hexar::h264
