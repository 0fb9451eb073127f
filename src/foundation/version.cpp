/*
 * Parses version strings the way the pattern "%i.%i.%i.%i" would, and keeps the client version
 * that the update check records. ReadNumber reads one field and reports whether it read, found
 * nothing or overflowed; ParseProductVersion chains up to four such reads, separated by dots, into
 * a ProductVersion. RunningProductVersion parses the build-defined QORVAN_VERSION text on each
 * call. The client version lives in one global record, and a mutex guards every read and write of
 * it.
 */
#include "foundation/version.h"

#include <mutex>

#include "foundation/text_format.h"

#ifndef QORVAN_VERSION
#error "QORVAN_VERSION must be defined by the build"
#endif

namespace hexar {
namespace {

// The largest value a field may hold, and the point where ReadNumber stops growing a magnitude:
// anything past it is held at 65536.
constexpr uint32_t kMaxVersionNumber = 0xFFFF;

// The value of `c` as a digit of `base`, or -1.
int DigitOfBase(char c, int base) {
    const int value = HexDigitValue(c);
    return value < base ? value : -1;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

enum class NumberResult { Read, Missing, OutOfRange };

// One "%i" conversion at `position`; advances `position` past what was read.
// The magnitude saturates just above the 16-bit range, so long digit strings
// cannot overflow.
NumberResult ReadNumber(std::string_view text, size_t& position, uint16_t& value) {
    // Works on a copy of the position, so a text with no digits leaves the caller's position where
    // it was.
    size_t p = position;
    while (p < text.size() && IsBlank(text[p])) {
        ++p;
    }
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    int base = 10;
    bool sawDigit = false;
    if (p < text.size() && text[p] == '0') {
        // "0" alone is a number; "0x" counts as hexadecimal only when a hex digit follows.
        sawDigit = true;
        ++p;
        // A leading 0 switches to octal, so "010" reads as 8 and "08" reads only the "0", stopping
        // at '8'; "0x1F" reads as 31, while in "0xg" only the "0" is read.
        base = 8;
        if (p + 1 < text.size() && (text[p] == 'x' || text[p] == 'X') &&
            HexDigitValue(text[p + 1]) >= 0) {
            base = 16;
            ++p;
            sawDigit = false;
        }
    }
    uint32_t magnitude = 0;
    while (p < text.size() && DigitOfBase(text[p], base) >= 0) {
        magnitude = magnitude * uint32_t(base) + uint32_t(DigitOfBase(text[p], base));
        if (magnitude > kMaxVersionNumber) {
            // Holding the value at 65536 keeps a long run of digits from wrapping around: "70000"
            // exceeds the limit at its fifth digit and is reported as OutOfRange.
            magnitude = kMaxVersionNumber + 1;
        }
        sawDigit = true;
        ++p;
    }
    if (!sawDigit) {
        return NumberResult::Missing;
    }
    position = p;
    // A minus sign is accepted only on zero, so "-0" reads as 0 and "-1" is out of range.
    if (magnitude > kMaxVersionNumber || (negative && magnitude != 0)) {
        return NumberResult::OutOfRange;
    }
    value = uint16_t(magnitude);
    return NumberResult::Read;
}

std::mutex g_clientVersionLock;
ClientVersionRecord g_clientVersion;

}  // namespace

bool ParseProductVersion(std::string_view text, ProductVersion* version) {
    // Pointers to the four fields, in order, let a single loop fill major, minor, build and
    // revision.
    uint16_t* const fields[] = {&version->major, &version->minor, &version->build,
                                &version->revision};
    *version = ProductVersion{};
    size_t position = 0;
    int numbersRead = 0;
    for (uint16_t* field : fields) {
        if (numbersRead > 0) {
            if (position >= text.size() || text[position] != '.') {
                break;
            }
            ++position;
        }
        const NumberResult result = ReadNumber(text, position, *field);
        if (result == NumberResult::OutOfRange) {
            return false;
        }
        if (result == NumberResult::Missing) {
            break;
        }
        ++numbersRead;
    }
    // "1" alone is false, while "1.2" is true with build and revision 0. After an out-of-range
    // number, the fields read before it keep their values.
    return numbersRead >= 2;
}

std::string VersionText(const ProductVersion& version) {
    return FormatString("%d.%d.%d", version.major, version.minor, version.build);
}

ProductVersion RunningProductVersion() {
    ProductVersion version;
    // The result of the parse is not checked, so whatever ParseProductVersion leaves in `version`
    // is what gets returned.
    ParseProductVersion(QORVAN_VERSION, &version);
    return version;
}

ClientVersionRecord ClientVersion() {
    // Returns a copy taken under the lock, so the caller never sees a half-written record.
    std::lock_guard lock(g_clientVersionLock);
    return g_clientVersion;
}

void SetClientVersion(const ProductVersion& version) {
    std::lock_guard lock(g_clientVersionLock);
    // Storing a record marks it valid; until this is called, ClientVersion returns zeros with
    // valid false.
    g_clientVersion = ClientVersionRecord{version, true};
}

}  // namespace hexar
