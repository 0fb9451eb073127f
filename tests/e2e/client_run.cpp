/*
 * Helpers for the end-to-end tests. They give each test an empty folder of its own, build the
 * client's environment for a terminal run, and run the client to its end. If it does not end
 * within the limit, it is stopped and reported with exit code -1.
 */
#include "client_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "child_process.h"

namespace hexar::testing_support {

namespace fs = std::filesystem;

fs::path FreshTestFolder(const std::string& prefix) {
    // The process id and the running test's name keep concurrent test processes and separate tests
    // out of each other's folders. current_test_info() is only non-null inside a running test.
    const fs::path folder =
        fs::temp_directory_path() / ("qorvan-" + prefix + "-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::map<std::string, std::optional<std::string>> TerminalClientEnvironment(
    const fs::path& home, const fs::path& stateHome, const fs::path& configHome,
    const std::optional<fs::path>& settings) {
    // std::nullopt marks a variable with no value: both display variables, and HEXAR_CONFIG when
    // no settings file is given.
    return {
        {"HOME", home.string()},
        {"XDG_STATE_HOME", stateHome.string()},
        {"XDG_CONFIG_HOME", configHome.string()},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"HEXAR_CONFIG", settings ? std::optional<std::string>(settings->string()) : std::nullopt},
    };
}

ClientRun RunClientToTheEnd(std::vector<std::string> arguments, const fs::path& directory,
                            const std::map<std::string, std::optional<std::string>>& environment,
                            const fs::path& outputFolder, std::chrono::seconds limit) {
    ChildProcess client(ChildProcess::Options{QORVAN_CLIENT_PATH, std::move(arguments), directory,
                                              environment, outputFolder / "client.out",
                                              outputFolder / "client.err"});
    ClientRun run;
    // Wait gives no value on a time-out, and value_or turns that into -1.
    run.exitCode = client.Wait(limit).value_or(-1);
    if (run.exitCode == -1) {
        client.Stop();
    }
    // Output and errors are read only after the client has ended or been stopped.
    run.out = client.Output();
    run.err = client.Errors();
    return run;
}

}  // namespace hexar::testing_support
