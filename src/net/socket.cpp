#include "net/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "foundation/logging.h"
#include "net/address.h"
#include "net/socket_manager.h"

namespace hexar {
namespace {

log::Logger logger("Cloud.Networking.Socket");

// Buffers handed to one sendmsg call. A longer group takes several calls; its order is kept
// and nothing can come between them, but on a UDP socket it leaves as several datagrams.
constexpr size_t kMaxBuffersPerSend = 64;

uint64_t NextSocketKey() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

Socket::Socket() : key_(NextSocketKey()) {
    manager_ = SocketManager::AcquireShared();
    holdsManagerReference_ = true;
    manager_->Register(this);
}

Socket::~Socket() {
    {
        SocketLock guard(*this);
        StopWatching();
    }
    manager_->Unregister(this);
    Close();
    if (holdsManagerReference_) {
        SocketManager::ReleaseShared();
    }
}

void Socket::OnStatus(SocketStatus status) {
    if (callback_ != nullptr) {
        callback_(status, context_);
    }
}

void Socket::SetCallback(SocketCallback callback, void* context) {
    SocketLock guard(*this);
    callback_ = callback;
    context_ = context;
}

bool Socket::Create(bool udp) {
    SocketLock guard(*this);
    if (handle_ >= 0) {
        return false;
    }
    const int handle =
        socket(AF_INET6, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC,
               udp ? IPPROTO_UDP : IPPROTO_TCP);
    if (handle < 0) {
        return false;
    }
    // IPv4 peers are reached through IPv4-mapped addresses.
    const int off = 0;
    setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));

    ResetConnectionState();
    handle_ = handle;
    isUdp_ = udp;
    // Nothing is sent directly before the first writability.
    wouldBlock_ = true;
    lastError_ = 0;
    if (udp) {
        state_ = kStateActive;
        StartWatching();
    }
    return true;
}

bool Socket::SetNoDelay() {
    SocketLock guard(*this);
    const int on = 1;
    return setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0;
}

bool Socket::Connect(const std::string& address) {
    sockaddr_storage peer{};
    if (!ResolveAddress(address, peer, true)) {
        return false;
    }
    SocketLock guard(*this);
    if (connect(handle_, reinterpret_cast<const sockaddr*>(&peer), SocketAddressLength(peer)) < 0 &&
        errno != EINPROGRESS) {
        return false;
    }
    if (!isUdp_) {
        state_ = kStateActive;
        StartWatching();
    }
    return true;
}

bool Socket::Bind(uint16_t port, uint16_t tries) {
    sockaddr_storage local{};
    if (!ResolveAddress("::", local, true)) {
        return false;
    }
    SocketLock guard(*this);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(local);
    const uint32_t last =
        std::min<uint32_t>(uint32_t(port) + std::max<uint16_t>(tries, 1) - 1, 65535);
    for (uint32_t candidate = port; candidate <= last; ++candidate) {
        v6.sin6_port = htons(uint16_t(candidate));
        if (bind(handle_, reinterpret_cast<const sockaddr*>(&local), sizeof(v6)) == 0) {
            return true;
        }
    }
    BadSituation();
    return false;
}

bool Socket::Listen() {
    SocketLock guard(*this);
    // The largest backlog; the system lowers it to its own maximum.
    if (listen(handle_, INT_MAX) < 0 && !WouldBlock(errno)) {
        return false;
    }
    state_ = kStateActive;
    listening_ = true;
    StartWatching();
    return true;
}

