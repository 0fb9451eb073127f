// Socket operations against scripted loopback peers: sending and queueing, grouped sends,
// pre-receives, binding and addresses.

#include "net/socket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <sys/epoll.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "foundation/logging_setup.h"
#include "net/address.h"
#include "recording_appender.h"
#include "socket_test_peer.h"

namespace hexar {
namespace {

using namespace socket_test;

Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = uint8_t((i * 131 + i / 251) & 0xFF);
    }
    return bytes;
}

TEST(SocketSend, NothingToSendSucceedsWithoutTouchingTheSocket) {
    Socket socket;  // no handle: any real send would fail
    EXPECT_TRUE(socket.Send("x", 0));
    EXPECT_EQ(socket.GetLastError(), 0);
    EXPECT_FALSE(socket.Send("x", 1));
    EXPECT_EQ(socket.GetLastError(), EBADF);
    EXPECT_EQ(socket.QueuedBytes(), 0u);
}

TEST(SocketSend, SendsBeforeConnectedAreQueuedAndLeaveInOrder) {
    PeerListener listener;
    StatusLog log;
    Socket socket;
    log.Attach(socket);
    ASSERT_TRUE(socket.Create(false));
    {
        // Held so that the manager cannot see the first writability in between.
        SocketLock lock(socket);
        ASSERT_TRUE(socket.Connect(listener.Address()));
        EXPECT_TRUE(socket.Send("one", 3));
        EXPECT_TRUE(socket.Send("two", 3));
        EXPECT_TRUE(socket.Send("three", 5));
        EXPECT_EQ(socket.QueuedBytes(), 11u);
    }
    PeerConnection peer = listener.Accept();
    ASSERT_TRUE(peer.IsOpen());
    EXPECT_EQ(ToText(peer.Read(11)), "onetwothree");
    ASSERT_TRUE(log.WaitFor(SocketStatus::Connected));
    EXPECT_EQ(socket.QueuedBytes(), 0u);
    // Later sends go out directly and after the queued ones.
    EXPECT_TRUE(socket.Send("four", 4));
    EXPECT_EQ(ToText(peer.Read(4)), "four");
}

TEST(SocketSend, LargeSendIsQueuedAndArrivesIntactToASlowReader) {
    PeerListener listener;
    ConnectedPair pair(listener);
    ASSERT_TRUE(pair.ok);
    const Bytes data = Pattern(8 << 20);
    const size_t cuts[] = {0, 1, (1 << 20), (4 << 20) + 7, data.size()};
    for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
        ASSERT_TRUE(pair.socket.Send(data.data() + cuts[i], cuts[i + 1] - cuts[i]));
    }
    // More than the socket buffers take: the rest waits in the queue.
    EXPECT_GT(pair.socket.QueuedBytes(), 0u);

    std::this_thread::sleep_for(200ms);
    Bytes received;
    while (received.size() < data.size()) {
        const Bytes part =
            pair.peer.Read(std::min<size_t>(64 << 10, data.size() - received.size()));
        ASSERT_FALSE(part.empty());
        received.insert(received.end(), part.begin(), part.end());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_TRUE(received == data);

    // Once the queue is empty, writability is no longer watched.
    EXPECT_TRUE(WaitUntil([&] { return pair.socket.QueuedBytes() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return !(WatchedEvents(pair.socket.GetHandle()) & EPOLLOUT); }));
}

