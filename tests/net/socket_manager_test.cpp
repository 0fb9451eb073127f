// What the socket manager delivers, and when: statuses for real loopback connections, the
// heartbeat, removal of sockets, and the manager's own lifetime.

#include "net/socket_manager.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "net/socket.h"
#include "socket_test_peer.h"

namespace hexar {
namespace {

using namespace socket_test;
using Clock = std::chrono::steady_clock;

// The lock is held across connect, accept, write and the readability check, so on release the
// manager finds writability and data together and must still report Connected before Receive.
TEST(SocketManagerDelivery, ConnectedOnceThenReceiveInOnePass) {
    PeerListener listener;
    StatusLog log;
    Socket socket;
    log.Attach(socket);
    ASSERT_TRUE(socket.Create(false));
    PeerConnection peer;
    {
        // Writability and data are both there before the manager may look.
        SocketLock lock(socket);
        ASSERT_TRUE(socket.Connect(listener.Address()));
        peer = listener.Accept();
        ASSERT_TRUE(peer.Write("hi"));
        // Confirms the bytes are readable on the handle before the lock goes, so the test does not
        // race the network.
        ASSERT_TRUE(HandleShows(socket.GetHandle(), POLLIN));
    }
    ASSERT_TRUE(log.WaitFor(SocketStatus::Receive));
    const auto events = log.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], SocketStatus::Connected);
    EXPECT_EQ(events[1], SocketStatus::Receive);
    EXPECT_EQ(socket.GetState(), Socket::kStateConnected);

    char buffer[8] = {};
    // Recv returns the count of bytes read: 2 for "hi", 5 for "again".
    EXPECT_EQ(socket.Recv(buffer, sizeof(buffer)), 2);
    ASSERT_TRUE(peer.Write("again"));
    // The second argument waits for the second Receive; Connected must not repeat.
    ASSERT_TRUE(log.WaitFor(SocketStatus::Receive, 2));
    EXPECT_EQ(log.Count(SocketStatus::Connected), 1);
    EXPECT_EQ(socket.Recv(buffer, sizeof(buffer)), 5);

    // An idle connected socket is watched for readability and the peer's close only.
    EXPECT_EQ(WatchedEvents(socket.GetHandle()), long(EPOLLIN | EPOLLRDHUP));
}

// reset picks an abortive peer close instead of an orderly one; lastError is what the socket must
// report after Closed: 0 for orderly, ECONNRESET for a reset.
struct CloseCase {
    const char* name;
    bool reset;
    int lastError;
};

class SocketManagerPeerClose : public testing::TestWithParam<CloseCase> {};