bool Socket::Accept(Socket* target) {
    if (target == nullptr) {
        return false;
    }
    SocketLock guard(*this);
    SocketLock targetGuard(*target);
    if (target->handle_ >= 0) {
        return false;
    }
    const int handle = accept4(handle_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    NoteReadProgress();
    if (handle < 0) {
        LOG_ERROR(logger, "Socket accept failed with last error '%d", errno);
        return false;
    }
    target->ResetConnectionState();
    target->handle_ = handle;
    target->isUdp_ = false;
    target->state_ = kStateActive;
    target->StartWatching();
    return true;
}

bool Socket::Send(const void* data, size_t size) {
    if (size == 0) {
        return true;
    }
    SocketLock guard(*this);
    if (sendQueueOverflowed_) {
        return false;  // the connection is being ended; logged once when the limit was passed
    }
    const auto* rest = static_cast<const uint8_t*>(data);
    size_t restSize = size;
    // Data goes out directly only when nothing is waiting ahead of it: after a failed flush the
    // queue may still hold bytes although sending is allowed again.
    if (!wouldBlock_ && !holdSends_ && sendQueue_.empty()) {
        while (restSize > 0) {
            const ssize_t sent = send(handle_, rest, restSize, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                rest += sent;
                restSize -= size_t(sent);
                continue;
            }
            const int error = sent == 0 ? EAGAIN : errno;
            if (error == EINTR) {
                continue;
            }
            if (WouldBlock(error)) {
                wouldBlock_ = true;
                break;
            }
            wouldBlock_ = false;
            lastError_ = error;
            LOG_ERROR(logger, "Failed to send size %d with last error '%d'.", int(restSize), error);
            return false;
        }
        if (restSize == 0) {
            return true;
        }
    }

    if (QueueWouldOverflow(restSize)) {
        EndConnectionForFullQueue(restSize);
        return false;
    }
    PendingBuffer buffer;
    buffer.bytes = std::make_unique<uint8_t[]>(restSize);
    std::memcpy(buffer.bytes.get(), rest, restSize);
    buffer.size = restSize;
    buffer.joinedWithNext = holdSends_;
    sendQueue_.push_back(std::move(buffer));
    queuedBytes_ += restSize;
    largestFootprint_ =
        std::max(largestFootprint_, queuedBytes_ + sendQueue_.size() * kQueuedBufferCost);
    if (!holdSends_) {
        sendFailed_ = false;
        UpdateWatch();
    }
    return true;
}

bool Socket::FlushSendQueue() {
    SocketLock guard(*this);
    wouldBlock_ = false;
    bool emptied = true;
    while (!sendQueue_.empty()) {
        // The front buffer and the buffers joined to it go out in one call.
        iovec parts[kMaxBuffersPerSend];
        size_t count = 0;
        for (const PendingBuffer& buffer : sendQueue_) {
            parts[count].iov_base = buffer.bytes.get() + buffer.position;
            parts[count].iov_len = buffer.size - buffer.position;
            ++count;
            if (!buffer.joinedWithNext || count == kMaxBuffersPerSend) {
                break;
            }
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        const ssize_t sent = sendmsg(handle_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && WouldBlock(errno)) {
            wouldBlock_ = true;
            emptied = false;
            break;
        }
        if (sent <= 0) {
            if (sent < 0) {
                BadSituation();
            }
            sendFailed_ = true;
            emptied = false;
            break;
        }
        // Buffers leave strictly in order: drop those sent completely, advance into the first
        // one sent in part.
        size_t left = size_t(sent);
        queuedBytes_ -= left;
        while (left > 0) {
            PendingBuffer& front = sendQueue_.front();
            const size_t remaining = front.size - front.position;
            if (left < remaining) {
                front.position += left;
                break;
            }
            left -= remaining;
            sendQueue_.pop_front();
        }
    }
    if (emptied || wouldBlock_) {
        sendFailed_ = false;
    }
    UpdateWatch();
    return emptied;
}

void Socket::SetHoldSends(bool hold) {
    SocketLock guard(*this);
    holdSends_ = hold;
}

void Socket::BeginGroupedSend() {
    Lock();
    holdSends_ = true;
}

bool Socket::EndGroupedSend() {
    holdSends_ = false;
    if (!sendQueue_.empty()) {
        sendQueue_.back().joinedWithNext = false;
    }
    sendFailed_ = false;
    FlushSendQueue();
    const bool failed = sendFailed_ || sendQueueOverflowed_;
    Unlock();
    return !failed;
}

int32_t Socket::Recv(void* buffer, uint32_t size) {
    SocketLock guard(*this);
    if (preRecvExpected_ != 0 && preRecvReceived_ != preRecvExpected_) {
        return -1;
    }
    size = std::min<uint32_t>(size, INT32_MAX);
    uint32_t taken = 0;
    if (preRecvExpected_ != 0) {
        taken = std::min(preRecvExpected_ - preRecvReadPos_, size);
        if (taken > 0) {
            std::memcpy(buffer, preRecvBuffer_.get() + preRecvReadPos_, taken);
        }
        preRecvReadPos_ += taken;
        if (preRecvReadPos_ == preRecvExpected_) {
            preRecvExpected_ = 0;
        }
        if (taken > 0) {
            NoteReadProgress();
        }
    }
    const int32_t direct = InternalRecv(static_cast<uint8_t*>(buffer) + taken, size - taken);
    if (direct < 0) {
        // Bytes already taken from the pre-receive are delivered, not lost; the failure is in
        // the last error.
        return taken > 0 ? int32_t(taken) : -1;
    }
    return int32_t(taken) + direct;
}

bool Socket::PreRecv(uint32_t size) {
    SocketLock guard(*this);
    if (preRecvExpected_ != 0 || isUdp_) {
        return false;
    }
    if (preRecvCapacity_ < size) {
        preRecvBuffer_ = std::make_unique<uint8_t[]>(size);
        preRecvCapacity_ = size;
    }
    preRecvExpected_ = size;
    preRecvReceived_ = 0;
    preRecvReadPos_ = 0;
    NoteReadProgress();
    return true;
}

int32_t Socket::InternalRecv(void* buffer, uint32_t size) {
    if (size == 0) {
        return 0;
    }
    SocketLock guard(*this);
    size = std::min<uint32_t>(size, INT32_MAX);
    NoteReadProgress();
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    for (;;) {
        const ssize_t got = recv(handle_, bytes + total, size - total, MSG_DONTWAIT);
        if (got == 0) {
            return int32_t(total);  // orderly close
        }
        if (got > 0) {
            total += uint32_t(got);
            if (isUdp_ || total == size) {
                return int32_t(total);
            }
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (WouldBlock(errno)) {
            return int32_t(total);
        }
        BadSituation();
        LOG_ERROR(
            logger,
            "InternalRecv()->recv() failed!, err:%d\nRequested size: %d Byte(s)\nTotal size: %d",
            -1, int(size - total), int(total));
        return -1;
    }
}

void Socket::BadSituation() {
    const int error = errno;
    SocketLock guard(*this);
    lastError_ = error;
    LOG_ERROR(logger, "BadSituation() - error: %d", error);
}

void Socket::Close() {
    SocketLock guard(*this);
    StopWatching();
    if (handle_ >= 0) {
        close(handle_);
    }
    handle_ = -1;
    sendQueue_.clear();
    queuedBytes_ = 0;
    sendQueueOverflowed_ = false;
    state_ = kStateIdle;
    preRecvExpected_ = 0;
    preRecvReceived_ = 0;
    preRecvReadPos_ = 0;
    ++life_;
}

bool Socket::GetLocalPort(uint16_t& port) {
    SocketLock guard(*this);
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return false;
    }
    port = SocketAddressPort(reinterpret_cast<const sockaddr*>(&local));
    return true;
}

bool Socket::GetPeerAddress(std::string& out) {
    SocketLock guard(*this);
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (getpeername(handle_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return false;
    }
    return FormatSocketAddress(reinterpret_cast<const sockaddr*>(&peer), out);
}

int32_t Socket::GetState() const {
    SocketLock guard(*this);
    return state_;
}

bool Socket::IsActive() const {
    return GetState() != kStateIdle;
}

bool Socket::HasHandle() const {
    SocketLock guard(*this);
    return handle_ >= 0;
}

bool Socket::IsUdp() const {
    SocketLock guard(*this);
    return isUdp_;
}

int32_t Socket::GetLastError() const {
    SocketLock guard(*this);
    return lastError_;
}

int Socket::GetHandle() const {
    SocketLock guard(*this);
    return handle_;
}

size_t Socket::QueuedBytes() const {
    SocketLock guard(*this);
    return queuedBytes_;
}

size_t Socket::SendQueueFootprint() const {
    SocketLock guard(*this);
    return queuedBytes_ + sendQueue_.size() * kQueuedBufferCost;
}

size_t Socket::LargestSendQueueFootprint() const {
    SocketLock guard(*this);
    return largestFootprint_;
}

void Socket::SetSendQueueLimit(size_t limit) {
    SocketLock guard(*this);
    sendQueueLimit_ = limit;
}

bool Socket::QueueWouldOverflow(size_t size) const {
    const size_t footprint = queuedBytes_ + sendQueue_.size() * kQueuedBufferCost;
    const size_t room = sendQueueLimit_ > footprint ? sendQueueLimit_ - footprint : 0;
    return size > room || room - size < kQueuedBufferCost;
}

// The peer has left more unread than the limit allows, which no honest peer does: keeping its
// data would let it grow this process's memory without end, and dropping a part of it would
// corrupt the stream. Hanging up both ways makes the handle report a hang-up at once, so the
// manager delivers SocketStatus::Closed on its own thread, outside whatever Send came here
// (often the socket's own callback).
void Socket::EndConnectionForFullQueue(size_t refused) {
    LOG_ERROR(logger,
              "Send queue limit reached (%zu bytes waiting in %zu buffers, %zu more refused, limit "
              "%zu): the peer is not reading; ending the connection.",
              queuedBytes_, sendQueue_.size(), refused, sendQueueLimit_);
    sendQueueOverflowed_ = true;
    lastError_ = ENOBUFS;
    sendQueue_.clear();
    queuedBytes_ = 0;
    shutdown(handle_, SHUT_RDWR);
    UpdateWatch();
}

// ---- Manager side --------------------------------------------------------------------------

// One readiness report of the manager. The readiness is asked again under the lock, so what is
// acted on is current: the user may have read, closed or even reopened the socket since the
// manager's wait reported it.
void Socket::HandleReadiness() {
    SocketLock guard(*this);
    if (!watching_ || handle_ < 0) {
        return;
    }
    pollfd entry{handle_, short(watchedEvents_), 0};
    if (poll(&entry, 1, 0) <= 0) {
        return;
    }
    short ready = entry.revents;
    if (ready & POLLNVAL) {
        StopWatching();
        return;
    }
    if (isUdp_ && (ready & POLLERR)) {
        // An ICMP error for an earlier datagram; the socket goes on working. Taking the error
        // clears it, which also keeps it from being reported again and again.
        RecordSocketError();
        ready &= ~POLLERR;
    }
    // A peer that closes in order sends its last bytes and its close together, and the close is
    // only reported once those bytes have been read (a server's last message, such as the game
    // quitting, must not be lost with it). Reset, failed connects and closes with nothing left
    // to read are reported at once.
    const bool closed =
        (ready & (POLLERR | POLLHUP)) != 0 || ((ready & POLLRDHUP) != 0 && !HasUnreadBytes());
    if (closed) {
        // Reported alone, once; the socket would stay ready for ever, so it is not watched any
        // more.
        RecordSocketError();
        StopWatching();
        OnStatus(SocketStatus::Closed);
        return;
    }
    const uint64_t life = life_;
    if (ready & POLLOUT) {
        FlushSendQueue();
        if (state_ < kStateConnected) {
            state_ = kStateConnected;
            OnStatus(SocketStatus::Connected);
            if (life_ != life || !watching_) {
                return;
            }
        }
    }
    if (ready & POLLIN) {
        HandleReadable();
        if (life_ != life || !watching_) {
            return;
        }
    }
    UpdateWatch();
}

void Socket::HandleReadable() {
    if (listening_ || preRecvExpected_ == 0) {
        DeliverReceive();
        return;
    }
    const uint32_t missing = preRecvExpected_ - preRecvReceived_;
    const int32_t got = InternalRecv(preRecvBuffer_.get() + preRecvReceived_, missing);
    if (got < 0) {
        return;  // recorded by InternalRecv; nothing is delivered
    }
    preRecvReceived_ += uint32_t(got);
    if (preRecvReceived_ == preRecvExpected_) {
        DeliverReceive();
    }
}

// A socket is told once that data is there; it is told again after it has read (or armed a
// pre-receive, or accepted), not while the data just sits. A user that ignores Receive would
// otherwise be called at every pass for as long as the data stays unread.
void Socket::DeliverReceive() {
    const uint64_t life = life_;
    const uint64_t progress = readProgress_;
    OnStatus(SocketStatus::Receive);
    if (life_ == life && readProgress_ == progress) {
        readParked_ = true;
    }
}

void Socket::DeliverTick() {
    SocketLock guard(*this);
    OnStatus(SocketStatus::Tick);
}

bool Socket::HasUnreadBytes() const {
    int unread = 0;
    return ioctl(handle_, FIONREAD, &unread) == 0 && unread > 0;
}

uint32_t Socket::DesiredEvents() const {
    uint32_t events = 0;
    // While the user has not read what it was told about, neither more data nor an orderly
    // close (which waits for that data to be read) is reported.
    if (!readParked_) {
        events |= EPOLLIN | EPOLLRDHUP;
    }
    const bool awaitingFirstWrite = state_ == kStateActive && !listening_;
    if (awaitingFirstWrite || (!sendQueue_.empty() && !sendFailed_)) {
        events |= EPOLLOUT;
    }
    return events;
}

void Socket::StartWatching() {
    if (handle_ < 0) {
        return;
    }
    if (watching_) {
        UpdateWatch();
        return;
    }
    epoll_event entry{};
    entry.events = DesiredEvents();
    entry.data.u64 = key_;
    if (epoll_ctl(manager_->EpollHandle(), EPOLL_CTL_ADD, handle_, &entry) != 0) {
        BadSituation();
        return;
    }
    watching_ = true;
    watchedEvents_ = entry.events;
}

void Socket::UpdateWatch() {
    if (!watching_) {
        return;
    }
    epoll_event entry{};
    entry.events = DesiredEvents();
    if (entry.events == watchedEvents_) {
        return;
    }
    entry.data.u64 = key_;
    if (epoll_ctl(manager_->EpollHandle(), EPOLL_CTL_MOD, handle_, &entry) == 0) {
        watchedEvents_ = entry.events;
    }
}

void Socket::StopWatching() {
    if (!watching_) {
        return;
    }
    epoll_ctl(manager_->EpollHandle(), EPOLL_CTL_DEL, handle_, nullptr);
    watching_ = false;
    watchedEvents_ = 0;
}

void Socket::NoteReadProgress() {
    ++readProgress_;
    if (readParked_) {
        readParked_ = false;
        UpdateWatch();
    }
}

void Socket::RecordSocketError() {
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) {
        errno = error;
        BadSituation();
    }
}

void Socket::ResetConnectionState() {
    ++life_;
    listening_ = false;
    readParked_ = false;
    sendFailed_ = false;
    sendQueueOverflowed_ = false;
}

}  // namespace hexar
