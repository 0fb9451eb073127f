#include "session/lobby_worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/thread_name.h"

namespace hexar {

// Shared with the thread, so an abandoned thread never touches freed memory.
struct LobbyWorker::Shared final : OwnerAccess {
    std::mutex ownerLock;  // held while the send function uses its owner

    std::mutex queueLock;
    std::condition_variable wake;
    std::deque<std::string> queue;
    bool wakeSignalled = false;

    SendFunction send;
    std::atomic<bool> abandoned{false};

    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;

    std::thread thread;

    std::unique_lock<std::mutex> Acquire() override {
        std::unique_lock lock(ownerLock);
        if (abandoned) {
            lock.unlock();
            return std::unique_lock<std::mutex>(ownerLock, std::defer_lock);
        }
        return lock;
    }

    // Waits on the auto-reset wake event for at most a second, then takes
    // the front text ("" when the queue is empty).
    std::string Next(bool wait) {
        std::unique_lock lock(queueLock);
        if (wait && queue.empty()) {
            wake.wait_for(lock, std::chrono::milliseconds(1000), [this] { return wakeSignalled; });
        }
        wakeSignalled = false;
        if (queue.empty()) {
            return {};
        }
        std::string text = std::move(queue.front());
        queue.pop_front();
        return text;
    }

    void Run() {
        SetThreadName("Lobby");
        bool wait = true;
        for (;;) {
            std::string text = Next(wait);
            if (text.empty()) {
                wait = true;
                continue;
            }
            if (text == "quit") {
                break;
            }
            if (abandoned) {
                break;
            }
            send(text, *this);
            wait = false;  // texts queued meanwhile are taken at once
        }
        // Release what the send function holds as soon as the thread is done.
        send = nullptr;
        std::lock_guard lock(doneLock);
        done = true;
        doneSignal.notify_all();
    }
};

LobbyWorker::LobbyWorker() : shared_(std::make_shared<Shared>()) {}

LobbyWorker::~LobbyWorker() {
    if (IsRunning()) {
        Stop(2000);
    }
}

void LobbyWorker::Start(SendFunction send) {
    if (IsRunning()) {
        return;
    }
    shared_->send = std::move(send);
    shared_->thread = std::thread([shared = shared_] { shared->Run(); });
}

bool LobbyWorker::IsRunning() const {
    return shared_->thread.joinable();
}

std::unique_lock<std::mutex> LobbyWorker::LockOwner() {
    return std::unique_lock<std::mutex>(shared_->ownerLock);
}

void LobbyWorker::Queue(std::string text) {
    {
        std::lock_guard lock(shared_->queueLock);
        shared_->queue.push_back(std::move(text));
        shared_->wakeSignalled = true;
    }
    shared_->wake.notify_one();
}

bool LobbyWorker::Stop(int timeoutMs) {
    if (!IsRunning()) {
        return true;
    }
    Queue("quit");
    bool ended;
    {
        std::unique_lock lock(shared_->doneLock);
        ended = shared_->doneSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                             [this] { return shared_->done; });
    }
    if (ended) {
        shared_->thread.join();
        return true;
    }
    // The thread is stuck in a send. Threads cannot be killed safely, so it is
    // cut loose instead: it sends nothing more once the current send returns,
    // and the shared state keeps what it still uses alive. Senders must make
    // a blocked send return promptly once the owner is gone.
    {
        std::lock_guard lock(shared_->ownerLock);
        shared_->abandoned = true;
    }
    shared_->thread.detach();
    return false;
}

}  // namespace hexar
