#pragma once

#include <cstddef>
#include <string>

// Reading the small local files that configure the program (the settings, the
// log filters) so that a path naming /dev/zero, a FIFO, a directory or a huge
// file can neither stall the start nor fill the memory.

namespace hexar {

// The size limit of the configuration files: far above any real one.
inline constexpr size_t kMaxConfigurationFileBytes = size_t(1) << 20;

enum class BoundedFileRead {
    Read,     // `content` holds the whole file
    Missing,  // nothing at the path: the usual case for optional files
    Refused,  // `reason` says why (not a regular file, too big, not readable)
};

// Reads the regular file at `path` whole when it holds at most `maxBytes`.
// Anything else at the path is refused without being opened for reading, or,
// when it changed in between, without a byte read from it. `content` and
// `reason` are cleared first.
BoundedFileRead ReadBoundedRegularFile(const std::string& path, size_t maxBytes,
                                       std::string& content, std::string& reason);

}  // namespace hexar
