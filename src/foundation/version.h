#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace hexar {

// A product version of four 16-bit numbers, ordered by major, minor, build,
// then revision.
struct ProductVersion {
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t build = 0;
    uint16_t revision = 0;

    friend auto operator<=>(const ProductVersion&, const ProductVersion&) = default;
};

// Reads "major.minor[.build[.revision]]" the way the pattern "%i.%i.%i.%i"
// would: blanks before a number are skipped, each number may have a sign, a
// leading 0x means hexadecimal and a leading 0 octal; reading stops at the
// first place the text does not fit the pattern and the rest is ignored.
// `version` receives the numbers read, the missing ones 0.
// Returns true when at least two numbers were read. A number outside
// 0..65535 makes the whole text invalid instead of wrapping around.
bool ParseProductVersion(std::string_view text, ProductVersion* version);

// "major.minor.build" (the revision is not shown).
std::string VersionText(const ProductVersion& version);

// The version this program was built as.
ProductVersion RunningProductVersion();

// The running version as the update check recorded it; all zero and not
// valid until then (the check may be skipped). Safe to use from any thread.
struct ClientVersionRecord {
    ProductVersion version;
    bool valid = false;
};
ClientVersionRecord ClientVersion();
void SetClientVersion(const ProductVersion& version);

}  // namespace hexar
