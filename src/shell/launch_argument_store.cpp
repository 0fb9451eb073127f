/*
 * Keeps one start's launch arguments in a JSON file in the per-user configuration folder, and
 * creates an empty marker file beside it. The constructor loads the arguments once. SetArguments
 * and Save replace and rewrite them, and Save writes a temporary file, fsyncs it and renames it
 * over the old one. TakeLaunchArguments picks this start's arguments and clears the saved ones.
 * Without a folder every write returns false.
 */
#include "shell/launch_argument_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "foundation/json.h"
#include "foundation/logging.h"
#include "foundation/logging_setup.h"

namespace hexar {
namespace {

const log::Logger gLogger("Cumora.ClientApp");

constexpr const char* kArgumentFileName = "QorvanClient.json";
constexpr const char* kMarkerFileName = "QorvanClient.update";
constexpr const char* kArgumentsMember = "Arguments";

std::string AbsoluteEnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    // The XDG rules ignore relative values; they would depend on the current directory.
    if (value == nullptr || value[0] != '/') {
        // An unset variable and a relative one such as "config" both give an empty string, which
        // callers treat as no folder.
        return {};
    }
    return value;
}

std::vector<std::string> LoadArguments(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    json::Value* parsed = nullptr;
    // A null result means the text did not parse. On success the value belongs here and the
    // unique_ptr below frees it.
    if (json::ParseValue(text.c_str(), &parsed, 0) == nullptr) {
        LOG_WARN(gLogger, "Ignoring the malformed argument file '%s'.", path.c_str());
        return {};
    }
    const std::unique_ptr<json::Value> root(parsed);
    // The member is looked up only when AsComplex succeeds. Any other root gives no list and so an
    // empty result.
    const json::Value* list = root->AsComplex() != nullptr ? root->Get(kArgumentsMember) : nullptr;
    std::vector<std::string> arguments;
    if (list != nullptr && list->AsArray() != nullptr) {
        for (const json::Value* element : list->AsArray()->GetElements()) {
            if (const json::String* text = element->AsString()) {
                arguments.push_back(text->GetText());
            }
        }
    }
    return arguments;
}

bool WriteAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        // write may take only part of the text, so the loop resumes at the offset written so far.
        // A call interrupted by a signal is retried.
        const ssize_t result = ::write(fd, text.data() + written, text.size() - written);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += size_t(result);
    }
    return true;
}

// Replaces `path` with `text` through a temporary file beside it (mode 0600).
bool ReplaceFileAtomically(const std::string& path, const std::string& text) {
    std::string temporaryPath = path + ".XXXXXX";
    // mkostemp replaces the six X's in place with a unique suffix and creates the file with mode
    // 0600. O_CLOEXEC keeps the descriptor from a spawned installer.
    const int fd = ::mkostemp(temporaryPath.data(), O_CLOEXEC);
    if (fd < 0) {
        LOG_ERROR(gLogger, "Cannot create a temporary file for '%s': %s.", path.c_str(),
                  std::strerror(errno));
        return false;
    }
    // The data must be on disk before the rename makes it the file.
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    // errno is kept before close can overwrite it, so a write or fsync failure is logged with its
    // own cause.
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        LOG_ERROR(gLogger, "Cannot write '%s': %s.", temporaryPath.c_str(),
                  std::strerror(written ? errno : writeError));
        ::unlink(temporaryPath.c_str());
        return false;
    }
    if (::rename(temporaryPath.c_str(), path.c_str()) != 0) {
        LOG_ERROR(gLogger, "Cannot replace '%s': %s.", path.c_str(), std::strerror(errno));
        ::unlink(temporaryPath.c_str());
        return false;
    }
    return true;
}

}  // namespace

// For example, HOME=/home/u with XDG_CONFIG_HOME unset gives a folder in /home/u/.config. An
// absolute XDG_CONFIG_HOME takes the place of that .config folder.
std::string LaunchArgumentDirectory() {
    std::string configHome = AbsoluteEnvironmentPath("XDG_CONFIG_HOME");
    if (configHome.empty()) {
        const std::string home = AbsoluteEnvironmentPath("HOME");
        if (home.empty()) {
            return {};
        }
        configHome = home + "/.config";
    }
    return configHome + "/qorvan-client";
}

LaunchArgumentStore& LaunchArgumentStore::Instance() {
    static LaunchArgumentStore store(LaunchArgumentDirectory());
    return store;
}

LaunchArgumentStore::LaunchArgumentStore(std::string directory) : directory_(std::move(directory)) {
    // With no folder the paths stay empty and nothing is loaded, so Save and CreateUpdateMarker
    // return false at once.
    if (directory_.empty()) {
        LOG_WARN(gLogger,
                 "Neither XDG_CONFIG_HOME nor HOME is set: launch arguments are not kept.");
        return;
    }
    jsonPath_ = directory_ + "/" + kArgumentFileName;
    markerPath_ = directory_ + "/" + kMarkerFileName;
    arguments_ = LoadArguments(jsonPath_);
}

bool LaunchArgumentStore::Save() {
    if (directory_.empty()) {
        return false;
    }
    if (!CreateDirectories(directory_)) {
        LOG_ERROR(gLogger, "Cannot create the folder '%s'.", directory_.c_str());
        return false;
    }
    json::Complex root;
    // With no arguments the root gets no member, and the file holds an empty object.
    if (!arguments_.empty()) {
        auto list = std::make_unique<json::Array>();
        for (const std::string& argument : arguments_) {
            list->Append(new json::String(argument));
        }
        // The array leaves the unique_ptr only when Set reports success. Otherwise the unique_ptr
        // frees it on return.
        if (root.Set(kArgumentsMember, list.get())) {
            list.release();
        }
    }
    return ReplaceFileAtomically(jsonPath_, root.ToString(false, 0));
}

bool LaunchArgumentStore::CreateUpdateMarker() {
    if (directory_.empty()) {
        return false;
    }
    if (!CreateDirectories(directory_)) {
        LOG_ERROR(gLogger, "Cannot create the folder '%s'.", directory_.c_str());
        return false;
    }
    // O_TRUNC empties a marker that already exists, so calling this twice still leaves one empty
    // file.
    const int fd = ::open(markerPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        LOG_ERROR(gLogger, "Cannot create the update marker '%s': %s.", markerPath_.c_str(),
                  std::strerror(errno));
        return false;
    }
    ::close(fd);
    return true;
}

std::vector<std::string> TakeLaunchArguments(const std::vector<std::string>& commandLine,
                                             LaunchArgumentStore& store) {
    // Any command-line argument wins, even one without a link. ["-w"] is returned as it is, and
    // the saved list is dropped.
    std::vector<std::string> arguments = commandLine.empty() ? store.Arguments() : commandLine;
    store.SetArguments({});
    // The saved arguments are cleared whether or not they were used.
    store.Save();
    return arguments;
}

}  // namespace hexar
