#include "h264/worker_pool.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hexar::h264 {
namespace {

// The names of this process's threads, from /proc.
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        ADD_FAILURE() << "cannot list /proc/self/task";
        return names;
    }
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name)) {
            names.push_back(name);
        }
    }
    closedir(tasks);
    return names;
}

std::vector<std::string> WorkerThreadNames() {
    std::vector<std::string> names = ThreadNames();
    std::erase_if(names, [](const std::string& name) { return name.rfind("H264Decoder", 0) != 0; });
    std::sort(names.begin(), names.end());
    return names;
}

// Collects what is written to standard error (where the debug output goes)
// through a pipe, read by a thread so that the writers never block.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        savedStderr_ = dup(STDERR_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        readEnd_ = fds[0];
        reader_ = std::thread([this] { ReadAll(); });
    }

    ~StderrCapture() { Stop(); }

    // Restores standard error; the text read so far stays available.
    void Stop() {
        if (savedStderr_ < 0) {
            return;
        }
        std::fflush(stderr);
        dup2(savedStderr_, STDERR_FILENO);  // closes the last write end: the reader sees its end
        close(savedStderr_);
        savedStderr_ = -1;
        reader_.join();
        close(readEnd_);
    }

    std::string Text() {
        std::lock_guard guard(lock_);
        return text_;
    }

    // Waits until `needle` was written; false if it was not within the time
    // (a guard against hanging, far above what the test needs).
    bool WaitFor(const std::string& needle, std::chrono::seconds limit) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit,
                                 [&] { return text_.find(needle) != std::string::npos; });
    }

private:
    void ReadAll() {
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(readEnd_, buffer, sizeof(buffer));
            if (got <= 0) {
                return;
            }
            {
                std::lock_guard guard(lock_);
                text_.append(buffer, size_t(got));
            }
            changed_.notify_all();
        }
    }

    int savedStderr_ = -1;
    int readEnd_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string text_;
};

size_t CountOccurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// The thread ids of the pool's workers by index, from /proc.
std::vector<pid_t> WorkerThreadIds() {
    std::vector<pid_t> ids;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        ADD_FAILURE() << "cannot list /proc/self/task";
        return ids;
    }
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        int index = 0;
        if (std::getline(comm, name) && std::sscanf(name.c_str(), "H264Decoder%d", &index) == 1) {
            ids.resize(std::max(ids.size(), size_t(index) + 1));
            ids[size_t(index)] = pid_t(std::atoi(entry->d_name));
        }
    }
    closedir(tasks);
    return ids;
}