TEST_P(SocketManagerPeerClose, ReportsTheLastDataBeforeAnOrderlyCloseAndAResetAtOnce) {
    const CloseCase& c = GetParam();
    PeerListener listener;
    ConnectedPair pair(listener);
    ASSERT_TRUE(pair.ok);
    // Drops the Connected of the setup so the later comparisons see only this case's statuses.
    pair.log.Clear();
    {
        // Data and the close arrive together.
        SocketLock lock(pair.socket);
        ASSERT_TRUE(pair.peer.Write("bye"));
        if (c.reset) {
            pair.peer.Reset();
        } else {
            pair.peer.Close();
        }
        // Waits until the close is visible on the handle, so data and close are both pending when
        // the lock is released.
        ASSERT_TRUE(HandleShows(pair.socket.GetHandle(), POLLRDHUP | POLLHUP | POLLERR));
    }
    if (!c.reset) {
        // The peer's last bytes first; the close waits until they have been read.
        ASSERT_TRUE(pair.log.WaitFor(SocketStatus::Receive));
        // The pause gives the manager time to report anything extra; the exact comparison then
        // proves nothing else came.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(pair.log.Events(), std::vector<SocketStatus>{SocketStatus::Receive});
        // Cleared before the read: the close may be reported as soon as the
        // bytes are taken.
        pair.log.Clear();
        char buffer[8] = {};
        EXPECT_EQ(pair.socket.Recv(buffer, sizeof(buffer)), 3);
    }
    ASSERT_TRUE(pair.log.WaitFor(SocketStatus::Closed));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pair.log.Events(), std::vector<SocketStatus>{SocketStatus::Closed});
    EXPECT_EQ(pair.socket.GetLastError(), c.lastError);
    // Not watched any more, so a half-closed socket cannot keep the manager busy.
    EXPECT_EQ(WatchedEvents(pair.socket.GetHandle()), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketManagerPeerClose,
                         testing::Values(CloseCase{"Orderly", false, 0},
                                         CloseCase{"Reset", true, ECONNRESET}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketManagerDelivery, RefusedConnectionIsReportedClosed) {
    // A loopback port with nothing listening; a non-blocking connect normally returns pending, and
    // the refusal then has to come through the manager.
    const uint16_t port = ClosedLoopbackPort();
    StatusLog log;
    Socket socket;
    log.Attach(socket);
    ASSERT_TRUE(socket.Create(false));
    if (!socket.Connect("127.0.0.1:" + std::to_string(port))) {
        GTEST_SKIP() << "the system refused the connection at once";
    }
    ASSERT_TRUE(log.WaitFor(SocketStatus::Closed));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.Events(), std::vector<SocketStatus>{SocketStatus::Closed});
    // The refusal is kept as the socket's last error, and the socket is no longer watched.
    EXPECT_EQ(socket.GetLastError(), ECONNREFUSED);
    EXPECT_EQ(WatchedEvents(socket.GetHandle()), -1);
}

