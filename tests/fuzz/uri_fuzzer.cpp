// Feeds arbitrary bytes to the launch-link parser. Besides memory errors (the build runs under
// ASan and UBSan) it checks what every parsed link must satisfy.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/text_format.h"
#include "session/web_uri.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string expectedText = input;
    hexar::ReplaceAll(expectedText, "%5B", "[");
    hexar::ReplaceAll(expectedText, "%5D", "]");

    std::string error;
    const std::optional<hexar::WebUri> uri = hexar::WebUri::TryParse(input, &error);
    if (!uri) {
        Check(StartsWith(error, "Invalid url '") || StartsWith(error, "Invalid url for url '"));
        return 0;
    }
    Check(uri->text == expectedText);
    // Raw parts are pieces of the text itself.
    for (const std::string* part : {&uri->scheme, &uri->host, &uri->port, &uri->userInfo}) {
        Check(uri->text.find(*part) != std::string::npos);
    }
    for (char c : uri->port) {
        Check(c >= '0' && c <= '9');
    }
    // Decoded fields never carry a NUL byte.
    for (const std::string& segment : uri->path) {
        Check(segment.find('\0') == std::string::npos);
    }
    for (const auto& [key, value] : uri->query) {
        Check(key.find('\0') == std::string::npos && value.find('\0') == std::string::npos);
    }
    // Parsing is a pure function of the text: the replaced text parses to the same fields.
    const std::optional<hexar::WebUri> again = hexar::WebUri::TryParse(uri->text, nullptr);
    Check(again && again->path == uri->path && again->query == uri->query &&
          again->host == uri->host);
    return 0;
}
