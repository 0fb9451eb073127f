#pragma once

#include <mutex>

namespace hexar {

// The base of Socket and SocketManager: one recursive lock.
class SocketCommon {
public:
    SocketCommon() = default;
    SocketCommon(const SocketCommon&) = delete;
    SocketCommon& operator=(const SocketCommon&) = delete;
    virtual ~SocketCommon();

    // Prepares the process for sockets; call once at start-up before the first socket.
    // Writing to a connection the peer has closed must fail with EPIPE instead of ending
    // the process, so SIGPIPE is ignored (every send passes MSG_NOSIGNAL as well).
    static bool PrepareProcessForSockets();

    // The object's lock. It is recursive: a holder may take it again.
    void Lock() const { lock_.lock(); }
    void Unlock() const { lock_.unlock(); }

    // The same under the standard names, so std::lock_guard and std::unique_lock work too.
    void lock() const { lock_.lock(); }
    void unlock() const { lock_.unlock(); }
    bool try_lock() const { return lock_.try_lock(); }

protected:
    mutable std::recursive_mutex lock_;
};

// Holds a socket's (or the manager's) lock for its own lifetime.
class SocketLock {
public:
    explicit SocketLock(const SocketCommon& object) : object_(object) { object_.Lock(); }
    ~SocketLock() { object_.Unlock(); }
    SocketLock(const SocketLock&) = delete;
    SocketLock& operator=(const SocketLock&) = delete;

private:
    const SocketCommon& object_;
};

}  // namespace hexar