TEST(SocketManagerDelivery, PreReceiveFromTwoPartsIsReportedOnce) {
    PeerListener listener;
    ConnectedPair pair(listener);
    ASSERT_TRUE(pair.ok);
    // Asks for 4 bytes before a Receive is reported; only 2 arrive first.
    ASSERT_TRUE(pair.socket.PreRecv(4));
    {
        SocketLock lock(pair.socket);
        ASSERT_TRUE(pair.peer.Write("ab"));
        ASSERT_TRUE(HandleShows(pair.socket.GetHandle(), POLLIN));
    }
    // The manager takes the two bytes in, but reports nothing yet.
    char buffer[8] = {};
    // A zero timeout polls once; the handle stops showing readable once the manager has taken the
    // bytes into its own buffer.
    ASSERT_TRUE(WaitUntil([&] { return !HandleShows(pair.socket.GetHandle(), POLLIN, 0ms); }));
    // With 2 of the 4 requested bytes buffered, a read of 4 gives -1.
    EXPECT_EQ(pair.socket.Recv(buffer, 4), -1);
    EXPECT_EQ(pair.log.Count(SocketStatus::Receive), 0);

    ASSERT_TRUE(pair.peer.Write("cd"));
    ASSERT_TRUE(pair.log.WaitFor(SocketStatus::Receive));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pair.log.Count(SocketStatus::Receive), 1);
    // The two parts come out joined, in order.
    ASSERT_EQ(pair.socket.Recv(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST(SocketManagerDelivery, UnreadDataIsReportedAgainOnlyAfterARead) {
    PeerListener listener;
    ConnectedPair pair(listener);
    ASSERT_TRUE(pair.ok);
    ASSERT_TRUE(pair.peer.Write(std::string(100, 'x')));
    ASSERT_TRUE(pair.log.WaitFor(SocketStatus::Receive));
    std::this_thread::sleep_for(300ms);
    // Without PreRecv, a callback that reads nothing gets a single Receive, and readability stops
    // being watched.
    EXPECT_EQ(pair.log.Count(SocketStatus::Receive), 1) << "the callback read nothing";
    EXPECT_FALSE(WatchedEvents(pair.socket.GetHandle()) & EPOLLIN);

    char buffer[100] = {};
    // A partial read re-arms the socket; the remaining 90 bytes bring a second Receive.
    ASSERT_EQ(pair.socket.Recv(buffer, 10), 10);
    ASSERT_TRUE(pair.log.WaitFor(SocketStatus::Receive, 2)) << "90 bytes are still there";
    EXPECT_EQ(pair.socket.Recv(buffer, sizeof(buffer)), 90);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pair.log.Count(SocketStatus::Receive), 2);
    // Once everything is read, readability is watched again.
    EXPECT_TRUE(WatchedEvents(pair.socket.GetHandle()) & EPOLLIN);
}

// Length-prefixed messages of many sizes, sent in one burst, read the way the protocol code
// does: PreRecv of the header, then of the payload, each read in the callback.
TEST(SocketManagerDelivery, CallbackReadsFramedMessagesThroughPreReceives) {
    PeerListener listener;
    ConnectedPair pair(listener);
    ASSERT_TRUE(pair.ok);
    constexpr uint32_t kMessages = 200;
    // Lengths are index * 389 mod 6000: index 0 gives 0 bytes, 15 gives 5835, 16 gives 6224 mod
    // 6000 = 224; the letter cycles a to z.
    const auto body = [](uint32_t index) {
        return std::string((index * 389) % 6000, char('a' + index % 26));
    };

    std::vector<std::string> received;
    // State of the callback; the test thread reads received only after taking the socket lock at
    // the end.
    bool inPayload = false;
    uint32_t length = 0;
    std::atomic<bool> closed{false};
    const auto armHeader = [&] { EXPECT_TRUE(pair.socket.PreRecv(4)); };
    pair.log.onStatus = [&](SocketStatus status) {
        if (status != SocketStatus::Receive) {
            return;
        }
        if (!inPayload) {
            // The header is the raw 4-byte length in host order, as written into the burst.
            ASSERT_EQ(pair.socket.Recv(&length, 4), 4);
            // An empty message has no payload to wait for, so the header is armed again at once.
            if (length == 0) {
                received.emplace_back();
                armHeader();
                return;
            }
            inPayload = true;
            EXPECT_TRUE(pair.socket.PreRecv(length));
            return;
        }
        std::string text(length, '\0');
        ASSERT_EQ(pair.socket.Recv(text.data(), length), int32_t(length));
        received.push_back(text);
        inPayload = false;
        if (received.size() == kMessages) {
            // Closing from inside the callback ends the exchange; closed is atomic because the
            // test thread polls it.
            pair.socket.Close();
            closed = true;
            return;
        }
        armHeader();
    };
    {
        // Arming under the lock keeps the manager from delivering before the first header request
        // is in place.
        SocketLock lock(pair.socket);
        armHeader();
    }
    std::string burst;
    for (uint32_t i = 0; i < kMessages; ++i) {
        const std::string text = body(i);
        const uint32_t size = uint32_t(text.size());
        burst.append(reinterpret_cast<const char*>(&size), 4);
        burst += text;
    }
    ASSERT_TRUE(pair.peer.Write(burst));
    ASSERT_TRUE(WaitUntil([&] { return closed.load(); }));

    // Holding the lock keeps a late callback from running while the results are read.
    SocketLock lock(pair.socket);
    ASSERT_EQ(received.size(), kMessages);
    for (uint32_t i = 0; i < kMessages; ++i) {
        EXPECT_EQ(received[i], body(i)) << "message " << i;
    }
    EXPECT_FALSE(pair.socket.IsActive());
}

TEST(SocketManagerDelivery, ListenerReportsConnectionsAndAcceptsThem) {
    StatusLog listenerLog, acceptedLog, clientLog;
    Socket listener, accepted, client;
    listenerLog.Attach(listener);
    acceptedLog.Attach(accepted);
    clientLog.Attach(client);
    // A Receive on a listening socket means a pending connection, accepted here into accepted.
    listenerLog.onStatus = [&](SocketStatus status) {
        if (status == SocketStatus::Receive) {
            EXPECT_TRUE(listener.Accept(&accepted));
        }
    };
    ASSERT_TRUE(listener.Create(false));
    ASSERT_TRUE(listener.Bind(0, 1));
    ASSERT_TRUE(listener.Listen());
    uint16_t port = 0;
    // The listener asked for port 0, so the port actually bound is read back for the client.
    ASSERT_TRUE(listener.GetLocalPort(port));

    ASSERT_TRUE(client.Create(false));
    ASSERT_TRUE(client.Connect("127.0.0.1:" + std::to_string(port)));
    ASSERT_TRUE(acceptedLog.WaitFor(SocketStatus::Connected));
    ASSERT_TRUE(clientLog.WaitFor(SocketStatus::Connected));
    EXPECT_FALSE(listener.Accept(&accepted)) << "the target has a handle";

    ASSERT_TRUE(accepted.Send("hello", 5));
    ASSERT_TRUE(clientLog.WaitFor(SocketStatus::Receive));
    char buffer[8] = {};
    EXPECT_EQ(client.Recv(buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // The listener reports exactly one Receive and never Connected.
    EXPECT_EQ(listenerLog.Events(), std::vector<SocketStatus>{SocketStatus::Receive});
}

TEST(SocketManagerDelivery, UdpSocketIsConnectedAtFirstWritability) {
    StatusLog log;
    Socket socket;
    log.Attach(socket);
    ASSERT_TRUE(socket.Create(true));
    // A UDP socket is reported Connected as soon as it is writable, before any Connect; the later
    // Connect must not report it again.
    ASSERT_TRUE(log.WaitFor(SocketStatus::Connected));

    const int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&address), length), 0);
    // Binding to port 0 lets the system choose; getsockname reads the chosen port back into
    // address.
    getsockname(peer, reinterpret_cast<sockaddr*>(&address), &length);
    ASSERT_TRUE(socket.Connect("127.0.0.1:" + std::to_string(ntohs(address.sin_port))));
    ASSERT_TRUE(socket.Send("ping", 4));

    char datagram[16] = {};
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    ASSERT_TRUE(HandleShows(peer, POLLIN));
    ASSERT_EQ(recvfrom(peer, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&from),
                       &fromLength),
              4);
    EXPECT_EQ(std::string(datagram, 4), "ping");
    // Replies to the address recvfrom gave, which is where the socket under test sent from.
    ASSERT_EQ(sendto(peer, "pong", 4, 0, reinterpret_cast<sockaddr*>(&from), fromLength), 4);
    ASSERT_TRUE(log.WaitFor(SocketStatus::Receive));
    EXPECT_EQ(socket.Recv(datagram, sizeof(datagram)), 4);
    EXPECT_EQ(std::string(datagram, 4), "pong");
    EXPECT_EQ(log.Count(SocketStatus::Connected), 1);
    close(peer);
}

