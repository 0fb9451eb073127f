// Byte layouts of the connection messages and the key-based authentication.

#include "protocol/wire_messages.h"

#include <gtest/gtest.h>

#include "protocol/client_key.h"
#include "protocol/simple_auth.h"

namespace hexar {
namespace {

// The digests are fixed, so any change to the key padding, the user name or a label's bytes
// changes the token. The record has a zero byte at offset 64 and the user name from offset 65,
// with zeros after it up to kSize.
TEST(SimpleAuthTest, DigestAndLayout) {
    ClientKey key;
    key.Assign("k3y");
    const struct {
        std::string_view label;
        const char* digest;  // SHA-256 of "bob" + label + the padded key, upper-case hex
    } cases[] = {
        {auth_labels::kGameConnection,
         "557BC06A5A9BCDAF6D9C756A685E87B3F7FBB8E05E41E06B6D1FA1329A1BA941"},
        {auth_labels::kRenderConnection,
         "1C05A183580DE1D80B06713234639752EC477C593C043E76B3291939147D2179"},
    };
    for (const auto& c : cases) {
        const GameSimpleAuth auth("bob", c.label, key.View());
        EXPECT_EQ(auth.StreamToken(), c.digest);
        const auto& bytes = auth.Bytes();
        EXPECT_EQ(bytes[64], 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[65])), "bob");
        for (size_t i = 65 + 3; i < GameSimpleAuth::kSize; ++i) {
            ASSERT_EQ(bytes[i], 0) << i;
        }
    }
    // The label lengths are pinned because the label bytes are hashed into the digest.
    EXPECT_EQ(auth_labels::kGameConnection.size(), 5u);
    EXPECT_EQ(auth_labels::kRenderConnection.size(), 6u);
    EXPECT_EQ(auth_labels::kLauncherStart.size(), 6u);
}

// A name longer than 255 characters is cut to 255 before it is hashed and stored. The whole record
// therefore matches one built from the cut name, and its last byte stays zero.
TEST(SimpleAuthTest, OverlongUserNameIsCutForDigestAndRecord) {
    const std::string name(300, 'n');
    const GameSimpleAuth longName(name, auth_labels::kGameConnection, "key");
    const GameSimpleAuth cutName(name.substr(0, 255), auth_labels::kGameConnection, "key");
    EXPECT_EQ(longName.Bytes(), cutName.Bytes());
    EXPECT_EQ(longName.UserName().size(), 255u);
    EXPECT_EQ(longName.Bytes().back(), 0);
}

TEST(WireMessagesTest, HeadersAndPayloadsRoundTrip) {
    // Each header is two 32-bit little-endian numbers.
    EXPECT_EQ(ClientStreamingHeader({6, 0}).Encode(),
              (std::array<uint8_t, 8>{6, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ClientStreamingHeader({16, 4}).Encode(),
              (std::array<uint8_t, 8>{16, 0, 0, 0, 4, 0, 0, 0}));
    // The first byte is the message type and the next three are a little-endian length: 0x01·65536
    // + 0x86·256 + 0xA0 = 100000.
    const uint8_t gameHeader[4] = {0x00, 0xA0, 0x86, 0x01};  // audio, 100000 bytes
    const GameMessageHeader decoded = GameMessageHeader::Decode(gameHeader);
    EXPECT_EQ(decoded.type, GameServer_Audio);
    EXPECT_EQ(decoded.length, 100000u);

    FrameInfo info;
    info.measureEcho = 0x01020304;
    info.sendTime = 1.5;
    info.networkLatency = 0.25f;
    info.scale = 2.0f;
    const auto infoBytes = info.Encode();
    EXPECT_EQ(infoBytes[0], 0x04);
    // Byte 87 is the top byte of 2.0f (0x40000000), so scale occupies bytes 84 to 87.
    EXPECT_EQ(infoBytes[87], 0x40);  // 2.0f, little-endian
    const FrameInfo back = FrameInfo::Decode(infoBytes.data());
    EXPECT_EQ(back.measureEcho, info.measureEcho);
    EXPECT_DOUBLE_EQ(back.sendTime, 1.5);
    EXPECT_FLOAT_EQ(back.networkLatency, 0.25f);

    const UdpPing ping{12.5, 7};
    const auto pingBytes = ping.Encode();
    // The count follows the 8-byte send time at offset 8, and byte 12 stays zero.
    EXPECT_EQ(pingBytes[8], 7);
    EXPECT_EQ(pingBytes[12], 0);
    EXPECT_DOUBLE_EQ(UdpPing::Decode(pingBytes.data()).sentAt, 12.5);
}

TEST(WireMessagesTest, SecretsAreMaskedForLogs) {
    // At most four leading characters are kept, followed by an ellipsis.
    EXPECT_EQ(MaskSecret("abcdefgh"), "abcd…");
    EXPECT_EQ(MaskSecret("ab"), "ab…");
    EXPECT_EQ(MaskSecret(""), "…");
}

}  // namespace
}  // namespace hexar
