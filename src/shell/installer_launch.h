#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hexar {

// Starts a downloaded installer and ends the client after it. Tests put
// their own in place so nothing ends the test process.
class IInstallerLauncher {
public:
    virtual ~IInstallerLauncher() = default;

    // Starts the installer at `path` without waiting for it. On failure
    // `*errorDetail` receives the errno value.
    virtual bool Start(const std::string& path, int32_t* errorDetail) = 0;

    // Ends the client with exit code 0 once the installer runs. A replacement
    // may return; the caller then ends start-up itself.
    virtual void EndProcess() = 0;
};

// The installer runs with root rights when this program could not replace
// itself otherwise: when the user cannot write to the folder the running
// executable lives in (a system-wide installation). A per-user installation
// updates without a password prompt.
bool InstallerNeedsElevation(const std::string& programDirectory);

// The folder of the running executable, from /proc/self/exe; empty when unknown.
std::string RunningProgramDirectory();

// The argument vector that starts the installer: pkexec in front when
// elevated, which asks for the administrator's password the desktop's way.
// No shell is involved, so nothing in the path is interpreted.
std::vector<std::string> InstallerCommandLine(const std::string& path, bool elevated);

// Makes the installer executable by its owner only (0700) and spawns it
// directly. Descriptors other than the standard three stay with the client.
class SystemInstallerLauncher : public IInstallerLauncher {
public:
    bool Start(const std::string& path, int32_t* errorDetail) override;
    // Flushes the logs and exits with code 0.
    void EndProcess() override;

    // The process started last, or -1.
    pid_t LastProcessId() const { return lastProcessId_; }

protected:
    // Whether to put pkexec in front; by default InstallerNeedsElevation of
    // the running program's folder.
    virtual bool NeedsElevation() const;

private:
    pid_t lastProcessId_ = -1;
};

}  // namespace hexar