// Frames of an 8-byte header (sender and sequence, payload length) and a payload. One thread
// sends header and payload with two grouped Sends, the other a whole frame per Send; the peer
// reads slowly, so both go through the queue. Any frame split by the other thread's data breaks
// the parse.
TEST(SocketSend, GroupedHeaderAndPayloadStayTogetherWhileAnotherThreadSends) {
    PeerListener listener;
    ConnectedPair pair(listener);
    ASSERT_TRUE(pair.ok);
    constexpr uint32_t kFrames = 300;
    const auto header = [](uint32_t sender, uint32_t sequence, uint32_t length) {
        Bytes bytes(8);
        const uint32_t words[2] = {sender << 24 | sequence, length};
        std::memcpy(bytes.data(), words, sizeof(words));
        return bytes;
    };
    const auto payload = [](uint32_t sender, uint32_t sequence) {
        Bytes bytes((sequence * 977) % 40000 + 1);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = uint8_t(sequence * 7 + i + sender * 101);
        }
        return bytes;
    };

    std::thread grouped([&] {
        for (uint32_t sequence = 0; sequence < kFrames; ++sequence) {
            const Bytes body = payload(0, sequence);
            const Bytes head = header(0, sequence, uint32_t(body.size()));
            GroupedSend group(pair.socket);
            pair.socket.Send(head.data(), head.size());
            pair.socket.Send(body.data(), body.size());
            EXPECT_TRUE(group.Finish());
        }
    });
    std::thread whole([&] {
        for (uint32_t sequence = 0; sequence < kFrames; ++sequence) {
            const Bytes body = payload(1, sequence);
            Bytes frame = header(1, sequence, uint32_t(body.size()));
            frame.insert(frame.end(), body.begin(), body.end());
            EXPECT_TRUE(pair.socket.Send(frame.data(), frame.size()));
        }
    });

    std::this_thread::sleep_for(100ms);
    uint32_t next[2] = {0, 0};
    while (next[0] < kFrames || next[1] < kFrames) {
        const Bytes head = pair.peer.Read(8);
        ASSERT_EQ(head.size(), 8u);
        uint32_t words[2];
        std::memcpy(words, head.data(), sizeof(words));
        const uint32_t sender = words[0] >> 24;
        const uint32_t sequence = words[0] & 0xFFFFFF;
        ASSERT_LT(sender, 2u);
        ASSERT_EQ(sequence, next[sender]) << "sender " << sender;
        ASSERT_TRUE(pair.peer.Read(words[1]) == payload(sender, sequence))
            << "sender " << sender << " frame " << sequence;
        ++next[sender];
    }
    grouped.join();
    whole.join();
    EXPECT_EQ(pair.socket.QueuedBytes(), 0u);
}

// A message queued while connecting (a keep-alive) stays ahead of a grouped send that follows.
TEST(SocketSend, GroupedSendAfterQueuedDataKeepsTheOrder) {
    PeerListener listener;
    Socket socket;
    ASSERT_TRUE(socket.Create(false));
    {
        SocketLock lock(socket);
        ASSERT_TRUE(socket.Connect(listener.Address()));
        ASSERT_TRUE(socket.Send("alive", 5));
        EXPECT_EQ(socket.QueuedBytes(), 5u);
        socket.BeginGroupedSend();
        socket.Send("head", 4);
        socket.Send("body", 4);
        EXPECT_TRUE(socket.EndGroupedSend());
    }
    PeerConnection peer = listener.Accept();
    EXPECT_EQ(ToText(peer.Read(13)), "aliveheadbody");
}

// A peer that never reads while the socket goes on sending: the queue grows to its limit and no
// further, then the connection ends and is reported as closed, and what the peer did get is an
// unbroken beginning of what was sent. Tiny sends matter on their own: each costs a buffer, so
// counting only their bytes would let a flood of them hold many times the limit.
struct QueueLimitCase {
    const char* name;
    size_t messageSize;
    bool grouped;  // an 8-byte header and the rest as one grouped send
};

class SocketSendQueueLimit : public testing::TestWithParam<QueueLimitCase> {};

// Message `sequence`: its number in the first 8 bytes, then a pattern.
Bytes NumberedMessage(uint64_t sequence, size_t size) {
    Bytes bytes(size);
    std::memcpy(bytes.data(), &sequence, sizeof(sequence));
    for (size_t i = sizeof(sequence); i < size; ++i) {
        bytes[i] = uint8_t(sequence + i);
    }
    return bytes;
}

// Everything the peer receives until the connection ends; stops early only when nothing comes
// for `quiet`.
Bytes ReadToEnd(PeerConnection& peer, std::chrono::milliseconds quiet = 5s) {
    Bytes all;
    uint8_t chunk[64 << 10];
    while (HandleShows(peer.Handle(), POLLIN, quiet)) {
        const ssize_t got = recv(peer.Handle(), chunk, sizeof(chunk), 0);
        if (got <= 0) {
            break;
        }
        all.insert(all.end(), chunk, chunk + got);
    }
    return all;
}

