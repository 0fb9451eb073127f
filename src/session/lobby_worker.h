#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace hexar {

// The "Lobby" thread: takes queued request texts one at a time, in order, and
// hands each to the send function. The text "quit" ends it.
class LobbyWorker {
public:
    using SendFunction = std::function<void(const std::string&)>;

    LobbyWorker();
    ~LobbyWorker();
    LobbyWorker(const LobbyWorker&) = delete;
    LobbyWorker& operator=(const LobbyWorker&) = delete;

    void Start(SendFunction send);
    bool IsRunning() const;

    // Appends a text and wakes the thread. Texts queued before Start wait.
    void Queue(std::string text);

    // Queues "quit" and waits up to `timeoutMs` for the thread to end. A thread
    // still busy then is abandoned: it is detached and never calls `send`
    // again. Returns whether it ended in time.
    bool Stop(int timeoutMs);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace hexar
