#include "foundation/properties.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/bounded_file_read.h"
#include "foundation/json.h"
#include "foundation/logging.h"
#include "foundation/text_format.h"

namespace hexar {
namespace {

constexpr const char* kFileName = "CloudProperties.json";

const log::Logger kLogger("Cloud.Utility.Properties");

struct PropertyStore {
    std::mutex loadMutex;
    // Null until the first load. Published with release so that a getter on another
    // thread sees the whole tree.
    std::atomic<json::Value*> root{nullptr};
    bool loadedFromFile = false;           // guarded by loadMutex
    std::string executablePathForTesting;  // guarded by loadMutex
};

// Created on first use and never destroyed, so code running during process exit can
// still read settings.
PropertyStore& Store() {
    static PropertyStore* const store = new PropertyStore;
    return *store;
}

std::string EnvironmentOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string RunningExecutablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return {};
        }
        if (size_t(length) < buffer.size()) {
            buffer.resize(size_t(length));
            return buffer;
        }
        // readlink truncates silently; a result that fills the buffer may be cut short.
        buffer.resize(buffer.size() * 2);
    }
}

// The XDG base directory for configuration: $XDG_CONFIG_HOME, or $HOME/.config when that
// is unset or empty.
std::string ConfigHome() {
    const std::string configHome = EnvironmentOrEmpty("XDG_CONFIG_HOME");
    if (!configHome.empty()) {
        return configHome;
    }
    const std::string home = EnvironmentOrEmpty("HOME");
    return home.empty() ? std::string() : home + "/.config";
}

// Call with loadMutex held.
std::vector<std::string> LocationsFor(const PropertyStore& store) {
    const std::string executablePath = store.executablePathForTesting.empty()
                                           ? RunningExecutablePath()
                                           : store.executablePathForTesting;
    std::vector<std::string> locations;
    const std::string explicitPath = EnvironmentOrEmpty("HEXAR_CONFIG");
    if (!explicitPath.empty()) {
        locations.push_back(explicitPath);
    }
    if (!executablePath.empty()) {
        locations.push_back(executablePath + "." + kFileName);
        const size_t slash = executablePath.rfind('/');
        if (slash != std::string::npos) {
            locations.push_back(executablePath.substr(0, slash + 1) + kFileName);
        }
    }
    const std::string configHome = ConfigHome();
    if (!configHome.empty()) {
        locations.push_back(configHome + "/qorvan-client/" + kFileName);
    }
    locations.push_back(kFileName);
    return locations;
}

// Why a file in the search was passed over, for the user: without it, a broken
// settings file shows only through what goes wrong later (the lobby's
// certificate not trusted, say).
std::string SkippedText(const std::string& path, const std::string& why) {
    return FormatString("Settings file '%s' skipped: %s.", path.c_str(), why.c_str());
}

// The parsed document at `path`, or null when the file is missing, refused or
// malformed; in the last two cases `skipped` gets a line saying why.
std::unique_ptr<json::Value> TryLoad(const std::string& path, std::vector<std::string>& skipped) {
    std::string content;
    std::string reason;
    switch (ReadBoundedRegularFile(path, kMaxConfigurationFileBytes, content, reason)) {
        case BoundedFileRead::Read:
            break;
        case BoundedFileRead::Missing:
            return nullptr;
        case BoundedFileRead::Refused:
            skipped.push_back(SkippedText(path, reason));
            return nullptr;
    }
    // std::string keeps its content NUL-terminated; text after the first value is ignored.
    json::ParseError error;
    std::unique_ptr<json::Value> document = json::ParseWithError(content.c_str(), &error);
    if (!document) {
        skipped.push_back(SkippedText(path, "not valid JSON at " + error.Text()));
    }
    return document;
}

// Logging is usually set up before the first setting is read; when it is not
// (yet), the lines go to standard error so that the user still sees them.
void ReportSkipped(const std::vector<std::string>& skipped) {
    for (const std::string& line : skipped) {
        if (log::IsInitialized()) {
            LOG_WARN(kLogger, "%s", line.c_str());
        } else {
            std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
        }
    }
}

json::Value* LoadedRoot() {
    json::Value* root = Store().root.load(std::memory_order_acquire);
    if (root == nullptr) {
        LoadCloudProperties();
        root = Store().root.load(std::memory_order_acquire);
    }
    return root;
}

// Keys are dotted ("Cloud.Network.ServerIP"); the tree is addressed by "/"-paths.
bool KeyToPath(const char* key, std::string& path) {
    if (key == nullptr) {
        return false;
    }
    const size_t length = strnlen(key, kMaxPropertyKeyLength + 1);
    if (length > kMaxPropertyKeyLength) {
        return false;
    }
    path.assign(key, length);
    std::replace(path.begin(), path.end(), '.', '/');
    return true;
}

const json::Value* Lookup(const char* key) {
    std::string path;
    if (!KeyToPath(key, path)) {
        return nullptr;
    }
    return LoadedRoot()->Get(path.c_str());
}

}  // namespace

std::vector<std::string> CloudPropertiesLocations() {
    PropertyStore& store = Store();
    std::lock_guard lock(store.loadMutex);
    return LocationsFor(store);
}

bool LoadCloudProperties() {
    PropertyStore& store = Store();
    std::vector<std::string> skipped;
    bool loaded = false;
    {
        std::lock_guard lock(store.loadMutex);
        if (store.root.load(std::memory_order_relaxed) != nullptr) {
            return store.loadedFromFile;
        }
        std::unique_ptr<json::Value> document;
        for (const std::string& location : LocationsFor(store)) {
            if ((document = TryLoad(location, skipped))) {
                break;
            }
        }
        loaded = document != nullptr;
        store.loadedFromFile = loaded;
        store.root.store(loaded ? document.release() : new json::Complex(),
                         std::memory_order_release);
    }
    // Reported outside the lock: whatever the log writes to may read settings.
    ReportSkipped(skipped);
    return loaded;
}

bool GetPropertyBool(const char* key) {
    const json::Value* value = Lookup(key);
    const json::Boolean* boolean = value != nullptr ? value->AsBoolean() : nullptr;
    return boolean != nullptr && boolean->GetValue();
}

int32_t GetPropertyInt(const char* key, int32_t defaultValue) {
    const json::Value* value = Lookup(key);
    const json::Integer* integer = value != nullptr ? value->AsInteger() : nullptr;
    return integer != nullptr ? integer->GetValue() : defaultValue;
}

std::string GetPropertyString(const char* key, const char* defaultValue) {
    const json::Value* value = Lookup(key);
    if (const json::String* text = value != nullptr ? value->AsString() : nullptr) {
        return text->GetText();
    }
    return defaultValue != nullptr ? std::string(defaultValue) : std::string();
}

bool SetPropertyInt(const char* key, int32_t value) {
    std::string path;
    if (!KeyToPath(key, path)) {
        return false;
    }
    auto integer = std::make_unique<json::Integer>(value);
    if (!LoadedRoot()->Set(path.c_str(), integer.get())) {
        return false;
    }
    integer.release();
    return true;
}

void ResetCloudPropertiesForTesting(const std::string& executablePath) {
    PropertyStore& store = Store();
    std::lock_guard lock(store.loadMutex);
    delete store.root.exchange(nullptr, std::memory_order_acq_rel);
    store.loadedFromFile = false;
    store.executablePathForTesting = executablePath;
}

}  // namespace hexar
