/*
 * Checks a configured update manifest at start-up. When the manifest names a newer version, it
 * downloads the installer over HTTPS, verifies its SHA-256 and starts it. PerformUpdate drives the
 * flow: FetchUpdateManifest downloads and parses the manifest into an UpdateManifest, then
 * RunInstaller calls DownloadInstaller and the launcher. Each step reports failure through
 * manifest.errorCode and errorDetail, which each download clears first; the user sees them as a
 * two-number code. The launch arguments are saved and an update marker created before the
 * installer is fetched, and the process is ended through the launcher once the installer has
 * started.
 */
#include "shell/self_update.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "foundation/logging.h"
#include "foundation/printable_text.h"
#include "foundation/properties.h"
#include "foundation/text_format.h"
#include "shell/installer_launch.h"
#include "shell/launch_argument_store.h"
#include "shell/update_ui.h"

namespace hexar {
namespace {

const log::Logger gLogger("Cumora.ClientApp");

constexpr const char* kErrorCaption = "Qorvan Client Update Error";
constexpr const char* kErrorFormat = "Error updating the client (code=%d,%d).";
// The installer server gets 3 s to accept the connection.
constexpr long kInstallerConnectTimeoutMs = 3000;

// Only the CA file comes from the settings. The manifest fetch passes a timeout of 0 and the
// installer download passes 3000 ms.
UpdateTransferSettings TransferSettings(const UpdateSettings& settings, long connectTimeoutMs) {
    UpdateTransferSettings transfer;
    transfer.extraCaFile = settings.extraCaFile;
    transfer.connectTimeoutMs = connectTimeoutMs;
    return transfer;
}

void SetError(UpdateManifest& manifest, UpdateError code, int32_t detail) {
    manifest.errorCode = static_cast<int32_t>(code);
    manifest.errorDetail = detail;
}

// Milliseconds on the steady clock truncated to 32 bits. The value only seeds temporary names, and
// MakeTempFileName steps past any collision.
uint32_t TickCount() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// TMPDIR is used only when it is an absolute path. Trailing slashes are stripped so names join
// with a single '/', but "/" itself is kept. For example, "/var/tmp//" becomes "/var/tmp".
std::string TemporaryDirectory() {
    const char* value = std::getenv("TMPDIR");
    std::string directory = value != nullptr && value[0] == '/' ? value : "/tmp";
    while (directory.size() > 1 && directory.back() == '/') {
        directory.pop_back();
    }
    return directory;
}

bool PathExists(const std::string& path) {
    // lstat counts a dangling symbolic link as an existing name too.
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::string Lowercase(std::string text) {
    for (char& c : text) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Removes what a failed download left: the file, then its (our own) folder.
void RemoveDownload(const std::string& path, const std::string& folder) {
    // An empty path skips the file, for a failure before the file was created. rmdir only removes
    // the folder if it is empty.
    if (!path.empty()) {
        ::unlink(path.c_str());
    }
    ::rmdir(folder.c_str());
}

}  // namespace

UpdateSettings UpdateSettings::FromProperties() {
    UpdateSettings settings;
    settings.manifestUrl = GetPropertyString(kUpdateManifestUrlProperty, "");
    settings.extraCaFile = GetPropertyString(kUpdateCaFileProperty, "");
    return settings;
}

// Exactly 64 characters, each a hex digit by HexDigitValue; any other length is refused at once.
bool IsSha256Text(const std::string& text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (HexDigitValue(c) < 0) {
            return false;
        }
    }
    return true;
}

// Tries tick, tick + 1 and so on, in hex, until no such path exists. For example, tick 0x1a2b
// gives "<dir>/1a2b.tmp", then "<dir>/1a2c.tmp" if that name is taken.
std::string MakeTempFileName(const std::string& directory, uint32_t tick) {
    for (;;) {
        std::string name = FormatString("%s/%x.tmp", directory.c_str(), unsigned(tick));
        if (!PathExists(name)) {
            return name;
        }
        ++tick;
    }
}

std::string MakeTempFileName() {
    return MakeTempFileName(TemporaryDirectory(), TickCount());
}

void ShowUpdateError(IUpdateUi& ui, int32_t errorCode, int32_t errorDetail) {
    ui.ShowError(kErrorCaption, FormatString(kErrorFormat, int(errorCode), int(errorDetail)));
}

std::unique_ptr<json::Value> DownloadManifest(const std::string& url,
                                              const UpdateTransferSettings& transfer,
                                              UpdateManifest& manifest) {
    // Clears the error first, and each failure below sets a code and returns null. At most
    // kManifestReadLimit bytes of the body are read.
    manifest.errorCode = 0;
    manifest.errorDetail = 0;
    // The manifest decides what gets installed: it is only taken from a
    // server that proved who it is.
    if (!IsHttpsUrl(url)) {
        LOG_ERROR(gLogger, "The update manifest URL '%s' is not HTTPS; not requesting it.",
                  url.c_str());
        SetError(manifest, UpdateError::ManifestUrl, 0);
        return nullptr;
    }
    std::string text;
    const UpdateTransferResult result =
        ReadBeginningOfUrl(url, kManifestReadLimit, transfer, &text);
    // A transport failure carries the curl code as its detail; an HTTP failure carries the status.
    if (result.curlCode != CURLE_OK) {
        LOG_ERROR(gLogger, "Cannot download the update manifest '%s': %s.", url.c_str(),
                  PrintableText(result.errorText).c_str());
        SetError(manifest, UpdateError::ManifestTransfer, result.curlCode);
        return nullptr;
    }
    if (!result.StatusOk()) {
        LOG_ERROR(gLogger, "The update server answered '%s' with HTTP status %ld.", url.c_str(),
                  result.httpStatus);
        SetError(manifest, UpdateError::ManifestUrl, int32_t(result.httpStatus));
        return nullptr;
    }
    if (text.empty()) {
        LOG_ERROR(gLogger, "The update manifest '%s' is empty.", url.c_str());
        SetError(manifest, UpdateError::ManifestEmpty, 0);
        return nullptr;
    }
    json::Value* parsed = nullptr;
    // A body that is not JSON returns null with the error still at 0. On success, the returned
    // pointer takes ownership of the parsed value.
    if (json::ParseValue(text.c_str(), &parsed, 0) == nullptr) {
        LOG_WARN(gLogger, "The update manifest '%s' is not JSON.", url.c_str());
        return nullptr;
    }
    return std::unique_ptr<json::Value>(parsed);
}

void ReadUpdateManifest(const json::Value& root, UpdateManifest& manifest) {
    // versionValid records whether LatestVersion parsed as a product version. PerformUpdate
    // refuses to compare versions otherwise.
    manifest.versionValid =
        ParseProductVersion(json::GetStringMember(root, "LatestVersion"), &manifest.latestVersion);
    manifest.downloadPath = json::GetStringMember(root, "DownloadPath");
    manifest.sha256 = json::GetStringMember(root, "Sha256");
}

void FetchUpdateManifest(const UpdateSettings& settings, UpdateManifest& manifest) {
    const std::unique_ptr<json::Value> root =
        DownloadManifest(settings.manifestUrl, TransferSettings(settings, 0), manifest);
    if (root == nullptr) {
        return;
    }
    ReadUpdateManifest(*root, manifest);
}

// Returns the installer's path only when the write, the transfer, the HTTP status and the hash all
// succeed. Otherwise it removes the file and folder, sets the error and returns an empty string.
std::string DownloadInstaller(const std::string& url, const std::string& expectedSha256,
                              const UpdateTransferSettings& transfer, UpdateManifest& manifest) {
    manifest.errorCode = 0;
    manifest.errorDetail = 0;
    if (!IsHttpsUrl(url)) {
        LOG_ERROR(gLogger, "The installer URL '%s' is not HTTPS; not downloading it.",
                  PrintableText(url).c_str());
        SetError(manifest, UpdateError::InstallerUrl, 0);
        return {};
    }
    // A folder only this user can enter, under a name nobody else picked.
    const std::string folder = MakeTempFileName();
    if (::mkdir(folder.c_str(), 0700) != 0) {
        const int error = errno;
        LOG_ERROR(gLogger, "Cannot create the folder '%s': %s.", folder.c_str(),
                  std::strerror(error));
        SetError(manifest, UpdateError::TempFolder, error);
        return {};
    }
    const std::string path = folder + "/" + kInstallerFileName;
    // O_EXCL with O_NOFOLLOW refuses an existing file or symbolic link at the path, and mode 0600
    // limits the file to this user.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        LOG_ERROR(gLogger, "Cannot create the installer file '%s': %s.", path.c_str(),
                  std::strerror(error));
        SetError(manifest, UpdateError::InstallerFile, error);
        RemoveDownload({}, folder);
        return {};
    }
    std::string sha256;
    const UpdateTransferResult result = DownloadUrlToFile(url, fd, transfer, &sha256);
    // close is checked as well as the writes, and an error from either wins over the transfer and
    // status results.
    const int closeError = ::close(fd) == 0 ? 0 : errno;
    if (result.writeError != 0 || closeError != 0) {
        const int error = result.writeError != 0 ? result.writeError : closeError;
        LOG_ERROR(gLogger, "Cannot write the installer file '%s': %s.", path.c_str(),
                  std::strerror(error));
        SetError(manifest, UpdateError::InstallerFile, error);
    } else if (result.curlCode != CURLE_OK) {
        LOG_ERROR(gLogger, "Cannot download the installer '%s': %s.", PrintableText(url).c_str(),
                  PrintableText(result.errorText).c_str());
        SetError(manifest, UpdateError::InstallerTransfer, result.curlCode);
    } else if (!result.StatusOk()) {
        LOG_ERROR(gLogger, "The update server answered '%s' with HTTP status %ld.",
                  PrintableText(url).c_str(), result.httpStatus);
        SetError(manifest, UpdateError::InstallerUrl, int32_t(result.httpStatus));
    } else if (sha256 != Lowercase(expectedSha256)) {
        LOG_ERROR(gLogger, "The installer from '%s' has the SHA-256 %s instead of %s; deleted.",
                  PrintableText(url).c_str(), sha256.c_str(),
                  PrintableText(expectedSha256).c_str());
        SetError(manifest, UpdateError::InstallerFile, 0);
    } else {
        return path;
    }
    RemoveDownload(path, folder);
    return {};
}

