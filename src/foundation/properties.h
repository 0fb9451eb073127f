#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The process-wide settings store read from "CloudProperties.json". Settings are
// addressed by dotted keys such as "Cloud.Network.ServerIP"; each component selects a
// member of the nested objects. The file is loaded on first access and kept for the
// life of the process.
//
// Loading is serialised, so a first access from several threads is safe. After that,
// getters may run concurrently, but not while SetPropertyInt runs.

namespace hexar {

// Searches for the file and parses it, trying in order:
//   1. the path in $HEXAR_CONFIG, when set and non-empty;
//   2. the executable's path + ".CloudProperties.json";
//   3. the executable's directory + "/CloudProperties.json";
//   4. $XDG_CONFIG_HOME/qorvan-client/CloudProperties.json ($HOME/.config by default);
//   5. "CloudProperties.json" in the current directory.
// A file that is missing, unreadable or malformed is skipped, and so is anything that
// is not a regular file or holds more than kMaxConfigurationFileBytes. Every skipped
// file but a missing one is reported with the reason (for malformed JSON, the parser's
// reason, line and column): as a warning in the log once logging is set up, else on
// standard error. Returns whether a file was loaded; otherwise the store is an empty
// object. Once loaded, later calls return the first result without searching again.
bool LoadCloudProperties();

// The Boolean at `key`, else false. No conversion between types takes place.
bool GetPropertyBool(const char* key);
// The Integer at `key`, else `defaultValue`.
int32_t GetPropertyInt(const char* key, int32_t defaultValue);
// The String at `key`, else `defaultValue` (a null default gives "").
std::string GetPropertyString(const char* key, const char* defaultValue);
// Stores an Integer at `key` in memory only, creating missing intermediate objects.
// False when a component on the way holds something other than an object.
bool SetPropertyInt(const char* key, int32_t value);

// Keys longer than this are rejected: getters return their default, the setter false.
constexpr size_t kMaxPropertyKeyLength = 259;

// The files LoadCloudProperties tries, in order, for the current environment.
std::vector<std::string> CloudPropertiesLocations();

// Tests only, never while other threads use the store: forgets the loaded store so the
// next access searches again. A non-empty `executablePath` stands in for the running
// program's path in locations 2 and 3, so tests need not write next to their binary.
void ResetCloudPropertiesForTesting(const std::string& executablePath = {});

}  // namespace hexar
