#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "net/socket_common.h"
#include "net/socket_status.h"

// The program's transport object: a non-blocking TCP or UDP socket in the IPv6 family with
// dual-stack addressing (IPv4 peers are reached through IPv4-mapped addresses). The
// process-wide SocketManager thread watches it and reports through the callback:
//
//   socket.SetCallback(&Owner::SocketCallback, this);
//   socket.Create(false);
//   socket.SetNoDelay();
//   socket.Connect("example.net:4000");
//   ... SocketStatus::Connected arrives on the socket manager thread; from then on alternate
//   PreRecv(headerSize) and, on SocketStatus::Receive, Recv of the header and of the payload.
//
// Nothing blocks on the network: Send copies what cannot go out at once into a queue that the
// manager flushes when the socket becomes writable again, and reads return what is there.
//
// The queue is bounded (SetSendQueueLimit). A peer that stops reading while the program goes on
// sending would otherwise make it grow without end; past the limit the socket ends the
// connection instead: the Send is refused, the queue is dropped, the last error is ENOBUFS, and
// the manager reports SocketStatus::Closed, as for any lost connection. Nothing is ever dropped
// from the middle of the stream, so what the peer did receive is intact and in order.
//
// Threads. Every status is delivered on the socket manager thread with the socket's lock held.
// The lock is recursive, so a callback may call Send, Recv, PreRecv, Close (and the rest) on its
// own socket. A callback must not destroy its own socket, and code that holds a socket's lock
// must not wait for anything the socket manager thread does. Any thread may Send. Statuses can
// still arrive while a derived class's destructor runs (the socket leaves the manager only in
// ~Socket), so an override of OnStatus must not rely on the derived class's members then.
//
// Grouped send. To put several pieces (a message header and its payload) on the wire together,
// with nothing another thread sends coming between them and, when the socket is writable, in a
// single system call:
//
//   {
//       GroupedSend group(socket);              // takes the lock, starts holding sends
//       socket.Send(&header, sizeof(header));   // queued
//       socket.Send(payload, length);           // queued
//   }                                           // flushed together, lock released
//
// or explicitly BeginGroupedSend(); Send(...); Send(...); EndGroupedSend(); on one thread.

namespace hexar {

class SocketManager;

class Socket : public SocketCommon {
public:
    // Connection states.
    static constexpr int32_t kStateIdle = 0;       // not watched
    static constexpr int32_t kStateActive = 1;     // connecting, listening, accepted, or UDP
    static constexpr int32_t kStateConnected = 2;  // first writability seen

    // Joins the process-wide socket manager, starting it when this is the first socket.
    Socket();
    // Leaves the manager (waiting for it to let go of the socket), closes the socket, and
    // stops the manager when this was the last socket.
    ~Socket() override;

    // Calls the installed callback; does nothing without one. Runs on the manager thread.
    virtual void OnStatus(SocketStatus status);

    // Installs the notification function and its context (either may be null).
    void SetCallback(SocketCallback callback, void* context);

    // Opens a TCP (udp false) or UDP socket. False when the socket already has a handle or the
    // system refuses. A UDP socket is watched at once and reports SocketStatus::Connected at its
    // first writability; sends made before then are queued.
    bool Create(bool udp);

    // Turns off the coalescing of small TCP segments.
    bool SetNoDelay();

    // Starts a connection to an address text ("host:port", "[v6]:port", "a.b.c.d:port"). True
    // when it is under way: SocketStatus::Connected follows when it is established, and
    // SocketStatus::Closed when it is refused, unreachable or times out. On a UDP socket it only
    // sets the default peer.
    bool Connect(const std::string& address);

    // Binds to the any-address on `port`, else port + 1 and so on: at most `tries` ports (at
    // least one) and never beyond 65535. Port 0 lets the system choose.
    bool Bind(uint16_t port, uint16_t tries);

    // Listens for connections; each waiting connection is reported as SocketStatus::Receive.
    bool Listen();

    // Accepts one waiting connection into `target`, which must have no handle; the target is
    // then watched and reports SocketStatus::Connected at its first writability.
    bool Accept(Socket* target);

    // Sends `size` bytes or queues what cannot go out at once; never blocks. False when the
    // system refused the data, or when queueing it would pass the send queue's limit (see the
    // file comment); nothing of the rest is queued then, and after a passed limit every Send is
    // refused until the socket is closed. Bytes leave in the order of the Send calls.
    bool Send(const void* data, size_t size);

    // What the send queue may hold, counted as SendQueueFootprint counts it. The default is far
    // above what this program's connections ever queue, even while a peer briefly stops
    // reading: the render connection's replies fill it in about 14 minutes at 60 frames a
    // second (68 bytes in four buffers a frame), mouse input in about 100 s at 1000 events a
    // second (28 bytes in two buffers an event), after the system's socket buffers are full.
    static constexpr size_t kDefaultSendQueueLimit = size_t(16) << 20;
    // What one queued buffer costs beyond its bytes (its allocation and its queue entry), so
    // that a flood of tiny sends reaches the limit as surely as a few large ones.
    static constexpr size_t kQueuedBufferCost = 64;
    void SetSendQueueLimit(size_t limit);

    // Sends queued buffers; false when it stopped before the queue was empty (the socket would
    // block, or failed: see GetLastError). The manager calls it on writability.
    bool FlushSendQueue();

    // While set (under the lock), every Send is queued and marked as joined with the next one.
    // Prefer GroupedSend or BeginGroupedSend/EndGroupedSend, which also end the group.
    void SetHoldSends(bool hold);

