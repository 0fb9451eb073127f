#include "net/socket_manager.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "foundation/logging.h"
#include "foundation/thread_name.h"
#include "net/socket.h"

namespace hexar {
namespace {

log::Logger logger("Cloud.Networking.Socket");

// The readiness key of the wake event; sockets use their own keys, which start at 1.
constexpr uint64_t kWakeKey = 0;
// Bounds the delay of the heartbeat.
constexpr int kWaitMilliseconds = 100;
constexpr int kMaxEventsPerPass = 64;
constexpr auto kRemovalWait = std::chrono::milliseconds(1000);
constexpr auto kStopWait = std::chrono::milliseconds(2000);

int64_t MonotonicSecond() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

// The process-wide manager. A mutex rather than a bare atomic count: a socket created while the
// last one is being destroyed must get a fresh manager, never the one being torn down.
std::mutex g_sharedLock;
int g_sharedUsers = 0;
SocketManager* g_shared = nullptr;

}  // namespace

SocketManager::SocketManager() {
    epollHandle_ = epoll_create1(EPOLL_CLOEXEC);
    wakeHandle_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epollHandle_ < 0 || wakeHandle_ < 0) {
        LOG_ERROR(logger, "Socket manager set-up failed, err:%d", errno);
    } else {
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.u64 = kWakeKey;
        epoll_ctl(epollHandle_, EPOLL_CTL_ADD, wakeHandle_, &wake);
    }
    // The first heartbeat comes at the next change of the second, not at once.
    lastSecond_ = MonotonicSecond();
    thread_ = std::thread(&SocketManager::Run, this);
}

SocketManager::~SocketManager() {
    if (thread_.joinable()) {
        Stop();
    }
    if (epollHandle_ >= 0) {
        close(epollHandle_);
    }
    if (wakeHandle_ >= 0) {
        close(wakeHandle_);
    }
}

bool SocketManager::IsManagerThread() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void SocketManager::Register(Socket* socket) {
    SocketLock guard(*this);
    registered_.push_back(socket);
    byKey_[socket->key_] = socket;
}

void SocketManager::Unregister(Socket* socket) {
    std::unique_lock<std::recursive_mutex> lock(lock_);
    // From here on no pass starts work on the socket.
    byKey_.erase(socket->key_);
    if (IsManagerThread()) {
        // A callback destroys a socket: this thread cannot be inside that socket's processing
        // unless the callback is the socket's own, which is not allowed.
        if (inHand_ == socket) {
            LOG_ERROR(logger, "A socket is being destroyed from its own callback.");
        }
        EraseRegistered(socket);
        return;
    }
    pendingRemoval_.push_back(socket);
    Wake();
    const auto removed = [&] {
        return std::find(pendingRemoval_.begin(), pendingRemoval_.end(), socket) ==
               pendingRemoval_.end();
    };
    if (removalDone_.wait_for(lock, kRemovalWait, removed)) {
        return;
    }
    // The thread is busy elsewhere (a callback of another socket takes long). It starts nothing
    // on this socket any more; only if it is inside this socket right now must the socket live
    // until it comes out.
    if (inHand_ == socket) {
        LOG_WARN(logger, "Socket removal waits for the socket manager to leave its callback.");
        removalDone_.wait(lock, [&] { return inHand_ != socket; });
    }
    pendingRemoval_.erase(std::remove(pendingRemoval_.begin(), pendingRemoval_.end(), socket),
                          pendingRemoval_.end());
    EraseRegistered(socket);
}

bool SocketManager::Stop() {
    if (!thread_.joinable()) {
        return true;
    }
    stopRequested_.store(true, std::memory_order_release);
    Wake();
    bool ended = false;
    if (!IsManagerThread()) {
        std::unique_lock<std::mutex> lock(endLock_);
        ended = ended_.wait_for(lock, kStopWait, [&] { return threadEnded_; });
    }
    if (!ended) {
        LOG_WARN(logger, "The socket manager thread did not end within 2000 ms; left running.");
        thread_.detach();
        return false;
    }
    thread_.join();
    return true;
}

