#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace hexar {

// The labels each use of the key-based authentication mixes into its digest,
// and the character that pads a client password to 64. Client and server use
// the same values.
namespace auth_labels {
constexpr std::string_view kGameConnection = "QGAME";     // 5 bytes
constexpr std::string_view kRenderConnection = "QVIDEO";  // 6 bytes
constexpr std::string_view kLauncherStart = "QLAUNC";     // 6 bytes
constexpr char kClientKeyPadding = '*';
}  // namespace auth_labels

// The 321-byte key-based authentication record: the digest of
// userName ‖ label ‖ clientKey as 64 upper-case hex digits and a zero byte,
// then the user name, zero-terminated, in 256 bytes.
class GameSimpleAuth {
public:
    static constexpr size_t kSize = 321;
    static constexpr size_t kTokenSize = 65;
    static constexpr size_t kMaxUserNameLength = 255;

    // A user name longer than 255 bytes is cut to 255 for both the digest and
    // the record, so the server can check what it receives.
    GameSimpleAuth(std::string_view userName, std::string_view label, std::string_view clientKey);

    const std::array<uint8_t, kSize>& Bytes() const { return bytes_; }
    // The digest text, the record's "stream token".
    std::string_view StreamToken() const {
        return {reinterpret_cast<const char*>(bytes_.data()), kTokenSize - 1};
    }
    std::string_view UserName() const;

private:
    std::array<uint8_t, kSize> bytes_{};
};

// Text of a secret fit for a log line: its first four bytes (as PrintableText) and "…".
std::string MaskSecret(std::string_view secret);

}  // namespace hexar
