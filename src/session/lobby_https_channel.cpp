/*
 * Sends each lobby request as an HTTPS POST through a single libcurl handle, made once in the
 * constructor and reset before every exchange. AppendBody collects the body, up to
 * kMaxLobbyAnswerBytes. Exchange holds lock_ for the whole transfer, so exchanges and SetAddress
 * run one at a time. The time-out and the abort flag are atomics that other threads change without
 * that lock. Exchange returns false with error set on an abort, a missing handle, an overlong
 * body, a libcurl failure, a 3xx status or an empty body.
 */
#include "session/lobby_https_channel.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "foundation/text_format.h"
#include "session/lobby_limits.h"
#include "session/session_log.h"

namespace hexar {
namespace {

// The answer's body as it arrives, up to kMaxLobbyAnswerBytes.
struct BodyCollector {
    // This refers to the caller's response string, so the body lands there directly.
    std::string& body;
    bool overflowed = false;
};

// Taking less than offered makes libcurl end the transfer with a write error.
size_t AppendBody(char* data, size_t size, size_t count, void* target) {
    auto* collector = static_cast<BodyCollector*>(target);
    const size_t bytes = size * count;
    // Comparing against the room left avoids overflowing size plus bytes. The body never passes
    // the cap. For example, with 10 bytes of room a 16-byte chunk sets overflowed and returns 0.
    if (bytes > kMaxLobbyAnswerBytes - collector->body.size()) {
        collector->overflowed = true;
        return 0;
    }
    collector->body.append(data, bytes);
    return bytes;
}

int CheckAbort(void* aborted, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero return makes libcurl abort the transfer, so Abort also ends an exchange already
    // under way.
    return static_cast<std::atomic<bool>*>(aborted)->load() ? 1 : 0;
}

// Adds the extra authority to the TLS context's store, next to the system's.
CURLcode AddExtraAuthority(CURL*, void* context, void* file) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    // A file that cannot be loaded fails the TLS setup, and with it the exchange.
    if (X509_STORE_load_file(store, static_cast<const std::string*>(file)->c_str()) != 1) {
        LOG_ERROR(SessionLogger(), "Cannot load the lobby's CA file '%s'.",
                  static_cast<const std::string*>(file)->c_str());
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

}  // namespace

HttpsLobbyChannel::HttpsLobbyChannel(std::string extraCaFile)
    : extraCaFile_(std::move(extraCaFile)) {
    // The function-local static runs curl_global_init only once per process. If it fails, curl_
    // stays null and every Exchange fails with "no HTTP client".
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised == CURLE_OK) {
        curl_ = curl_easy_init();
    }
}

HttpsLobbyChannel::~HttpsLobbyChannel() {
    if (curl_) {
        curl_easy_cleanup(curl_);
    }
}

void HttpsLobbyChannel::SetAddress(const std::string& url) {
    std::lock_guard lock(lock_);
    url_ = url;
}

void HttpsLobbyChannel::SetTimeoutMs(long milliseconds) {
    // Takes effect on the next exchange, because the value is read only when the options are set.
    timeoutMs_ = milliseconds;
}

bool HttpsLobbyChannel::Exchange(const std::string& requestText, std::string& response,
                                 std::string& error) {
    std::lock_guard lock(lock_);
    response.clear();
    if (aborted_ || curl_ == nullptr) {
        error = aborted_ ? "aborted" : "no HTTP client";
        return false;
    }
    CURL* curl = curl_;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Resetting clears every option from the last exchange, including the CA callback, before the
    // options are set again.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    // libcurl does not copy this data. requestText stays alive because curl_easy_perform runs
    // within this same call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, requestText.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(requestText.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
    BodyCollector collector{response};
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collector);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs_.load());
    // An empty proxy string turns off every proxy, including any proxy set in the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // The connection is closed after each transfer rather than kept for the next one.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    // The request goes to the lobby the link names and nowhere else.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // Progress must be switched on, or CheckAbort is never called.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CheckAbort);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &aborted_);
    if (!extraCaFile_.empty()) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &AddExtraAuthority);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &extraCaFile_);
    }
    const CURLcode result = curl_easy_perform(curl);
    // Overflow is checked before the result, because the refused write also shows up as a libcurl
    // error. The swap frees the partial body's memory.
    if (collector.overflowed) {
        error = FormatString("answer larger than %u bytes, refused", kMaxLobbyAnswerBytes);
        std::string().swap(response);
        return false;
    }
    if (result != CURLE_OK) {
        error = curl_easy_strerror(result);
        if (errorBuffer[0] != '\0') {
            error += std::string(": ") + errorBuffer;
        }
        return false;
    }
    // A redirect is not followed, and the page it carries is no answer of
    // the lobby's: the exchange failed.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Any 3xx status fails, even when the body is not empty.
    if (status >= 300 && status < 400) {
        const char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        error = FormatString("redirected (HTTP %ld) to '%s', not followed", status,
                             location ? location : "");
        response.clear();
        return false;
    }
    // A 2xx answer with no body is also a failure, so Handle is never given empty text.
    if (response.empty()) {
        error = "empty answer";
        return false;
    }
    return true;
}

}  // namespace hexar
