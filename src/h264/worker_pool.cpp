#include "h264/worker_pool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/debug_print.h"
#include "foundation/logging.h"
#include "foundation/termination.h"
#include "foundation/thread_name.h"

namespace hexar::h264 {
namespace {

// How long the barrier waits for taken commands before it says so.
constexpr auto kLongWait = std::chrono::milliseconds(100);

// A phase of the largest pictures queues about 500 commands (three per
// macroblock row and the packing bands); the queue holds twice that, and
// when it is full the decoding thread runs the oldest command itself.
constexpr size_t kQueueCapacity = 1024;

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

// Sleeps while `word` holds `expected`, for at most `timeout`; returns at once
// when it no longer does. The kernel compares and sleeps in one step, so a
// change made after the caller read `expected` is never slept through.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, std::chrono::nanoseconds timeout) {
    const auto count = std::max<int64_t>(timeout.count(), 0);
    const timespec limit{time_t(count / 1'000'000'000), long(count % 1'000'000'000)};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &limit,
            nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

// A bounded first-in, first-out queue for one thread that queues and any
// number that take, without a lock: a thread taken off the processor while
// it held the queue's lock would keep every other thread from the commands.
// A command is taken in one compare-and-swap on the head; a taker that loses
// the race, or is descheduled before it, holds nothing.
//
// Each slot's sequence says what it holds: position p's slot is free for
// the command at p while its sequence is p, holds that command at p + 1,
// and is free for position p + capacity once its taker has copied the
// command out.
class CommandQueue {
public:
    CommandQueue() : slots_(new Slot[kQueueCapacity]) {
        for (size_t i = 0; i < kQueueCapacity; ++i) {
            slots_[i].sequence.store(i, std::memory_order_relaxed);
        }
    }

    // False when the queue is full. The queueing thread only.
    bool TryPush(const DecodingThreadCmd& command) {
        Slot& slot = slots_[tail_ % kQueueCapacity];
        if (slot.sequence.load(std::memory_order_acquire) != tail_) {
            return false;
        }
        slot.command = command;
        ++tail_;
        slot.sequence.store(tail_, std::memory_order_release);
        return true;
    }

    // Takes the oldest command; false when the queue is empty.
    bool TryPop(DecodingThreadCmd& command) {
        uint64_t position = head_.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots_[position % kQueueCapacity];
            const uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
            const int64_t ahead = int64_t(sequence - (position + 1));
            if (ahead < 0) {
                return false;  // not queued yet
            }
            if (ahead > 0) {
                // Taken meanwhile (and perhaps reused): look at the new head.
                position = head_.load(std::memory_order_relaxed);
                continue;
            }
            if (head_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                command = slot.command;
                slot.sequence.store(position + kQueueCapacity, std::memory_order_release);
                return true;
            }
            // position now holds the head another taker moved on.
        }
    }

    // Whether a command looks queued; a hint for spinning workers.
    bool LooksNonEmpty() const {
        const uint64_t position = head_.load(std::memory_order_relaxed);
        const uint64_t sequence =
            slots_[position % kQueueCapacity].sequence.load(std::memory_order_acquire);
        return int64_t(sequence - (position + 1)) >= 0;
    }

private:
    struct Slot {
        std::atomic<uint64_t> sequence{0};
        DecodingThreadCmd command;
    };
    std::unique_ptr<Slot[]> slots_;
    // Takers race for the head; it sits on a line of its own so that the
    // queueing thread's stores do not pull it away from them.
    alignas(64) std::atomic<uint64_t> head_{0};
    alignas(64) uint64_t tail_ = 0;  // the queueing thread's
};

// Spins until `done` holds or `limit` has passed; returns whether it holds.
template <typename Done>
bool SpinUntil(std::chrono::nanoseconds limit, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return true;
}

}  // namespace

