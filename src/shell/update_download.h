#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The update check's downloads over libcurl. Only HTTPS is spoken, redirects
// included; the server's certificate and host name are always verified
// against the system's authorities and, when configured, one extra CA file.

namespace hexar {

struct UpdateTransferSettings {
    // A PEM file of an extra certificate authority; empty: the system's only.
    std::string extraCaFile;
    // 0: libcurl's default.
    long connectTimeoutMs = 0;
};

// The outcome of one transfer. A transfer succeeded when curlCode is 0, the
// status is 2xx and nothing failed to be written.
struct UpdateTransferResult {
    int curlCode = 0;       // a CURLcode
    long httpStatus = 0;    // of the last response; 0 when none arrived
    int writeError = 0;     // errno of a failed write to the target file
    std::string errorText;  // libcurl's description, for the log

    bool StatusOk() const { return httpStatus >= 200 && httpStatus <= 299; }
};

// Whether `url` names the https scheme (compared without case, as schemes are).
bool IsHttpsUrl(std::string_view url);

// GETs `url` and keeps at most `limit` bytes of the body in `*body`; the
// transfer stops once that much has arrived.
UpdateTransferResult ReadBeginningOfUrl(const std::string& url, size_t limit,
                                        const UpdateTransferSettings& settings, std::string* body);

// GETs `url` into the open file `fd`, hashing the body as it is written.
// `*sha256Hex` receives the lowercase hex SHA-256 of what arrived.
UpdateTransferResult DownloadUrlToFile(const std::string& url, int fd,
                                       const UpdateTransferSettings& settings,
                                       std::string* sha256Hex);

}  // namespace hexar
