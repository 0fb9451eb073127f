#pragma once

// qorvan-host started as a program for one end-to-end test.

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

namespace hexar::testing_support {

class ReferenceHost {
public:
    // Starts the host on the four ports from `portBase` with `options`, its
    // state and logs in `folder`, and waits up to 10 s for its lobby to
    // answer. Then writes the client's settings file (SettingsFile()), which
    // trusts the host's test authority, with `settings` (members of "Cloud")
    // beside that.
    ReferenceHost(const std::filesystem::path& folder, uint16_t portBase,
                  std::vector<std::string> options, const std::string& settings = "");

    // Whether the host still ran after the wait (a slow machine may take
    // longer to answer); Log() says why not.
    bool Started() const { return started_; }
    std::string Log() const;
    std::filesystem::path SettingsFile() const { return folder_ / "props.json"; }
    ChildProcess& Process() { return process_; }

private:
    std::filesystem::path folder_;
    ChildProcess process_;
    bool started_ = false;
};

}  // namespace hexar::testing_support