// The barrier counts commands: the decoding thread knows how many it queued,
// and every thread that finishes one counts it. Once the queue is empty,
// the commands not yet counted are exactly those some thread took and is
// still running, and those are all the barrier waits for. It used to queue
// an end command and wait until every worker was idle; a worker that had
// been woken but not yet scheduled counted as busy, so on a loaded machine
// the barrier waited, with nothing left to do, until the scheduler got
// round to a thread that would find the queue empty (over 100 ms at times),
// and the end command itself, once taken by a worker, kept the phase open
// until that worker ran again.
struct DecoderWorkerPool::State {
    State(int count, Handler work) : handler(std::move(work)), workerCount(count) {}

    void WorkerMain(int index);
    // A phase's barrier (see DecoderWorkerPool::RunPhase), with the calling
    // thread's own command first when there is one.
    void RunPhase(int phase, const char* longWaitMessage, const DecodingThreadCmd* own);
    // Runs queued commands on the calling thread until the queue is empty
    // (or, on a worker, until the pool stops).
    void RunQueued();
    void Run(const DecodingThreadCmd& command);
    void Push(const DecodingThreadCmd& command);
    void WakeWorkers();
    // Waits until every queued command has finished.
    void AwaitQueuedCommands(const char* longWaitMessage);

    // After its queue ran dry a worker stays awake for a moment: the next
    // phase's commands usually follow within microseconds, and a worker
    // that slept would first have to be woken. Only when the workers and
    // the decoding thread have a core each; otherwise spinning would take
    // time from the threads with work. True when a command was queued
    // meanwhile: the worker then goes straight to it, as the wake-up is only
    // sent once the whole phase is queued.
    bool SpinBeforeSleeping() const;
    // At a barrier: the last commands usually finish within microseconds,
    // and a thread woken from sleep runs tens of microseconds later. True
    // when every queued command finished meanwhile.
    bool SpinUntilFinished() const;

    void Stop();

    const Handler handler;
    const int workerCount;
    const bool spin = workerCount + 1 <= int(std::thread::hardware_concurrency());

    CommandQueue queue;
    // Commands queued so far (the decoding thread's) and commands finished;
    // they wrap around together.
    uint32_t queuedCount = 0;
    std::atomic<uint32_t> finishedCount{0};
    // While the decoding thread sleeps at a barrier, whoever finishes a
    // command wakes it to look again; no lock, so a thread taken off the
    // processor between two commands never holds up the barrier. The flag
    // and the count are sequentially consistent: a thread that finishes
    // after the barrier read the count sees the flag.
    std::atomic<bool> barrierSleeping{false};

    // Each wake-up adds one; sleeping workers wait for it to change.
    std::atomic<uint32_t> wakeups{0};
    std::atomic<bool> running{true};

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

    // Commands are only taken after a wake-up: the pool starts with none
    // seen, so one sent before this thread got here still counts. A wake-up
    // read before the queue is found empty is never lost: its commands were
    // queued before it, and any later one changes the count waited on.
    uint32_t seen = 0;
    for (;;) {
        wakeups.wait(seen, std::memory_order_acquire);
        bool commandsWaiting = false;
        do {
            seen = wakeups.load(std::memory_order_acquire);
            if (!running.load(std::memory_order_acquire)) {
                // The thread's name (and whatever the handler logged) lives
                // in the logging library's per-thread data.
                log::ReleaseThreadData();
                return;
            }
            RunQueued();
            commandsWaiting = spin && SpinBeforeSleeping();
        } while (commandsWaiting);
    }
}

void DecoderWorkerPool::State::RunQueued() {
    DecodingThreadCmd command;
    while (running.load(std::memory_order_relaxed) && queue.TryPop(command)) {
        Run(command);
    }
}

void DecoderWorkerPool::State::Run(const DecodingThreadCmd& command) {
    handler(command);
    finishedCount.fetch_add(1, std::memory_order_seq_cst);
    if (barrierSleeping.load(std::memory_order_seq_cst)) {
        FutexWakeAll(finishedCount);
    }
}