// Keeps threads off the processor, as a busy machine's scheduler may leave
// a thread it has woken: a signal parks the thread in a handler that blocks
// on a pipe until it is released. The thread stays wherever the signal found
// it (asleep, spinning, just woken) and runs nothing meanwhile.
class ThreadHolder {
public:
    ThreadHolder() {
        if (pipe2(heldPipe_, O_CLOEXEC) != 0 || pipe2(releasePipe_, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        heldWrite = heldPipe_[1];
        releaseRead = releasePipe_[0];
        struct sigaction action = {};
        action.sa_handler = Park;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(Signal(), &action, &saved_);
    }

    ~ThreadHolder() {
        ReleaseAll();
        sigaction(Signal(), &saved_, nullptr);
        for (int fd : {heldPipe_[0], heldPipe_[1], releasePipe_[0], releasePipe_[1]}) {
            close(fd);
        }
    }

    // Returns once thread `id` is parked.
    void Hold(pid_t id) {
        std::lock_guard guard(lock_);
        ASSERT_EQ(syscall(SYS_tgkill, getpid(), id, Signal()), 0);
        char byte = 0;
        ASSERT_EQ(ReadFully(heldPipe_[0], &byte), 1);
        ++parked_;
    }

    // Lets every parked thread go on; returns once each has left the handler's wait.
    void ReleaseAll() {
        std::lock_guard guard(lock_);
        for (; parked_ > 0; --parked_) {
            const char byte = 'r';
            ASSERT_EQ(write(releasePipe_[1], &byte, 1), 1);
            char done = 0;
            ASSERT_EQ(ReadFully(heldPipe_[0], &done), 1);
        }
    }

private:
    // SIGSYS: nothing in the tests raises it, and the thread sanitizer
    // runs its handler at once, as for a fault; other signals it holds back
    // until the thread next calls into the C library, which a worker asleep
    // on a futex never does.
    static int Signal() { return SIGSYS; }

    static ssize_t ReadFully(int fd, char* byte) {
        ssize_t got;
        do {
            got = read(fd, byte, 1);
        } while (got < 0 && errno == EINTR);
        return got;
    }

    // Only async-signal-safe calls: says it is parked, waits to be
    // released, says it left.
    static void Park(int) {
        const int savedErrno = errno;
        char byte = 'h';
        (void)!write(heldWrite, &byte, 1);
        ReadFully(releaseRead, &byte);
        (void)!write(heldWrite, &byte, 1);
        errno = savedErrno;
    }

    static inline int heldWrite = -1;
    static inline int releaseRead = -1;
    int heldPipe_[2] = {-1, -1};
    int releasePipe_[2] = {-1, -1};
    struct sigaction saved_ = {};
    std::mutex lock_;
    int parked_ = 0;
};

DecodingThreadCmd Command(int type, int sliceIndex) {
    DecodingThreadCmd command;
    command.type = type;
    command.sliceIndex = sliceIndex;
    return command;
}

// A little work of varying length, so that commands overlap and finish out
// of order.
void Spin(int rounds) {
    volatile int sink = 0;
    for (int i = 0; i < rounds * 200; ++i) {
        sink = sink + i;
    }
}

// With the decoding thread, a thread per core.
TEST(DecoderWorkerPoolTest, WorkerCountIsTheCoresLessOneButAtLeastOne) {
    const int cores = int(std::thread::hardware_concurrency());
    EXPECT_EQ(DecoderWorkerPool::DefaultWorkerCount(), std::max(cores - 1, 1));

    DecoderWorkerPool pool(DecoderWorkerPool::DefaultWorkerCount(),
                           [](const DecodingThreadCmd&) {});
    EXPECT_EQ(pool.WorkerCount(), DecoderWorkerPool::DefaultWorkerCount());
}

// Without workers the decoding thread runs every command itself, in order.
TEST(DecoderWorkerPoolTest, APoolWithoutWorkersRunsCommandsOnTheCallingThread) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    DecoderWorkerPool pool(0, [&](const DecodingThreadCmd& command) {
        order.push_back(command.sliceIndex);
        threads.push_back(std::this_thread::get_id());
    });
    EXPECT_EQ(pool.WorkerCount(), 0);
    for (int phase = 1; phase <= 3; ++phase) {
        for (int i = 0; i < 5; ++i) {
            DecodingThreadCmd command;
            command.sliceIndex = phase * 10 + i;
            pool.Queue(command);
        }
        pool.RunPhase(phase, "kick\n");
    }
    pool.ResetEvents();
    EXPECT_EQ(order,
              (std::vector<int>{10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 30, 31, 32, 33, 34}));
    for (const std::thread::id& id : threads) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST(DecoderWorkerPoolTest, WorkersAreNamedByIndexAndEndWithThePool) {
    ASSERT_TRUE(WorkerThreadNames().empty()) << "a pool of an earlier test is still running";
    {
        DecoderWorkerPool pool(5, [](const DecodingThreadCmd&) {});
        const std::vector<std::string> expected = {"H264Decoder0", "H264Decoder1", "H264Decoder2",
                                                   "H264Decoder3", "H264Decoder4"};
        // Each worker names itself first thing once it runs; wait for that
        // (the limit only keeps a fault from hanging the test).
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (WorkerThreadNames() != expected && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(WorkerThreadNames(), expected);
    }
    EXPECT_TRUE(WorkerThreadNames().empty());
}

// Destruction must not hang whether the workers never ran, sit idle after a
// frame, or were never woken at all.
TEST(DecoderWorkerPoolTest, DestructionWhileIdle) {
    for (int workers : {1, 4, 9}) {
        SCOPED_TRACE(workers);
        {
            DecoderWorkerPool fresh(workers, [](const DecodingThreadCmd&) {});
        }
        {
            DecoderWorkerPool used(workers, [](const DecodingThreadCmd&) {});
            used.Queue(Command(kCmdRowsFromBottom, 0));
            used.RunPhase(1, "kick\n");
            used.ResetEvents();
        }
        EXPECT_TRUE(WorkerThreadNames().empty());
    }
}

// Commands queued but never run (no phase was started) are dropped.
TEST(DecoderWorkerPoolTest, DestructionDropsCommandsNeverWokenFor) {
    std::atomic<int> ran{0};
    {
        DecoderWorkerPool pool(2, [&](const DecodingThreadCmd&) { ++ran; });
        for (int i = 0; i < 10; ++i) {
            pool.Queue(Command(kCmdRowsFromBottom, i));
        }
    }
    EXPECT_EQ(ran.load(), 0);
}

// Frames of three phases: every command runs exactly once, and no command
// of a phase starts before every command of the phase before has finished.
TEST(DecoderWorkerPoolTest, PhasesAreBarriersAndEveryCommandRunsOnce) {
    constexpr int kSlices = 45;
    constexpr int kFrames = 30;
    const int kDeblockTypes[] = {kCmdDeblockLumaTopHalf, kCmdDeblockLumaBottomHalf, kCmdDeblockCb,
                                 kCmdDeblockCr};
    for (int workers : {1, 2, 4, 7}) {
        SCOPED_TRACE(workers);
        // Per phase: commands started and finished in the current frame, and
        // per slice how often it ran.
        std::atomic<int> started[3] = {};
        std::atomic<int> finished[3] = {};
        std::vector<std::atomic<int>> runs(3 * kSlices);
        std::atomic<int> barrierBreaks{0};
        int expected[3] = {kSlices, kSlices, 4};

        auto phaseOf = [](int type) {
            return type == kCmdRowsFromBottom ? 0 : type == kCmdRowsFromTop ? 1 : 2;
        };
        DecoderWorkerPool pool(workers, [&](const DecodingThreadCmd& command) {
            const int phase = phaseOf(command.type);
            // Later phases must see the earlier ones complete, and the
            // earlier ones must not see any later command.
            for (int earlier = 0; earlier < phase; ++earlier) {
                if (finished[earlier].load() != expected[earlier]) {
                    ++barrierBreaks;
                }
            }
            for (int later = phase + 1; later < 3; ++later) {
                if (started[later].load() != 0) {
                    ++barrierBreaks;
                }
            }
            ++started[phase];
            ++runs[phase * kSlices + command.sliceIndex];
            Spin((command.sliceIndex * 7) % 13);
            ++finished[phase];
        });

        for (int frame = 0; frame < kFrames; ++frame) {
            for (int phase = 0; phase < 3; ++phase) {
                started[phase] = 0;
                finished[phase] = 0;
            }
            for (std::atomic<int>& count : runs) {
                count = 0;
            }
            for (int slice = 0; slice < kSlices; ++slice) {
                pool.Queue(Command(kCmdRowsFromBottom, slice));
            }
            pool.RunPhase(1, "kick 1\n");
            EXPECT_EQ(finished[0].load(), kSlices);
            for (int slice = 0; slice < kSlices; ++slice) {
                pool.Queue(Command(kCmdRowsFromTop, slice));
            }
            pool.RunPhase(2, "kick 2\n");
            EXPECT_EQ(finished[1].load(), kSlices);
            for (int i = 0; i < 4; ++i) {
                pool.Queue(Command(kDeblockTypes[i], i));
            }
            pool.RunPhase(3, "kick 3\n");
            EXPECT_EQ(finished[2].load(), 4);
            pool.ResetEvents();

            for (int phase = 0; phase < 3; ++phase) {
                for (int slice = 0; slice < expected[phase]; ++slice) {
                    ASSERT_EQ(runs[phase * kSlices + slice].load(), 1)
                        << "frame " << frame << " phase " << phase + 1 << " slice " << slice;
                }
            }
        }
        EXPECT_EQ(barrierBreaks.load(), 0);
    }
}

// A phase must not wait for a worker that holds no command, however long
// the scheduler keeps it from running: the decoding thread runs what the
// held workers would have taken. Workers are held after a first frame, so
// each is asleep or spinning, and every phase then wakes them. If a barrier
// waited for them, the watchdog would have to release them.
TEST(DecoderWorkerPoolTest, PhasesDoNotWaitForWorkersKeptFromRunning) {
    const struct {
        int workers;
        int held;
    } kCases[] = {{1, 1}, {4, 4}, {4, 2}};
    constexpr int kCommands = 40;
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.held << " of " << c.workers << " workers held");
        std::vector<std::atomic<int>> runs(kCommands);
        std::vector<std::atomic<pid_t>> ranOn(kCommands);
        DecoderWorkerPool pool(c.workers, [&](const DecodingThreadCmd& command) {
            ++runs[size_t(command.sliceIndex)];
            ranOn[size_t(command.sliceIndex)] = pid_t(syscall(SYS_gettid));
            Spin(command.sliceIndex % 7);
        });
        // One frame of three phases; every command must run exactly once.
        const auto runFrame = [&] {
            for (std::atomic<int>& count : runs) {
                count = 0;
            }
            for (int phase = 1; phase <= 3; ++phase) {
                for (int i = 0; i < kCommands; ++i) {
                    pool.Queue(Command(kCmdRowsFromBottom, i));
                }
                pool.RunPhase(phase, "kick\n");
            }
            pool.ResetEvents();
            for (int i = 0; i < kCommands; ++i) {
                ASSERT_EQ(runs[size_t(i)].load(), 3) << "command " << i;
            }
        };
        runFrame();
        const std::vector<pid_t> workers = WorkerThreadIds();
        ASSERT_EQ(workers.size(), size_t(c.workers));

        ThreadHolder holder;
        for (int i = 0; i < c.held; ++i) {
            holder.Hold(workers[size_t(i)]);
        }
        std::mutex lock;
        std::condition_variable finished;
        bool framesDone = false;
        bool watchdogReleased = false;
        std::thread watchdog([&] {
            std::unique_lock guard(lock);
            // Far longer than the frames take; only keeps a fault from hanging the test.
            if (!finished.wait_for(guard, std::chrono::seconds(60), [&] { return framesDone; })) {
                watchdogReleased = true;
                holder.ReleaseAll();
            }
        });
        for (int frame = 0; frame < 20; ++frame) {
            runFrame();
            for (int i = 0; i < kCommands; ++i) {
                for (int held = 0; held < c.held; ++held) {
                    EXPECT_NE(ranOn[size_t(i)].load(), workers[size_t(held)]);
                }
            }
        }
        {
            std::lock_guard guard(lock);
            framesDone = true;
        }
        finished.notify_all();
        watchdog.join();
        EXPECT_FALSE(watchdogReleased) << "a phase waited for a worker that held no command";

        // Released, the workers take commands again.
        holder.ReleaseAll();
        runFrame();
    }
}

// The normal path needs no kick: a thousand short phases finish without the
// wait-and-kick loop ever printing its message.
TEST(DecoderWorkerPoolTest, PhasesCompleteWithoutKicks) {
    const std::string kKick = "Waiting for worker threads in the no-kick test, kicking threads....";
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        std::atomic<int> ran{0};
        StderrCapture capture;
        {
            DecoderWorkerPool pool(workers, [&](const DecodingThreadCmd&) { ++ran; });
            for (int phase = 0; phase < 1000; ++phase) {
                for (int i = 0; i < 3; ++i) {
                    pool.Queue(Command(kCmdRowsFromBottom, i));
                }
                pool.RunPhase(phase % 3 + 1, (kKick + "\n").c_str());
                if (phase % 3 == 2) {
                    pool.ResetEvents();
                }
            }
        }
        capture.Stop();
        EXPECT_EQ(ran.load(), 3000);
        EXPECT_EQ(CountOccurrences(capture.Text(), kKick), 0u);
    }
}

