/*
 * Builds the key-based authentication record: a SHA-256 digest of the user name, label and client
 * key as hex text, followed by the user name. The constructor fills the whole record once, and
 * StreamToken and UserName read it back.
 */
#include "protocol/simple_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

#include "foundation/printable_text.h"

namespace hexar {
namespace {

constexpr size_t kDigestSize = 32;  // SHA-256

}  // namespace

GameSimpleAuth::GameSimpleAuth(std::string_view userName, std::string_view label,
                               std::string_view clientKey) {
    userName = userName.substr(0, kMaxUserNameLength);

    uint8_t digest[kDigestSize] = {};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    EVP_DigestUpdate(context, userName.data(), userName.size());
    EVP_DigestUpdate(context, label.data(), label.size());
    EVP_DigestUpdate(context, clientKey.data(), clientKey.size());
    EVP_DigestFinal_ex(context, digest, nullptr);
    EVP_MD_CTX_free(context);

    // Eight 32-bit words of the hash, each "%08X", first word first: the
    // usual upper-case hex text of the digest.
    char text[kTokenSize] = {};
    for (size_t i = 0; i < kDigestSize; ++i) {
        // Each call writes two digits and a zero byte; the last call, for byte 31, puts its zero
        // at offset 64, which becomes the token's terminator.
        std::snprintf(text + 2 * i, 3, "%02X", digest[i]);
    }
    std::memcpy(bytes_.data(), text, kTokenSize);  // includes the zero byte
    // The name starts at offset 65 and is at most 255 bytes long, so byte 320 keeps its initial
    // zero.
    std::memcpy(bytes_.data() + kTokenSize, userName.data(), userName.size());
    OPENSSL_cleanse(digest, sizeof(digest));
}

std::string_view GameSimpleAuth::UserName() const {
    const char* start = reinterpret_cast<const char*>(bytes_.data() + kTokenSize);
    return {start, strnlen(start, kSize - kTokenSize)};
}

std::string MaskSecret(std::string_view secret) {
    return PrintableText(secret.substr(0, 4)) + "…";
}

}  // namespace hexar
