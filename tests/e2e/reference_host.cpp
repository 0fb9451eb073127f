#include "reference_host.h"

#include <chrono>
#include <fstream>

#include "loopback_peer.h"

namespace hexar::testing_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The host's log is where it says it is ready; a log left by an earlier host
// in the same folder must not pass for this one's.
ChildProcess::Options HostOptions(const fs::path& folder, uint16_t portBase,
                                  std::vector<std::string> options) {
    fs::remove(folder / "host.err");
    options.insert(options.end(), {"--port-base", std::to_string(portBase), "--state-dir",
                                   (folder / "host").string()});
    return ChildProcess::Options{QORVAN_HOST_PATH,    std::move(options), folder, {},
                                 folder / "host.out", folder / "host.err"};
}

}  // namespace

ReferenceHost::ReferenceHost(const fs::path& folder, uint16_t portBase,
                             std::vector<std::string> options, const std::string& settings)
    : folder_(folder), process_(HostOptions(folder, portBase, std::move(options))) {
    WaitFor([&] { return Log().find("ready on") != std::string::npos || !process_.Running(); },
            10s);
    started_ = process_.Running();
    std::ofstream(SettingsFile()) << R"({"Cloud":{)" << settings << (settings.empty() ? "" : ",")
                                  << R"("Lobby":{"CaFile":")"
                                  << (folder_ / "host" / "ca.pem").string() << R"("}}})";
}

std::string ReferenceHost::Log() const {
    return ReadTextFile(folder_ / "host.err");
}

}  // namespace hexar::testing_support
