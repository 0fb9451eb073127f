#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace hexar {

// The "Lobby" thread: takes queued request texts one at a time, in order, and
// hands each to the send function. The text "quit" ends it.
class LobbyWorker {
public:
    // Lets the send function reach its owner only while the owner is alive:
    // Acquire() returns a held lock, or an empty one once the thread was
    // abandoned. Slow work (the network exchange) happens outside it.
    class OwnerAccess {
    public:
        virtual std::unique_lock<std::mutex> Acquire() = 0;

    protected:
        ~OwnerAccess() = default;
    };
    using SendFunction = std::function<void(const std::string&, OwnerAccess&)>;

    LobbyWorker();
    ~LobbyWorker();
    LobbyWorker(const LobbyWorker&) = delete;
    LobbyWorker& operator=(const LobbyWorker&) = delete;

    void Start(SendFunction send);
    bool IsRunning() const;

    // Holds the owner lock: a send function's access in progress ends first,
    // and none begins until the lock is released.
    std::unique_lock<std::mutex> LockOwner();

    // Appends a text and wakes the thread. Texts queued before Start wait.
    void Queue(std::string text);

    // Queues "quit" and waits up to `timeoutMs` for the thread to end. A thread
    // still busy then is abandoned: it is detached, never calls `send` again,
    // and its OwnerAccess grants nothing from then on (Stop waits for an
    // access in progress). Returns whether it ended in time.
    bool Stop(int timeoutMs);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace hexar