// A command still running when another worker takes the end command keeps
// the phase open; the decoding thread kicks the workers with the phase's
// message every 100 ms until it finishes. Here the command finishes only once
// the first kick message was printed. The decoding thread takes commands
// too: one it takes returns once a worker is inside the other, so a worker
// is always still busy when the end command is taken.
TEST(DecoderWorkerPoolTest, PhaseWaitsForCommandsStillRunningAndKicks) {
    const std::string kKick =
        "Waiting for worker threads to finish doing CABAC, kicking threads....";
    StderrCapture capture;
    std::atomic<bool> released{false};
    std::atomic<bool> sawKick{false};
    std::thread releaser([&] {
        sawKick = capture.WaitFor(kKick, std::chrono::seconds(30));
        released = true;
    });
    {
        const std::thread::id decodingThread = std::this_thread::get_id();
        std::atomic<bool> workerBusy{false};
        DecoderWorkerPool pool(2, [&](const DecodingThreadCmd&) {
            if (std::this_thread::get_id() == decodingThread) {
                while (!workerBusy.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                return;
            }
            workerBusy = true;
            while (!released.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        pool.Queue(Command(kCmdRowsFromBottom, 0));
        pool.Queue(Command(kCmdRowsFromBottom, 1));
        pool.RunPhase(1, (kKick + "\n").c_str());
        // The phase returned only after the blocked command ended.
        EXPECT_TRUE(released.load());
    }
    releaser.join();
    capture.Stop();
    EXPECT_TRUE(sawKick.load());
    // Written through the debug output: one line per kick.
    EXPECT_NE(capture.Text().find(kKick + "\n"), std::string::npos);
}

// Commands of one phase may wait on each other when each waits only for
// commands queued before it (the deblocking wavefront: row r waits for row
// r - 1). The first-in, first-out queue makes that safe on any number of
// workers, one included, and so does a phase longer than the queue holds,
// where the decoding thread runs the oldest commands as it queues.
TEST(DecoderWorkerPoolTest, CommandsMayWaitOnEarlierCommandsOfTheirPhase) {
    const struct {
        int workers;
        int rows;
    } kCases[] = {{1, 68}, {3, 68}, {4, 68}, {0, 2500}, {1, 2500}, {3, 2500}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.rows << " rows");
        std::mutex lock;
        std::condition_variable progressed;
        std::vector<int> rowsDone;
        int lastRowDone = -1;
        DecoderWorkerPool pool(c.workers, [&](const DecodingThreadCmd& command) {
            const int row = command.rangeStart;
            std::unique_lock guard(lock);
            progressed.wait(guard, [&] { return lastRowDone >= row - 1; });
            rowsDone.push_back(row);
            lastRowDone = row;
            progressed.notify_all();
        });
        std::vector<int> inOrder(size_t(c.rows));
        for (int row = 0; row < c.rows; ++row) {
            inOrder[size_t(row)] = row;
        }
        for (int frame = 0; frame < 5; ++frame) {
            {
                std::lock_guard guard(lock);
                rowsDone.clear();
                lastRowDone = -1;
            }
            for (int row = 0; row < c.rows; ++row) {
                DecodingThreadCmd command = Command(kCmdDeblockEdgeGroup1, row);
                command.rangeStart = row;
                pool.Queue(command);
            }
            pool.RunPhase(3, "kick\n");
            pool.ResetEvents();
            std::lock_guard guard(lock);
            EXPECT_EQ(rowsDone, inOrder);
        }
    }
}

// The handler sees the command as queued.
TEST(DecoderWorkerPoolTest, HandlerReceivesTheCommandFields) {
    const uint8_t unit[4] = {};
    std::mutex lock;
    std::vector<DecodingThreadCmd> seen;
    DecoderWorkerPool pool(3, [&](const DecodingThreadCmd& command) {
        std::lock_guard guard(lock);
        seen.push_back(command);
    });
    DecodingThreadCmd command;
    command.data = unit;
    command.sliceIndex = 12;
    command.rangeStart = 960;
    command.rangeEnd = 1040;
    command.type = kCmdRowsFromBottom;
    pool.Queue(command);
    pool.RunPhase(1, "kick\n");
    ASSERT_EQ(seen.size(), 1u);  // the end command never reaches the handler
    EXPECT_EQ(seen[0].data, unit);
    EXPECT_EQ(seen[0].sliceIndex, 12);
    EXPECT_EQ(seen[0].rangeStart, 960);
    EXPECT_EQ(seen[0].rangeEnd, 1040);
    EXPECT_EQ(seen[0].type, kCmdRowsFromBottom);
}

}  // namespace
}  // namespace hexar::h264
