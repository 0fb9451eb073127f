#pragma once

#include <string>
#include <vector>

namespace hexar {

// The launch arguments kept for the next start, and the marker that an update
// was started. A self-update saves the arguments before the installer runs;
// the new client finds them when it starts without any (the installer starts
// it that way). Both files live in the per-user configuration folder:
//
//   QorvanClient.json    {"Arguments": ["qorvan://...", "-w", ...]}
//   QorvanClient.update  empty; its existence tells the installer that the
//                        client started the update
//
// The saved launch link may carry a lobby token, so the folder is made 0700
// and the argument file 0600.
class LaunchArgumentStore {
public:
    // The store of LaunchArgumentDirectory(), created (and loaded) on first use.
    static LaunchArgumentStore& Instance();

    // The files in `directory`, which need not exist yet; loads the argument
    // file. A missing, unreadable or malformed file gives no arguments, and
    // array elements that are not strings are skipped.
    explicit LaunchArgumentStore(std::string directory);

    const std::string& JsonPath() const { return jsonPath_; }
    const std::string& MarkerPath() const { return markerPath_; }
    const std::vector<std::string>& Arguments() const { return arguments_; }

    void SetArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }

    // Writes {"Arguments": [...]} ({} when there are none), creating the
    // folder when missing. The new text goes to a temporary file in the same
    // folder that is then renamed over the old one, so a crash leaves either
    // the old file or the new one, never part of one. False (and logged) on
    // failure, leaving the old file as it was.
    bool Save();

    // Creates the marker file, or empties it when it exists.
    bool CreateUpdateMarker();

private:
    std::string directory_;
    std::string jsonPath_;
    std::string markerPath_;
    std::vector<std::string> arguments_;
};

// $XDG_CONFIG_HOME/qorvan-client, with XDG_CONFIG_HOME defaulting to
// $HOME/.config; empty when neither variable gives an absolute path.
std::string LaunchArgumentDirectory();

// The arguments of this start: the command line's when there are any,
// otherwise the saved ones. The saved ones are then cleared and the file
// rewritten either way, so they serve one start only.
std::vector<std::string> TakeLaunchArguments(const std::vector<std::string>& commandLine,
                                             LaunchArgumentStore& store);

}  // namespace hexar