void DecoderWorkerPool::State::Push(const DecodingThreadCmd& command) {
    while (!queue.TryPush(command)) {
        // Full: run the oldest command here, as the next worker would. When
        // there is none, a taker has yet to copy it out of its slot.
        DecodingThreadCmd oldest;
        if (queue.TryPop(oldest)) {
            Run(oldest);
        } else {
            std::this_thread::yield();
        }
    }
    ++queuedCount;
}

void DecoderWorkerPool::State::WakeWorkers() {
    wakeups.fetch_add(1, std::memory_order_release);
    wakeups.notify_all();
}

void DecoderWorkerPool::State::AwaitQueuedCommands(const char* longWaitMessage) {
    if (finishedCount.load(std::memory_order_seq_cst) == queuedCount) {
        return;
    }
    if (spin && SpinUntilFinished()) {
        return;
    }
    // Only a command some thread is inside keeps the barrier here: a worker
    // taken off the processor in the middle of one, or a command that hangs.
    // Waking the workers would not help either, so a long wait is only
    // reported.
    barrierSleeping.store(true, std::memory_order_seq_cst);
    auto report = std::chrono::steady_clock::now() + kLongWait;
    for (;;) {
        const uint32_t finished = finishedCount.load(std::memory_order_seq_cst);
        if (finished == queuedCount) {
            break;
        }
        FutexWait(finishedCount, finished, report - std::chrono::steady_clock::now());
        if (std::chrono::steady_clock::now() >= report) {
            DebugPrint("%s", longWaitMessage != nullptr ? longWaitMessage : "");
            report += kLongWait;
        }
    }
    barrierSleeping.store(false, std::memory_order_relaxed);
}

bool DecoderWorkerPool::State::SpinBeforeSleeping() const {
    return SpinUntil(std::chrono::microseconds(50), [this] { return queue.LooksNonEmpty(); });
}

bool DecoderWorkerPool::State::SpinUntilFinished() const {
    return SpinUntil(std::chrono::microseconds(100), [this] {
        return finishedCount.load(std::memory_order_acquire) == queuedCount;
    });
}

// std::thread offers no way to kill a thread, so a worker still inside a
// command is waited for rather than terminated; commands never wait on
// anything but other commands of their phase, which are taken before them.
void DecoderWorkerPool::State::Stop() {
    running.store(false, std::memory_order_release);
    WakeWorkers();
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    threads.clear();
}

int DecoderWorkerPool::DefaultWorkerCount() {
    return std::max(int(std::thread::hardware_concurrency()) - 1, 1);
}

DecoderWorkerPool::DecoderWorkerPool(int workerCount, Handler handler)
    : state_(new State(std::max(workerCount, 0), std::move(handler))) {
    State& state = *state_;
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
    for (size_t i = 0; i < count; ++i) {
        state_->Push(commands[i]);
    }
}

void DecoderWorkerPool::WakeWorkersAhead() {
    if (state_->spin && state_->workerCount > 0) {
        state_->WakeWorkers();
    }
}

void DecoderWorkerPool::RunPhase(int phase, const char* longWaitMessage) {
    state_->RunPhase(phase, longWaitMessage, nullptr);
}

void DecoderWorkerPool::RunPhase(int phase, const char* longWaitMessage,
                                 const DecodingThreadCmd& own) {
    state_->RunPhase(phase, longWaitMessage, &own);
}

void DecoderWorkerPool::State::RunPhase(int phase, const char* longWaitMessage,
                                        const DecodingThreadCmd* own) {
    if (phase < 1 || phase > 3) {
        CloudTerminate("Decoder phase %d does not exist", phase);
    }
    if (workerCount > 0 && queue.LooksNonEmpty()) {
        WakeWorkers();
    }
    if (own != nullptr) {
        handler(*own);
    }
    RunQueued();
    AwaitQueuedCommands(longWaitMessage);
}

void DecoderWorkerPool::ResetEvents() {}

}  // namespace hexar::h264
