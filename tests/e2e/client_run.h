#pragma once

// What the end-to-end tests share: a fresh folder per test, and the client
// run as a program in the terminal (no display) until it ends.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hexar::testing_support {

// <temp>/qorvan-<prefix>-<pid>-<test name>, emptied and created.
std::filesystem::path FreshTestFolder(const std::string& prefix);

// The client's environment for a terminal run: `home` and the XDG folders
// given, no display, and the settings file when there is one.
std::map<std::string, std::optional<std::string>> TerminalClientEnvironment(
    const std::filesystem::path& home, const std::filesystem::path& stateHome,
    const std::filesystem::path& configHome, const std::optional<std::filesystem::path>& settings);

struct ClientRun {
    int exitCode = -1;  // -1: it did not end in time and was stopped
    std::string out;
    std::string err;
};

// Runs qorvan-client with `arguments` in `directory` until it ends (at most
// `limit`); its output goes to client.out and client.err in `outputFolder`.
ClientRun RunClientToTheEnd(std::vector<std::string> arguments,
                            const std::filesystem::path& directory,
                            const std::map<std::string, std::optional<std::string>>& environment,
                            const std::filesystem::path& outputFolder, std::chrono::seconds limit);

}  // namespace hexar::testing_support
