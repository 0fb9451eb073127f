/*
 * Starts a downloaded installer as a child process without waiting for it, and records its process
 * id. If the user cannot write to the running executable's folder, pkexec goes in front of the
 * installer. Start makes the file executable by its owner and asks NeedsElevation, which resolves
 * /proc/self/exe to a folder and tests write access. It then builds the argument vector and spawns
 * it. EndProcess then ends the client with code 0.
 */
#include "shell/installer_launch.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/logging.h"
#include "foundation/process_exit.h"

extern char** environ;

namespace hexar {
namespace {

const log::Logger gLogger("Cumora.ClientApp");

constexpr const char* kElevationProgram = "pkexec";

}  // namespace

// access with W_OK checks the real user's rights. A folder under /usr owned by root gives true,
// and one in the user's home gives false.
bool InstallerNeedsElevation(const std::string& programDirectory) {
    // An unknown folder cannot be checked; asking for rights is the safe side.
    return programDirectory.empty() || ::access(programDirectory.c_str(), W_OK) != 0;
}

std::string RunningProgramDirectory() {
    std::string buffer(256, '\0');
    for (;;) {
        // readlink adds no terminating null, so only the returned length marks where the path
        // ends.
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return {};
        }
        // A length equal to the buffer size may be a cut path, so only a shorter one is accepted.
        // A 300-character path fills 256 bytes, then fits after one doubling to 512.
        if (size_t(length) < buffer.size()) {
            buffer.resize(size_t(length));
            break;
        }
        // readlink cuts silently; a result that fills the buffer may be cut.
        buffer.resize(buffer.size() * 2);
    }
    const size_t slash = buffer.rfind('/');
    // Keeps everything before the last slash. An executable directly under the root, such as
    // /client, gives "/" rather than an empty string, which would read as unknown.
    return slash == std::string::npos ? std::string() : buffer.substr(0, slash == 0 ? 1 : slash);
}

std::vector<std::string> InstallerCommandLine(const std::string& path, bool elevated) {
    if (elevated) {
        return {kElevationProgram, path};
    }
    return {path};
}

bool SystemInstallerLauncher::NeedsElevation() const {
    return InstallerNeedsElevation(RunningProgramDirectory());
}

bool SystemInstallerLauncher::Start(const std::string& path, int32_t* errorDetail) {
    *errorDetail = 0;
    if (::chmod(path.c_str(), 0700) != 0) {
        *errorDetail = errno;
        LOG_ERROR(gLogger, "Cannot make the installer '%s' executable: %s.", path.c_str(),
                  std::strerror(errno));
        return false;
    }
    const bool elevated = NeedsElevation();
    const std::vector<std::string> commandLine = InstallerCommandLine(path, elevated);
    std::vector<char*> argv;
    for (const std::string& argument : commandLine) {
        // The pointers stay valid because commandLine lives and stays unchanged until after the
        // spawn call.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The installer gets no open files or sockets of the client.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t processId = -1;
    // pkexec is looked up in PATH; the installer is started by its absolute path.
    const int result =
        elevated ? ::posix_spawnp(&processId, argv[0], &actions, nullptr, argv.data(), environ)
                 : ::posix_spawn(&processId, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        *errorDetail = result;
        LOG_ERROR(gLogger, "Cannot start the installer '%s'%s: %s.", path.c_str(),
                  elevated ? " with pkexec" : "", std::strerror(result));
        return false;
    }
    lastProcessId_ = processId;
    LOG_INFO(gLogger, "Started the installer '%s'%s (process %d).", path.c_str(),
             elevated ? " with pkexec" : "", int(processId));
    return true;
}

void SystemInstallerLauncher::EndProcess() {
    ExitAtOnce(0);
}

}  // namespace hexar