bool RunInstaller(UpdateManifest& manifest, const UpdateSettings& settings,
                  IInstallerLauncher& launcher) {
    // Uses the manifest's DownloadPath and Sha256 with the 3 s connect timeout. A launch failure
    // records the launcher's detail as InstallerStart.
    const std::string path =
        DownloadInstaller(manifest.downloadPath, manifest.sha256,
                          TransferSettings(settings, kInstallerConnectTimeoutMs), manifest);
    if (path.empty()) {
        return false;
    }
    int32_t errorDetail = 0;
    if (!launcher.Start(path, &errorDetail)) {
        SetError(manifest, UpdateError::InstallerStart, errorDetail);
        return false;
    }
    return true;
}

// Returns true only after the installer has started and the process has been ended through the
// launcher. False means the running client carries on.
bool PerformUpdate(std::vector<std::string>& arguments, IUpdateUi& ui, IInstallerLauncher& launcher,
                   const UpdateSettings& settings, LaunchArgumentStore& store) {
    const ProductVersion current = settings.runningVersion;
    SetClientVersion(current);
    // Without a manifest URL, nothing is downloaded and no progress is shown.
    if (settings.manifestUrl.empty()) {
        LOG_INFO(gLogger, "Starting client with version '%s'; no update manifest is configured.",
                 VersionText(current).c_str());
        return false;
    }

    ui.ShowProgress();
    UpdateManifest manifest;
    FetchUpdateManifest(settings, manifest);
    LOG_INFO(gLogger, "Starting client with version '%s' (Updater version '%s').",
             VersionText(current).c_str(), VersionText(manifest.latestVersion).c_str());

    // A failed fetch or an unparseable LatestVersion is reported with whatever code and detail the
    // fetch left.
    if (manifest.errorCode != 0 || !manifest.versionValid) {
        ShowUpdateError(ui, manifest.errorCode, manifest.errorDetail);
    } else if (current < manifest.latestVersion) {
        if (!IsSha256Text(manifest.sha256)) {
            // Without the hash the download could not be checked: do not fetch it.
            LOG_ERROR(gLogger, "The update manifest has no valid \"Sha256\" for the installer.");
            SetError(manifest, UpdateError::InstallerHash, 0);
        } else {
            // The arguments are saved and the marker is created before the download, so both
            // already exist when the installer runs.
            store.SetArguments(arguments);
            store.Save();
            store.CreateUpdateMarker();
            if (RunInstaller(manifest, settings, launcher)) {
                ui.HideProgress();
                launcher.EndProcess();
                return true;
            }
        }
        // Reached on a missing hash or on a failed download or launch.
        ShowUpdateError(ui, manifest.errorCode, manifest.errorDetail);
    }
    ui.HideProgress();
    return false;
}

// The default wiring: the system launcher, settings read from the properties, and the shared
// argument store.
bool PerformUpdate(std::vector<std::string>& arguments, IUpdateUi& ui) {
    SystemInstallerLauncher launcher;
    return PerformUpdate(arguments, ui, launcher, UpdateSettings::FromProperties(),
                         LaunchArgumentStore::Instance());
}

}  // namespace hexar