TEST(SocketManagerHeartbeat, IdleSocketsGetOneTickASecondAndNothingElse) {
    StatusLog neverCreated, createdOnly;
    Socket first, second;
    neverCreated.Attach(first);
    createdOnly.Attach(second);
    ASSERT_TRUE(second.Create(false));
    std::this_thread::sleep_for(2500ms);
    // Events() stays empty while Tick counts are at least 2, so Events leaves ticks out; 2.5
    // seconds allows 2 or 3 ticks.
    for (StatusLog* log : {&neverCreated, &createdOnly}) {
        EXPECT_TRUE(log->Events().empty());
        EXPECT_GE(log->Count(SocketStatus::Tick), 2);
        EXPECT_LE(log->Count(SocketStatus::Tick), 3);
    }
    // -1 means the handle is not in the watched set.
    EXPECT_EQ(WatchedEvents(second.GetHandle()), -1) << "an idle socket is not watched";
}

struct DestroyCase {
    const char* name;
    bool connected;
};

class SocketManagerRemoval : public testing::TestWithParam<DestroyCase> {};

TEST_P(SocketManagerRemoval, DestroyingFromAnotherThreadDoesNotWaitOutTheLimit) {
    PeerListener listener;
    auto pair = std::make_unique<ConnectedPair>(listener);
    ASSERT_TRUE(pair->ok);
    Socket keeper;  // keeps the manager alive, so only the removal is measured
    if (!GetParam().connected) {
        pair->socket.Close();
    }
    const auto start = Clock::now();
    // The reset runs on its own thread and is joined at once, so the elapsed time is that of the
    // removal alone.
    std::thread([&] { pair.reset(); }).join();
    EXPECT_LT(Clock::now() - start, 500ms);
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketManagerRemoval,
                         testing::Values(DestroyCase{"Connected", true},
                                         DestroyCase{"Idle", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketManagerRemoval, CallbackMayDestroyAnotherSocket) {
    StatusLog log, victimLog;
    auto victim = std::make_unique<Socket>();
    victimLog.Attach(*victim);
    Socket socket;
    std::atomic<bool> destroyed{false};
    Clock::duration took{};
    log.onStatus = [&](SocketStatus status) {
        // The victim null check makes the reset happen on the first Tick only.
        if (status == SocketStatus::Tick && victim) {
            const auto start = Clock::now();
            victim.reset();
            took = Clock::now() - start;
            destroyed = true;
        }
    };
    // Attached after onStatus is set, so the first Tick already finds the callback; the wait
    // allows 3 s because ticks come once a second.
    log.Attach(socket);
    ASSERT_TRUE(WaitUntil([&] { return destroyed.load(); }, 3s));
    EXPECT_LT(took, 500ms);
}

TEST(SocketManagerLifetime, ThreadLivesFromTheFirstToTheLastSocket) {
    // The count of manager threads must start at 0, which needs every socket of earlier tests to
    // be gone.
    ASSERT_TRUE(WaitUntil([] { return ManagerThreadCount() == 0; }, 1s))
        << "a socket of another test is still alive";
    {
        auto first = std::make_unique<Socket>();
        // The thread names itself once it runs.
        EXPECT_TRUE(WaitUntil([] { return ManagerThreadCount() == 1; }, 1s));
        Socket second;
        first.reset();
        // Destroying one socket while another lives must keep the thread.
        EXPECT_EQ(ManagerThreadCount(), 1);
    }
    // The thread was joined; the system may list it a moment longer.
    EXPECT_TRUE(WaitUntil([] { return ManagerThreadCount() == 0; }, 1s));
    // A socket made after the last one died starts a new thread.
    Socket again;
    EXPECT_TRUE(WaitUntil([] { return ManagerThreadCount() == 1; }, 1s));
}

TEST(SocketManagerLifetime, SocketsComeAndGoFromManyThreads) {
    PeerListener listener;
    std::vector<std::thread> threads;
    std::atomic<int> connected{0};
    // 4 threads of 20 sockets each give the 80 connections the acceptor takes.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                StatusLog log;
                Socket socket;
                log.Attach(socket);
                if (socket.Create(false) && socket.Connect(listener.Address()) &&
                    log.WaitFor(SocketStatus::Connected)) {
                    ++connected;
                }
            }
        });
    }
    // Peers stay open until every client is done: a closed peer would be reported as Closed.
    std::vector<PeerConnection> peers;
    std::thread acceptor([&] {
        for (int i = 0; i < 80; ++i) {
            // peers is touched only by the acceptor thread until it is joined.
            peers.push_back(listener.Accept());
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    acceptor.join();
    // Every one of the 80 clients must have reached Connected.
    EXPECT_EQ(connected.load(), 80);
    // Once all sockets are gone the thread ends.
    EXPECT_TRUE(WaitUntil([] { return ManagerThreadCount() == 0; }, 1s));
}

}  // namespace
}  // namespace hexar
