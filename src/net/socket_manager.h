#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/socket_common.h"

// The one thread that watches every Socket: it turns readiness into SocketStatus callbacks,
// flushes queued sends, fills armed pre-receives and gives every socket a heartbeat once a
// second. It exists while at least one Socket exists: the first socket starts it and the last
// one stops it (AcquireShared / ReleaseShared).

namespace hexar {

class Socket;

class SocketManager : public SocketCommon {
public:
    // Creates the readiness set and the wake event, then starts the thread.
    SocketManager();
    // Stops the thread (see Stop) and closes the handles. Delete a manager only after Stop
    // returned true; ReleaseShared does so.
    ~SocketManager() override;

    // Adds a socket to the heartbeat list. Called by the socket's constructor.
    void Register(Socket* socket);

    // Takes a socket out. Called by the socket's destructor; returns once the thread has let go
    // of the socket: at its next pass, or after 1000 ms when the thread is busy elsewhere. If
    // the thread is inside this very socket's callback at that point, it waits on until the
    // callback returns, since the socket is about to be freed.
    void Unregister(Socket* socket);

    // Asks the thread to end and waits up to 2000 ms. True when it ended; otherwise it is left
    // running detached (logged), and this object must be left alive for it.
    bool Stop();

    // The readiness set sockets add themselves to.
    int EpollHandle() const { return epollHandle_; }

    bool IsManagerThread() const;

    // The process-wide manager: the first call creates it, each call counts one user, and the
    // last ReleaseShared stops and deletes it.
    static SocketManager* AcquireShared();
    static void ReleaseShared();

private:
    void Run();
    void Wake();
    void DrainWake();
    void ProcessRemovals();
    void HandleSocket(uint64_t key);
    void HeartbeatIfDue();
    // Under the lock: the socket still registered under `key`, marked as in hand; or null.
    Socket* TakeInHand(uint64_t key);
    void ReleaseFromHand();
    void EraseRegistered(Socket* socket);

    // Guarded by the lock (lock_).
    std::vector<Socket*> registered_;
    std::unordered_map<uint64_t, Socket*> byKey_;
    std::vector<Socket*> pendingRemoval_;
    Socket* inHand_ = nullptr;
    std::condition_variable_any removalDone_;

    // The thread's own.
    int64_t lastSecond_ = 0;
    std::vector<uint64_t> tickKeys_;

    int epollHandle_ = -1;
    int wakeHandle_ = -1;
    std::atomic<bool> stopRequested_{false};
    std::thread thread_;
    std::mutex endLock_;
    std::condition_variable ended_;
    bool threadEnded_ = false;
};

}  // namespace hexar