    // Takes the lock and starts holding sends.
    void BeginGroupedSend();
    // Stops holding sends, ends the group at the last queued buffer, flushes, and releases the
    // lock taken by BeginGroupedSend. False when the flush failed (not when the socket would
    // merely block: the rest then goes out on writability) or the queue's limit was passed.
    bool EndGroupedSend();

    // Reads up to `size` bytes: first what is left of a completed pre-receive, then directly
    // from the socket. Returns the number of bytes delivered (0 when nothing is there), or -1
    // while an armed pre-receive is incomplete or when the read fails before any byte was
    // delivered. Sizes above 2^31 - 1 are cut to that.
    int32_t Recv(void* buffer, uint32_t size);

    // Arms a pre-receive: the manager collects exactly `size` bytes before it reports
    // SocketStatus::Receive, and Recv then hands them out first. False when one is already armed
    // or the socket is UDP.
    bool PreRecv(uint32_t size);

    // A direct non-blocking read: the bytes read (a UDP call reads one datagram), 0 when none
    // are there or the peer has closed, -1 on failure.
    int32_t InternalRecv(void* buffer, uint32_t size);

    // Records the calling thread's errno as the last error and logs it.
    void BadSituation();

    // Closes the socket and resets it to the idle state; queued sends are dropped. The socket
    // stays usable: Create may open it again.
    void Close();

    // The local port of a bound socket.
    bool GetLocalPort(uint16_t& port);

    // The numeric address of the peer, IPv6 (IPv4-mapped included) in square brackets, without
    // the port: "[::1]", "[::ffff:127.0.0.1]".
    bool GetPeerAddress(std::string& out);

    int32_t GetState() const;
    // True while the socket is connecting, connected, listening or a UDP socket: not idle.
    bool IsActive() const;
    bool HasHandle() const;
    bool IsUdp() const;
    // The errno value last recorded (0 after Create): by BadSituation, a failed send, or the
    // reason of a connection reported as SocketStatus::Closed.
    int32_t GetLastError() const;
    // The system handle (-1 when there is none).
    int GetHandle() const;
    // Bytes waiting in the send queue.
    size_t QueuedBytes() const;
    // The memory the send queue holds, as the limit counts it: the waiting bytes plus
    // kQueuedBufferCost for each buffer.
    size_t SendQueueFootprint() const;
    // The largest SendQueueFootprint this socket has had: what a peer that
    // stops reading made the queue hold at most.
    size_t LargestSendQueueFootprint() const;

private:
    friend class SocketManager;

    struct PendingBuffer {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        size_t position = 0;  // bytes of it already sent
        bool joinedWithNext = false;
    };

    // Manager side, each under the socket's lock.
    void HandleReadiness();
    void HandleReadable();
    void DeliverReceive();
    void DeliverTick();

    // Readiness interest; the lock is held.
    uint32_t DesiredEvents() const;
    // Bytes have arrived that the user has not read yet.
    bool HasUnreadBytes() const;
    void StartWatching();
    void UpdateWatch();
    void StopWatching();
    void NoteReadProgress();
    void RecordSocketError();
    void ResetConnectionState();
    // Under the lock: queueing `size` more bytes would pass the limit.
    bool QueueWouldOverflow(size_t size) const;
    // Under the lock: ends the connection of a peer that leaves too much unread.
    void EndConnectionForFullQueue(size_t refused);

    const uint64_t key_;  // the manager's name for this socket; never reused
    SocketManager* manager_ = nullptr;
    bool holdsManagerReference_ = false;

    int32_t lastError_ = 0;
    SocketCallback callback_ = nullptr;
    void* context_ = nullptr;
    std::deque<PendingBuffer> sendQueue_;
    size_t queuedBytes_ = 0;
    size_t largestFootprint_ = 0;
    size_t sendQueueLimit_ = kDefaultSendQueueLimit;
    // Set when the limit was passed: every Send is refused until Close or Create.
    bool sendQueueOverflowed_ = false;
    int32_t state_ = kStateIdle;
    bool wouldBlock_ = false;
    bool holdSends_ = false;
    bool isUdp_ = false;
    bool listening_ = false;
    int handle_ = -1;

    uint32_t preRecvExpected_ = 0;
    uint32_t preRecvReceived_ = 0;
    uint32_t preRecvReadPos_ = 0;
    uint32_t preRecvCapacity_ = 0;
    std::unique_ptr<uint8_t[]> preRecvBuffer_;

    // Watching. `life_` changes whenever the handle is opened or closed, so the manager can tell
    // that a callback replaced the connection under it.
    uint64_t life_ = 0;
    bool watching_ = false;
    uint32_t watchedEvents_ = 0;
    // Set when a Receive went unanswered: readability is not watched until the user reads.
    bool readParked_ = false;
    uint64_t readProgress_ = 0;
    // Set when flushing failed for another reason than a full buffer: writability is not
    // watched for the queue until the next Send, so a broken socket cannot make the manager spin.
    bool sendFailed_ = false;
};

// Groups the Sends made during its lifetime (see the file comment). Holds the socket's lock.
class GroupedSend {
public:
    explicit GroupedSend(Socket& socket) : socket_(socket) { socket_.BeginGroupedSend(); }
    ~GroupedSend() { Finish(); }
    GroupedSend(const GroupedSend&) = delete;
    GroupedSend& operator=(const GroupedSend&) = delete;

    // Ends the group now; the result of EndGroupedSend. Later calls return true.
    bool Finish() {
        if (finished_) {
            return true;
        }
        finished_ = true;
        return socket_.EndGroupedSend();
    }

private:
    Socket& socket_;
    bool finished_ = false;
};

}  // namespace hexar