SocketManager* SocketManager::AcquireShared() {
    std::lock_guard<std::mutex> guard(g_sharedLock);
    if (g_sharedUsers++ == 0) {
        g_shared = new SocketManager();
    }
    return g_shared;
}

void SocketManager::ReleaseShared() {
    SocketManager* last = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_sharedLock);
        if (--g_sharedUsers == 0) {
            last = g_shared;
            g_shared = nullptr;
        }
    }
    // Stopped outside the lock, so a socket constructed meanwhile (even by a callback on the
    // ending thread) gets a new manager instead of waiting for this one.
    if (last != nullptr && last->Stop()) {
        delete last;
    }
}

void SocketManager::Wake() {
    const uint64_t one = 1;
    if (wakeHandle_ >= 0) {
        [[maybe_unused]] const ssize_t written = write(wakeHandle_, &one, sizeof(one));
    }
}

void SocketManager::DrainWake() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(wakeHandle_, &count, sizeof(count));
}

// Readiness is level-triggered: a socket the user has not fully read stays readable and is
// reported again at the next pass, which is what the pre-receive filling and users that read a
// message in parts rely on. Nothing stays ready forever without somebody acting on it: the
// sockets ask for writability only while it is awaited (first writability, queued sends), stop
// asking for readability while a Receive goes unanswered, and leave the set once Closed has
// been reported (Socket::DesiredEvents).
void SocketManager::Run() {
    SetThreadName("HexarSocketManager");
    epoll_event events[kMaxEventsPerPass];
    while (!stopRequested_.load(std::memory_order_acquire)) {
        const int count = epoll_wait(epollHandle_, events, kMaxEventsPerPass, kWaitMilliseconds);
        if (count < 0 && errno != EINTR) {
            // A failed wait is ignored, but must not turn the loop into a spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMilliseconds));
        }
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == kWakeKey) {
                DrainWake();
            }
        }
        ProcessRemovals();
        if (stopRequested_.load(std::memory_order_acquire)) {
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 != kWakeKey) {
                HandleSocket(events[i].data.u64);
            }
        }
        HeartbeatIfDue();
    }
    log::ReleaseThreadData();
    {
        std::lock_guard<std::mutex> guard(endLock_);
        threadEnded_ = true;
    }
    ended_.notify_all();
}

void SocketManager::ProcessRemovals() {
    SocketLock guard(*this);
    if (pendingRemoval_.empty()) {
        return;
    }
    for (Socket* socket : pendingRemoval_) {
        EraseRegistered(socket);
    }
    pendingRemoval_.clear();
    removalDone_.notify_all();
}

Socket* SocketManager::TakeInHand(uint64_t key) {
    SocketLock guard(*this);
    const auto found = byKey_.find(key);
    if (found == byKey_.end()) {
        return nullptr;
    }
    inHand_ = found->second;
    return inHand_;
}

void SocketManager::ReleaseFromHand() {
    SocketLock guard(*this);
    inHand_ = nullptr;
    if (!pendingRemoval_.empty()) {
        removalDone_.notify_all();
    }
}

void SocketManager::HandleSocket(uint64_t key) {
    Socket* socket = TakeInHand(key);
    if (socket == nullptr) {
        return;  // removed since the wait reported it
    }
    socket->HandleReadiness();
    ReleaseFromHand();
}

void SocketManager::HeartbeatIfDue() {
    const int64_t second = MonotonicSecond();
    if (second == lastSecond_) {
        return;
    }
    lastSecond_ = second;
    {
        SocketLock guard(*this);
        tickKeys_.clear();
        for (const Socket* socket : registered_) {
            tickKeys_.push_back(socket->key_);
        }
    }
    for (const uint64_t key : tickKeys_) {
        Socket* socket = TakeInHand(key);
        if (socket != nullptr) {
            socket->DeliverTick();
            ReleaseFromHand();
        }
    }
}

void SocketManager::EraseRegistered(Socket* socket) {
    const auto found = std::find(registered_.begin(), registered_.end(), socket);
    if (found != registered_.end()) {
        registered_.erase(found);
    }
}

}  // namespace hexar
