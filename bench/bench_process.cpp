/*
 * Starts a benchmark's helper programs as child processes and collects how they ended. The
 * constructor forks: the child adds the environment entries, sends its output to the file and
 * execs the program, while the parent keeps the child's pid in `pid_`. Wait polls the child
 * without blocking and turns its status and resource usage into a ProcessUsage. Stop and the
 * destructor end a child that is still running. `pid_` becomes -1 once the child is reaped, so
 * later calls do nothing.
 */
#include "bench_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace qorvan::bench {

BenchProcess::BenchProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           const std::string& outputFile) {
    pid_ = fork();
    // A failed fork leaves `pid_` at -1 in the parent, so Started is false and Wait and Stop do
    // nothing.
    if (pid_ != 0) {
        return;
    }
    for (const auto& [name, value] : environment) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    // If the file cannot be opened, the child keeps writing to the parent's standard output and
    // error.
    const int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (output >= 0) {
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        close(output);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    // Reached only when execvp fails. _exit skips the parent's exit handlers and flushes in the
    // child, and 127 is the status SoundServer::Diagnose reads as "could not be run".
    _exit(127);
}

BenchProcess::~BenchProcess() {
    Stop();
}

std::optional<ProcessUsage> BenchProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        rusage usage{};
        const pid_t ended = wait4(pid_, &status, WNOHANG, &usage);
        if (ended == pid_) {
            // Clearing the pid first means Stop and the destructor never signal a pid that has
            // already been reaped.
            pid_ = -1;
            ProcessUsage result;
            // A child killed by a signal is reported as 128 plus the signal number, so SIGKILL (9)
            // gives 137.
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            result.cpuSeconds = double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec * 1e-6 +
                                double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec * 1e-6;
            result.peakResidentMiB = double(usage.ru_maxrss) / 1024.0;  // KiB on Linux
            return result;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void BenchProcess::Stop() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    // A successful Wait reaps the child and clears `pid_`. Only a child that ignores SIGTERM for 3
    // s is killed and then reaped with a blocking waitpid.
    if (!Wait(std::chrono::milliseconds(3000))) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace qorvan::bench
