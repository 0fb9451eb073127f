/*
 * Registers a gtest global environment that settles the tests' X display before any test runs and
 * exports it as DISPLAY. It uses QORVAN_TEST_DISPLAY when that is set and non-empty, otherwise a
 * private 2048 x 1536 Xvfb when the program is on PATH. The chosen name, or the reason there is
 * none, is kept in file-level strings returned by TestDisplay and TestDisplayReason, and the Xvfb
 * lives until TearDown after the last test.
 */
#include "xvfb_environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "virtual_x_display.h"

namespace hexar::testing_support {
namespace {

std::string display;
std::string reason;

// Checks each colon-separated PATH entry for an executable file of that name, skipping empty
// entries; when PATH is unset it falls back to /usr/bin:/bin.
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
        xvfb_ = std::make_unique<VirtualXDisplay>(2048, 1536);
        if (xvfb_->Name().empty()) {
            reason = "Xvfb did not start";
            return;
        }
        display = xvfb_->Name();
        setenv("DISPLAY", display.c_str(), 1);
    }

    void TearDown() override { xvfb_.reset(); }

private:
    std::unique_ptr<VirtualXDisplay> xvfb_;
};

// Registration runs during static initialisation, and gtest takes ownership of the environment it
// is given.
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
