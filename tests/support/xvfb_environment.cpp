#include "xvfb_environment.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace hexar::testing_support {
namespace {

std::string display;
std::string reason;

bool ProgramInstalled(const char* name) {
    const char* path = std::getenv("PATH");
    std::string paths = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= paths.size()) {
        const size_t end = paths.find(':', start);
        const std::string dir = paths.substr(start, end == std::string::npos ? end : end - start);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

// Starts Xvfb on a display it picks itself (-displayfd) and ends it after the
// last test.
class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* given = std::getenv("QORVAN_TEST_DISPLAY"); given != nullptr && *given) {
            display = given;
            setenv("DISPLAY", given, 1);
            return;
        }
        if (!ProgramInstalled("Xvfb")) {
            reason =
                "Xvfb is not installed (apt-get install xvfb), and QORVAN_TEST_DISPLAY is unset";
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            reason = "pipe() failed";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2048x1536x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        if (pid_ < 0 || number.empty()) {
            reason = "Xvfb did not start";
            return;
        }
        display = ":" + number;
        setenv("DISPLAY", display.c_str(), 1);
    }

    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace

const std::string& TestDisplay() {
    return display;
}

const std::string& TestDisplayReason() {
    return reason;
}

}  // namespace hexar::testing_support

// SDL's video subsystem opens a D-Bus connection whose buffers libdbus keeps
// until the process ends (SDL 2.26 never calls dbus_shutdown); not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
