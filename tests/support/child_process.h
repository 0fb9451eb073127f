#pragma once

// Programs started by tests: their own environment and folder, standard
// output and error kept in files, ended within a time limit.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hexar::testing_support {

class ChildProcess {
public:
    struct Options {
        std::filesystem::path program;
        std::vector<std::string> arguments;
        std::filesystem::path directory;                                // where it runs
        std::map<std::string, std::optional<std::string>> environment;  // nullopt: unset
        std::filesystem::path outputFile;                               // standard output
        std::filesystem::path errorFile;                                // standard error
    };

    explicit ChildProcess(Options options);
    ~ChildProcess();  // ends a program still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Running();
    // The exit code (128 + signal for a program a signal ended), or nothing
    // when it did not end in time.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL after `grace`.
    int Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

    std::string Output() const;
    std::string Errors() const;

private:
    Options options_;
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

std::string ReadTextFile(const std::filesystem::path& path);

// A TCP port on the loopback interface that was free a moment ago.
uint16_t FreeLoopbackPort();
// The first of `count` consecutive ports free for TCP and UDP a moment ago,
// or 0 when none was found.
uint16_t FreeLoopbackPortRange(int count);

}  // namespace hexar::testing_support
