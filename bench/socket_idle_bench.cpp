// CPU use of an idle client: two TCP sockets connected to a loopback listener, nothing sent,
// for a given number of seconds (10 by default). Only the socket manager thread is awake
// meanwhile, so the process's CPU time is what idle watching costs. Prints the CPU time and
// the share of one core; exits with 1 when that share reaches 1%.
//
//   socket_idle_bench [seconds]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/socket.h"

namespace {

// Measures the processor time two connected but silent sockets cost. A loopback listener in this
// same process accepts both connections and keeps the peer ends open. The status callback counts
// connections, ticks and other statuses into shared atomic counters, which the main thread reads.
// The idle timing starts only once both sockets have reported Connected. The exit code is 2 when
// setup fails, 1 when the CPU share reaches 1%, and 0 otherwise.
struct Counts {
    std::atomic<int> connected{0};
    std::atomic<int> other{0};
    std::atomic<int> ticks{0};
};

// Receives the shared Counts as its context. Every status other than Connected and Tick lands in
// other, so unexpected statuses show up in the printed line.
void OnSocketStatus(hexar::SocketStatus status, void* context) {
    auto* counts = static_cast<Counts*>(context);
    if (status == hexar::SocketStatus::Connected) {
        ++counts->connected;
    } else if (status == hexar::SocketStatus::Tick) {
        ++counts->ticks;
    } else {
        ++counts->other;
    }
}

// Adds user and system time for the whole process, so work done on any thread counts, not just the
// sleeping main thread.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    const double idleSeconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    hexar::SocketCommon::PrepareProcessForSockets();

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero so the system picks a free one. getsockname below reads it back to
    // build the connect target.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 4) != 0) {
        std::perror("listener");
        return 2;
    }
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string target = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    Counts counts;
    {
        hexar::Socket first, second;
        int peers[2] = {-1, -1};
        hexar::Socket* sockets[2] = {&first, &second};
        for (int i = 0; i < 2; ++i) {
            sockets[i]->SetCallback(&OnSocketStatus, &counts);
            if (!sockets[i]->Create(false) || !sockets[i]->SetNoDelay() ||
                !sockets[i]->Connect(target)) {
                std::fprintf(stderr, "connect failed\n");
                return 2;
            }
            // The accepted peers are never written to, so nothing arrives during the idle period.
            // The listen backlog of 4 covers both pending connections.
            peers[i] = accept(listener, nullptr, nullptr);
        }
        // Connected is delivered through the callback rather than by Connect, so poll every 10 ms
        // for up to five seconds.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (counts.connected < 2 && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (counts.connected != 2) {
            std::fprintf(stderr, "not connected\n");
            return 2;
        }

        const double cpuBefore = CpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
        const double cpu = CpuSeconds() - cpuBefore;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        // Dividing by the measured wall time accounts for sleep overshoot. For example, 0.05 s of
        // CPU over 10 s gives 0.5%, which passes.
        const double share = 100.0 * cpu / wall;

        std::printf(
            "idle %.1f s with 2 connected sockets: CPU %.4f s = %.3f%% of one core "
            "(ticks %d, other statuses %d)\n",
            wall, cpu, share, counts.ticks.load(), counts.other.load());
        close(peers[0]);
        close(peers[1]);
        close(listener);
        return share < 1.0 ? 0 : 1;
    }
}