TEST_P(SocketSendQueueLimit, PeerThatNeverReadsGetsItsConnectionEndedNotAnEndlessQueue) {
    const QueueLimitCase& c = GetParam();
    PeerListener listener;
    ConnectedPair pair(listener);
    ASSERT_TRUE(pair.ok);
    // Small system buffers on both sides, so the queue starts growing after a few sends.
    const int small = 16 << 10;
    setsockopt(pair.socket.GetHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    setsockopt(pair.peer.Handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    constexpr size_t kLimit = 256 << 10;
    pair.socket.SetSendQueueLimit(kLimit);

    // Far more than the limit and the system buffers hold together.
    const size_t attempts = (16 << 20) / c.messageSize;
    Bytes sent;
    size_t largestFootprint = 0;
    bool refused = false;
    for (uint64_t sequence = 0; sequence < attempts && !refused; ++sequence) {
        const Bytes message = NumberedMessage(sequence, c.messageSize);
        if (c.grouped) {
            GroupedSend group(pair.socket);
            pair.socket.Send(message.data(), 8);
            pair.socket.Send(message.data() + 8, message.size() - 8);
            refused = !group.Finish();
        } else {
            refused = !pair.socket.Send(message.data(), message.size());
        }
        largestFootprint = std::max(largestFootprint, pair.socket.SendQueueFootprint());
        if (!refused) {
            sent.insert(sent.end(), message.begin(), message.end());
        }
    }
    ASSERT_TRUE(refused) << "the queue took " << sent.size() << " bytes without reaching its limit";
    EXPECT_LE(largestFootprint, kLimit);
    EXPECT_GT(largestFootprint, kLimit / 2);
    EXPECT_EQ(pair.socket.GetLastError(), ENOBUFS);
    EXPECT_EQ(pair.socket.SendQueueFootprint(), 0u);

    // Reported as a lost connection, on the manager thread; sending stays refused.
    EXPECT_TRUE(pair.log.WaitFor(SocketStatus::Closed));
    EXPECT_FALSE(pair.socket.Send("late", 4));
    EXPECT_EQ(pair.socket.QueuedBytes(), 0u);

    // What reached the peer is an unbroken beginning of the stream (the dropped queue is its
    // end), and then the connection ends.
    const Bytes received = ReadToEnd(pair.peer);
    ASSERT_LE(received.size(), sent.size());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), sent.begin()));
    uint8_t byte = 0;
    EXPECT_EQ(recv(pair.peer.Handle(), &byte, 1, MSG_DONTWAIT), 0);

    // A new connection on the same socket sends again.
    pair.socket.Close();
    ASSERT_TRUE(pair.socket.Create(false));
    ASSERT_TRUE(pair.socket.Connect(listener.Address()));
    PeerConnection again = listener.Accept();
    ASSERT_TRUE(again.IsOpen());
    EXPECT_TRUE(pair.socket.Send("again", 5));
    EXPECT_EQ(ToText(again.Read(5)), "again");
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketSendQueueLimit,
                         testing::Values(QueueLimitCase{"TinySends", 8, false},
                                         QueueLimitCase{"PageSizedSends", 4096, false},
                                         QueueLimitCase{"GroupedHeaderAndPayload", 20, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PreRecvCase {
    const char* name;
    bool udp;
    bool armedBefore;
    bool accepted;
};

class SocketPreRecv : public testing::TestWithParam<PreRecvCase> {};

TEST_P(SocketPreRecv, ArmsOnlyOnceAndOnlyOnTcp) {
    const PreRecvCase& c = GetParam();
    Socket socket;
    ASSERT_TRUE(socket.Create(c.udp));
    if (c.armedBefore) {
        ASSERT_TRUE(socket.PreRecv(4));
    }
    EXPECT_EQ(socket.PreRecv(8), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketPreRecv,
                         testing::Values(PreRecvCase{"TcpIdle", false, false, true},
                                         PreRecvCase{"TcpAlreadyArmed", false, true, false},
                                         PreRecvCase{"Udp", true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketRecv, CompletedPreReceiveIsHandedOutBeforeDirectBytes) {
    PeerListener listener;
    ConnectedPair pair(listener);
    ASSERT_TRUE(pair.ok);
    ASSERT_TRUE(pair.socket.PreRecv(4));
    ASSERT_TRUE(pair.peer.Write("0123456789"));
    ASSERT_TRUE(pair.log.WaitFor(SocketStatus::Receive));

    char buffer[16] = {};
    ASSERT_EQ(pair.socket.Recv(buffer, 10), 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // The pre-receive is used up: nothing more to read, and a new one can be armed.
    EXPECT_EQ(pair.socket.Recv(buffer, 10), 0);
    EXPECT_TRUE(pair.socket.PreRecv(4));
}

TEST(SocketRecv, PreReceiveCanBeReadInParts) {
    PeerListener listener;
    ConnectedPair pair(listener);
    ASSERT_TRUE(pair.ok);
    ASSERT_TRUE(pair.socket.PreRecv(6));
    ASSERT_TRUE(pair.peer.Write("abcdef"));
    ASSERT_TRUE(pair.log.WaitFor(SocketStatus::Receive));
    char buffer[8] = {};
    ASSERT_EQ(pair.socket.Recv(buffer, 2), 2);
    EXPECT_FALSE(pair.socket.PreRecv(4));  // still armed: 4 bytes are left
    ASSERT_EQ(pair.socket.Recv(buffer + 2, 4), 4);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    EXPECT_TRUE(pair.socket.PreRecv(4));
}

struct ConnectCase {
    const char* name;
    bool create;
    const char* address;
};

class SocketConnect : public testing::TestWithParam<ConnectCase> {};

TEST_P(SocketConnect, FailsAtOnce) {
    const ConnectCase& c = GetParam();
    Socket socket;
    if (c.create) {
        ASSERT_TRUE(socket.Create(false));
    }
    EXPECT_FALSE(socket.Connect(c.address));
    EXPECT_FALSE(socket.IsActive());
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketConnect,
                         testing::Values(ConnectCase{"UnclosedBracket", true, "[::1:80"},
                                         ConnectCase{"BadPort", true, "127.0.0.1:70000"},
                                         ConnectCase{"NoHandle", false, "127.0.0.1:80"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain dual-stack TCP socket bound to `port` on the any-address, keeping the port taken.
PeerConnection TakePort(uint16_t port) {
    const int handle = socket(AF_INET6, SOCK_STREAM, 0);
    const int off = 0;
    setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(handle);
        return PeerConnection();
    }
    return PeerConnection(handle);
}

uint16_t BoundPort(const PeerConnection& taken) {
    sockaddr_in6 address{};
    socklen_t length = sizeof(address);
    getsockname(taken.Handle(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin6_port);
}

TEST(SocketBind, NeverGoesBeyondTheLastPort) {
    PeerConnection taken = TakePort(65535);
    if (!taken.IsOpen()) {
        GTEST_SKIP() << "port 65535 is in use on this machine";
    }
    Socket socket;
    ASSERT_TRUE(socket.Create(false));
    EXPECT_FALSE(socket.Bind(65535, 5));
    EXPECT_EQ(socket.GetLastError(), EADDRINUSE);
    uint16_t port = 1;
    ASSERT_TRUE(socket.GetLocalPort(port));
    EXPECT_EQ(port, 0) << "bound after all";
}

TEST(SocketBind, TakesTheLastPortWhenItIsFree) {
    {
        PeerConnection probe = TakePort(65535);
        if (!probe.IsOpen()) {
            GTEST_SKIP() << "port 65535 is in use on this machine";
        }
    }
    Socket socket;
    ASSERT_TRUE(socket.Create(false));
    ASSERT_TRUE(socket.Bind(65535, 5));
    uint16_t port = 0;
    ASSERT_TRUE(socket.GetLocalPort(port));
    EXPECT_EQ(port, 65535);
}

TEST(SocketBind, MovesOnToTheNextFreePort) {
    // Tests running alongside take ports too: the port after ours may be
    // gone by the time we bind, so a few rounds are allowed; a Bind that
    // does not move on never lands on the next port.
    bool movedOn = false;
    for (int round = 0; round < 20 && !movedOn; ++round) {
        PeerConnection taken = TakePort(0);
        ASSERT_TRUE(taken.IsOpen());
        const uint16_t first = BoundPort(taken);
        if (first == 65535) {
            continue;
        }
        Socket socket;
        ASSERT_TRUE(socket.Create(false));
        if (!socket.Bind(first, 2)) {
            continue;
        }
        uint16_t port = 0;
        ASSERT_TRUE(socket.GetLocalPort(port));
        movedOn = port == first + 1;
    }
    EXPECT_TRUE(movedOn);
}

struct PeerAddressCase {
    const char* name;
    bool ipv6;
    const char* expected;
};

class SocketPeerAddress : public testing::TestWithParam<PeerAddressCase> {};

TEST_P(SocketPeerAddress, IsNumericInBracketsAndLocalPortMatchesThePeersView) {
    const PeerAddressCase& c = GetParam();
    PeerListener listener(c.ipv6);
    ConnectedPair pair(listener);
    ASSERT_TRUE(pair.ok);
    std::string address;
    ASSERT_TRUE(pair.socket.GetPeerAddress(address));
    EXPECT_EQ(address, c.expected);

    sockaddr_storage seen{};
    socklen_t length = sizeof(seen);
    ASSERT_EQ(getpeername(pair.peer.Handle(), reinterpret_cast<sockaddr*>(&seen), &length), 0);
    uint16_t port = 0;
    ASSERT_TRUE(pair.socket.GetLocalPort(port));
    EXPECT_EQ(port, SocketAddressPort(reinterpret_cast<sockaddr*>(&seen)));
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketPeerAddress,
                         testing::Values(PeerAddressCase{"Ipv4Peer", false, "[::ffff:127.0.0.1]"},
                                         PeerAddressCase{"Ipv6Peer", true, "[::1]"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketPeerAddress, FailsWithoutAConnection) {
    Socket socket;
    std::string address = "unchanged";
    EXPECT_FALSE(socket.GetPeerAddress(address));
    ASSERT_TRUE(socket.Create(false));
    EXPECT_FALSE(socket.GetPeerAddress(address));
    EXPECT_EQ(address, "unchanged");
}

// The error lines of the socket logger, word for word.
struct LogCase {
    const char* name;
    std::function<void(Socket&)> action;
    std::vector<std::string> lines;
};

class SocketErrorLog : public testing::TestWithParam<LogCase> {
protected:
    void SetUp() override {
        LoggingConfig config;
        config.filtersFile.clear();
        SetupLogging(config);
        logger_ = log4cplus::Logger::getInstance("Cloud.Networking.Socket");
        logger_.addAppender(log4cplus::SharedAppenderPtr(recorder_.get()));
    }
    void TearDown() override { ShutdownLogging(); }

    log4cplus::Logger logger_;
    log4cplus::helpers::SharedObjectPtr<testing_support::RecordingAppender> recorder_{
        new testing_support::RecordingAppender};
};

TEST_P(SocketErrorLog, WritesTheErrorLines) {
    Socket socket;
    GetParam().action(socket);
    EXPECT_THAT(recorder_->Lines(), testing::ElementsAreArray(GetParam().lines));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketErrorLog,
    testing::Values(LogCase{"SendWithoutHandle",
                            [](Socket& socket) { EXPECT_FALSE(socket.Send("hello", 5)); },
                            {"ERROR Failed to send size 5 with last error '9'."}},
                    LogCase{
                        "RecvWithoutHandle",
                        [](Socket& socket) {
                            char buffer[4];
                            EXPECT_EQ(socket.Recv(buffer, 4), -1);
                        },
                        {"ERROR BadSituation() - error: 9",
                         "ERROR InternalRecv()->recv() failed!, err:-1\nRequested size: 4 Byte(s)\n"
                         "Total size: 0"}},
                    LogCase{"AcceptWithNothingWaiting",
                            [](Socket& socket) {
                                Socket target;
                                ASSERT_TRUE(socket.Create(false));
                                ASSERT_TRUE(socket.Bind(0, 1));
                                ASSERT_TRUE(socket.Listen());
                                EXPECT_FALSE(socket.Accept(&target));
                            },
                            {"ERROR Socket accept failed with last error '11"}},
                    LogCase{"BindRefused",
                            [](Socket& socket) { EXPECT_FALSE(socket.Bind(1, 1)); },
                            {"ERROR BadSituation() - error: 9"}},
                    // Before the connection is established every send waits in the queue.
                    LogCase{"SendQueueLimitPassed",
                            [](Socket& socket) {
                                ASSERT_TRUE(socket.Create(false));
                                socket.SetSendQueueLimit(1000);
                                const Bytes bytes(900);
                                EXPECT_TRUE(socket.Send(bytes.data(), 40));
                                EXPECT_FALSE(socket.Send(bytes.data(), 900));
                                EXPECT_FALSE(socket.Send(bytes.data(), 1));  // not logged again
                            },
                            {"ERROR Send queue limit reached (40 bytes waiting in 1 buffers, 900 "
                             "more refused, limit 1000): the peer is not reading; ending the "
                             "connection."}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hexar
