#pragma once

// Programs a benchmark starts: their own environment additions, output in a
// file, and their processor time and peak memory when they end.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qorvan::bench {

struct ProcessUsage {
    int exitCode = -1;
    double cpuSeconds = 0;       // user + system
    double peakResidentMiB = 0;  // the largest resident set
};

class BenchProcess {
public:
    // Starts `program` with `arguments`; `environment` is added to this
    // process's own; standard output and error go to `outputFile`.
    BenchProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment,
                 const std::string& outputFile);
    ~BenchProcess();  // ends a program still running
    BenchProcess(const BenchProcess&) = delete;
    BenchProcess& operator=(const BenchProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // Waits at most `timeout`; nothing when the program is still running.
    std::optional<ProcessUsage> Wait(std::chrono::milliseconds timeout);
    void Stop();

private:
    pid_t pid_ = -1;
};

// The whole text of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

}  // namespace qorvan::bench
