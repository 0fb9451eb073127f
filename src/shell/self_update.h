#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "foundation/version.h"
#include "shell/update_download.h"

// The self-update check run at start-up: the update manifest names the latest
// version, the installer's HTTPS URL and its SHA-256. When the running program
// is older, the launch arguments are saved for the new client, the installer
// is downloaded into a fresh private temporary folder, checked against the
// hash and started, and the client ends. Any failure shows one box with the
// stage's code and the client goes on starting.

namespace hexar {

class IUpdateUi;
class IInstallerLauncher;
class LaunchArgumentStore;

// The manifest's URL; empty (the default) turns the check off.
constexpr const char* kUpdateManifestUrlProperty = "Cloud.Update.ManifestUrl";
// A PEM file of a certificate authority trusted besides the system's.
constexpr const char* kUpdateCaFileProperty = "Cloud.Update.CaFile";

struct UpdateSettings {
    std::string manifestUrl;
    std::string extraCaFile;
    // The version compared with the manifest's and recorded as ClientVersion.
    ProductVersion runningVersion = RunningProductVersion();

    // From the properties store.
    static UpdateSettings FromProperties();
};

// The failed stage, shown in the box as the first number. errorDetail is the
// errno value, the CURLcode of a failed transfer or the HTTP status of a
// refused request, else 0.
enum class UpdateError : int32_t {
    Version = 0,            // "LatestVersion" missing or not a version
    ManifestTransfer = 1,   // the manifest transfer failed (CURLcode)
    InstallerTransfer = 2,  // the installer transfer failed (CURLcode)
    // The manifest URL is not HTTPS (detail 0, nothing was requested) or the
    // server refused it (HTTP status).
    ManifestUrl = 3,
    ManifestEmpty = 4,  // the manifest had no bytes
    // The installer URL is not HTTPS (detail 0, nothing was requested) or the
    // server refused it (HTTP status).
    InstallerUrl = 5,
    // An update is due but the manifest has no well-formed "Sha256" (64 hex
    // digits); nothing is downloaded.
    InstallerHash = 6,
    // The installer file could not be created or written (errno), or its
    // SHA-256 differs from the manifest's (detail 0); the file is deleted.
    InstallerFile = 7,
    TempFolder = 8,       // the temporary folder could not be created
    InstallerStart = 10,  // the installer could not be started
};

// The state of one check.
struct UpdateManifest {
    ProductVersion latestVersion;
    bool versionValid = true;
    std::string downloadPath;  // the installer's URL
    std::string sha256;        // the installer's SHA-256 as the manifest gives it
    int32_t errorCode = 0;
    int32_t errorDetail = 0;
};

// The manifest is what the first 4095 bytes of the answer hold; anything
// longer is cut (and then usually fails to parse, so nothing happens).
constexpr size_t kManifestReadLimit = 4095;
// The installer's name inside its temporary folder.
constexpr const char* kInstallerFileName = "QorvanClientSetup";

// Runs the check. Returns true only when an installer was started and
// `launcher.EndProcess()` returned (a replacement in tests): start-up must
// then end. Otherwise false, and start-up goes on with the running version.
// Without a manifest URL nothing is shown or requested. Records the running
// version in ClientVersion() either way.
bool PerformUpdate(std::vector<std::string>& arguments, IUpdateUi& ui, IInstallerLauncher& launcher,
                   const UpdateSettings& settings, LaunchArgumentStore& store);
// The same with the settings of the properties store, the per-user argument
// store and the real installer start, which ends the process.
bool PerformUpdate(std::vector<std::string>& arguments, IUpdateUi& ui);

// Reads the manifest at settings.manifestUrl into `manifest`. A manifest that
// is not JSON leaves everything at its initial value: no error, no update.
void FetchUpdateManifest(const UpdateSettings& settings, UpdateManifest& manifest);

// Takes "LatestVersion", "DownloadPath" and "Sha256" from a parsed manifest.
void ReadUpdateManifest(const json::Value& root, UpdateManifest& manifest);

// The parsed manifest, or null with manifest.errorCode telling why (still 0
// when the text was not JSON).
std::unique_ptr<json::Value> DownloadManifest(const std::string& url,
                                              const UpdateTransferSettings& transfer,
                                              UpdateManifest& manifest);

// Downloads the installer into a new folder from MakeTempFileName(); returns
// its path, or "" with manifest.errorCode set. A file whose SHA-256 is not
// `expectedSha256` (hex, any case) is deleted.
std::string DownloadInstaller(const std::string& url, const std::string& expectedSha256,
                              const UpdateTransferSettings& transfer, UpdateManifest& manifest);

// Downloads and starts the installer; false with manifest.errorCode set.
bool RunInstaller(UpdateManifest& manifest, const UpdateSettings& settings,
                  IInstallerLauncher& launcher);

// A path that did not exist a moment ago: "<dir>/<tick>.tmp" with the tick
// in lowercase hex, counted up past names that exist. <dir> is $TMPDIR when
// it is an absolute path, else /tmp; the tick is the monotonic clock in
// milliseconds, cut to 32 bits.
std::string MakeTempFileName();
std::string MakeTempFileName(const std::string& directory, uint32_t tick);

// Whether `text` is 64 hex digits.
bool IsSha256Text(const std::string& text);

// "Error updating the client (code=<code>,<detail>)." in a box captioned
// "Qorvan Client Update Error".
void ShowUpdateError(IUpdateUi& ui, int32_t errorCode, int32_t errorDetail);

}  // namespace hexar
