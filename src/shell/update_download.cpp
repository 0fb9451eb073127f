/*
 * Performs the update check's two kinds of GET through one libcurl setup. The first is a bounded
 * read of the body into a string; the second writes into an open file and hashes it with SHA-256
 * as it goes. Get restricts every transfer and redirect to HTTPS, verifies peer and host, and can
 * add one extra CA file. A write callback that returns fewer bytes than it was given makes libcurl
 * stop with CURLE_WRITE_ERROR. ReadBeginningOfUrl treats that as success when its limit was
 * reached.
 */
#include "shell/update_download.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "foundation/logging.h"

namespace hexar {
namespace {

const log::Logger gLogger("Cumora.ClientApp");

constexpr const char* kUserAgent = "Qorvan Client";
constexpr long kMaxRedirects = 10;

// Adds the extra authority to the TLS context's store, next to the system's.
CURLcode AddExtraAuthority(CURL*, void* context, void* file) {
    // libcurl calls this with the connection's SSL_CTX before the handshake. The file's
    // certificates join a store that already holds the default authorities, and a nonzero return
    // aborts the transfer.
    const std::string& path = *static_cast<const std::string*>(file);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    if (X509_STORE_load_file(store, path.c_str()) != 1) {
        LOG_ERROR(gLogger, "Cannot load the update CA file '%s'.", path.c_str());
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

using WriteFunction = size_t (*)(char*, size_t, size_t, void*);

// One GET with the options both downloads share; `sink` receives the body.
UpdateTransferResult Get(const std::string& url, const UpdateTransferSettings& settings,
                         WriteFunction write, void* sink) {
    // A function-local static runs curl_global_init once, on the first call, and every later call
    // reuses its result.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    UpdateTransferResult result;
    const std::unique_ptr<CURL, CurlDeleter> curl(initialised == CURLE_OK ? curl_easy_init()
                                                                          : nullptr);
    if (curl == nullptr) {
        result.curlCode = initialised != CURLE_OK ? initialised : CURLE_FAILED_INIT;
        result.errorText = "no HTTP client";
        return result;
    }
    // The cache of an intermediate proxy must not answer with an old manifest.
    const std::unique_ptr<curl_slist, HeaderListDeleter> headers(
        curl_slist_append(nullptr, "Cache-Control: no-cache"));
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Limiting both the first request and each redirect target to https keeps a redirect from
    // dropping to plain HTTP; at most 10 redirects are followed.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, sink);
    if (settings.connectTimeoutMs > 0) {
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
    }
    if (!settings.extraCaFile.empty()) {
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &AddExtraAuthority);
        // The callback gets a pointer into settings, which is held by reference for this whole
        // call and so outlives curl_easy_perform.
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &settings.extraCaFile);
    }
    const CURLcode code = curl_easy_perform(handle);
    result.curlCode = code;
    // The status is read even on failure, so a refused request can be told apart from a failed
    // one; it stays 0 when no response arrived.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    if (code != CURLE_OK) {
        result.errorText = curl_easy_strerror(code);
        if (errorBuffer[0] != '\0') {
            result.errorText += std::string(": ") + errorBuffer;
        }
    }
    return result;
}

struct BoundedText {
    std::string* body;
    size_t limit;
    bool full = false;
};

size_t AppendBounded(char* data, size_t size, size_t count, void* target) {
    auto& text = *static_cast<BoundedText*>(target);
    // Example: with limit 4095 and 4000 bytes kept, a 1000-byte chunk leaves room 95. Those 95
    // bytes are kept, full is set and 0 is returned.
    const size_t room = text.limit - text.body->size();
    const size_t bytes = size * count;
    if (bytes <= room) {
        text.body->append(data, bytes);
        return bytes;
    }
    // Enough has arrived: keep what fits and stop the transfer.
    text.body->append(data, room);
    text.full = true;
    return 0;
}

struct HashedFile {
    int fd;
    EVP_MD_CTX* digest;
    int writeError = 0;
};

size_t WriteHashed(char* data, size_t size, size_t count, void* target) {
    auto& file = *static_cast<HashedFile*>(target);
    const size_t bytes = size * count;
    // The digest is fed before the write, so the hash covers every byte handed to the callback
    // even when the write then fails.
    if (EVP_DigestUpdate(file.digest, data, bytes) != 1) {
        file.writeError = EIO;
        return 0;
    }
    size_t written = 0;
    while (written < bytes) {
        const ssize_t result = ::write(file.fd, data + written, bytes - written);
        if (result < 0) {
            // A write interrupted by a signal is retried, and short writes loop until the whole
            // chunk is written.
            if (errno == EINTR) {
                continue;
            }
            file.writeError = errno;
            // Returning 0 aborts the transfer, and writeError keeps the errno for the caller.
            return 0;
        }
        written += size_t(result);
    }
    return bytes;
}

std::string HexText(const unsigned char* bytes, unsigned count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (unsigned i = 0; i < count; ++i) {
        // The high nibble comes first, so byte 0xa7 becomes "a7".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

}  // namespace

bool IsHttpsUrl(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    return url.size() > kScheme.size() &&
           strncasecmp(url.data(), kScheme.data(), kScheme.size()) == 0;
}

UpdateTransferResult ReadBeginningOfUrl(const std::string& url, size_t limit,
                                        const UpdateTransferSettings& settings, std::string* body) {
    body->clear();
    BoundedText sink{body, limit};
    UpdateTransferResult result = Get(url, settings, &AppendBounded, &sink);
    // Only the stop caused by the limit is cleared; a write error while full is unset remains a
    // failure.
    if (sink.full && result.curlCode == CURLE_WRITE_ERROR) {
        // Our own stop, not a failure.
        result.curlCode = CURLE_OK;
        result.errorText.clear();
    }
    return result;
}

UpdateTransferResult DownloadUrlToFile(const std::string& url, int fd,
                                       const UpdateTransferSettings& settings,
                                       std::string* sha256Hex) {
    sha256Hex->clear();
    const std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
    if (digest == nullptr || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
        UpdateTransferResult result;
        result.writeError = ENOMEM;
        result.errorText = "no SHA-256 digest";
        return result;
    }
    HashedFile sink{fd, digest.get()};
    UpdateTransferResult result = Get(url, settings, &WriteHashed, &sink);
    result.writeError = sink.writeError;
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // The hash covers whatever arrived, even after a failed or partial transfer. For SHA-256,
    // length is 32, which gives 64 hex digits.
    if (EVP_DigestFinal_ex(digest.get(), hash, &length) == 1) {
        *sha256Hex = HexText(hash, length);
    }
    return result;
}

}  // namespace hexar
