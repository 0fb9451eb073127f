/*
 * Runs a program for a test in a forked child with its own environment and working folder and its
 * standard streams sent to files, then follows its end by polling waitpid. The exit code is cached
 * in exitCode_ once the child is reaped, and Running, Wait, Stop and the destructor all check it
 * first, so a child is reaped at most once. Free loopback ports for TCP and UDP are found by
 * binding probe sockets.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace hexar::testing_support {

std::string ReadTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The parent returns at once with the child's pid, or a negative pid when fork failed, which
// Running, Wait and Stop treat as no child. Only the child runs the rest.
ChildProcess::ChildProcess(Options options) : options_(std::move(options)) {
    pid_ = fork();
    if (pid_ != 0) {
        return;
    }
    // An entry with no value removes the inherited variable rather than setting it empty.
    for (const auto& [name, value] : options_.environment) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    // Standard input comes from /dev/null so the child never reads the test's terminal.
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(options_.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errors = open(options_.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Any setup failure exits with 127, which the parent then sees as the exit code; an empty
    // directory leaves the child in the test's working folder.
    if (input < 0 || output < 0 || errors < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
        dup2(errors, 2) < 0 ||
        (!options_.directory.empty() && chdir(options_.directory.c_str()) != 0)) {
        _exit(127);
    }
    // argv[0] is the program path itself; the strings belong to the child's copy of options_ and
    // stay valid until execv replaces the process.
    std::vector<char*> argv{const_cast<char*>(options_.program.c_str())};
    for (const std::string& argument : options_.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(options_.program.c_str(), argv.data());
    // Reached only when execv failed.
    _exit(127);
}

ChildProcess::~ChildProcess() {
    if (Running()) {
        Stop();
    }
}

bool ChildProcess::Running() {
    if (exitCode_ || pid_ <= 0) {
        return false;
    }
    // A zero timeout makes Wait check once without sleeping.
    return !Wait(std::chrono::milliseconds(0));
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exitCode_ && pid_ > 0) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A signal-ended child reports 128 plus the signal number, so SIGKILL (9) gives 137.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        // Polls every 5 ms until the child is reaped or the deadline passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exitCode_;
}

int ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (pid_ > 0 && !exitCode_) {
        kill(pid_, SIGTERM);
        // When the child ignores SIGTERM for the whole grace period it is killed outright, and up
        // to 5 s more is allowed for it to be reaped.
        if (!Wait(grace)) {
            kill(pid_, SIGKILL);
            Wait(std::chrono::milliseconds(5000));
        }
    }
    // -1 when there was no child or it was never reaped.
    return exitCode_.value_or(-1);
}

std::string ChildProcess::Output() const {
    return ReadTextFile(options_.outputFile);
}
std::string ChildProcess::Errors() const {
    return ReadTextFile(options_.errorFile);
}

// Binding to port 0 lets the kernel pick a free port; closing the probe releases it, so another
// process may take it before the test uses it.
uint16_t FreeLoopbackPort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

uint16_t FreeLoopbackPortRange(int count) {
    const auto bindable = [](int type, uint16_t port) {
        const int probe = socket(AF_INET, type, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        close(probe);
        return free;
    };
    // Spread over the range so tests running side by side rarely collide.
    uint32_t seed = uint32_t(getpid()) * 2654435761u ^ uint32_t(time(nullptr));
    for (int attempt = 0; attempt < 200; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        // Each attempt advances the seed and picks a base in 20000 to 49999 from its higher bits.
        const uint16_t base = uint16_t(20000 + (seed >> 8) % 30000);
        bool allFree = true;
        for (int i = 0; i < count && allFree; ++i) {
            // A port counts as free only if both a TCP and a UDP socket can bind it; the inner
            // loop stops at the first busy port.
            allFree = bindable(SOCK_STREAM, uint16_t(base + i)) &&
                      bindable(SOCK_DGRAM, uint16_t(base + i));
        }
        if (allFree) {
            return base;
        }
    }
    // 0 after 200 attempts without a fully free range.
    return 0;
}

}  // namespace hexar::testing_support
