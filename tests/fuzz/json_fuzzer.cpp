// Feeds arbitrary bytes to the JSON parser. Whatever parses must be written back in both
// forms, and the tab-indented output must parse again, to its very end, into a tree that
// writes exactly the same text in both forms.
//
// That property holds for every tree the parser can build: keys never hold a double quote
// (the key ends at the first one, with no escapes); strings hold no NUL (\u0000 reads as
// U+FFFD); the reader undoes every escape the writer makes, and what the writer puts in
// place of malformed UTF-8 (U+FFFD) is written the same way again; integers are written
// with "%d" and read back within the int32 range; the writer adds no nesting.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/json.h"

namespace {

void Fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "json round trip: %s\n--- text ---\n%s\n------------\n", what,
                 text.c_str());
    std::abort();
}

// Parses `text` completely, or aborts.
std::unique_ptr<hexar::json::Value> ReparseWhole(const std::string& text) {
    hexar::json::Value* value = nullptr;
    const char* end = hexar::json::ParseValue(text.c_str(), &value, 0);
    if (end == nullptr || value == nullptr) {
        Fail("written text does not parse", text);
    }
    std::unique_ptr<hexar::json::Value> owned(value);
    if (end != text.c_str() + text.size()) {
        Fail("written text parses only in part", text);
    }
    return owned;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);  // NUL-terminated

    hexar::json::Value* parsed = nullptr;
    if (hexar::json::ParseValue(input.c_str(), &parsed, 0) == nullptr) {
        return 0;
    }
    const std::unique_ptr<hexar::json::Value> original(parsed);
    const std::string indented = original->ToString(false, 0);
    const std::string compact = original->ToString(true, 0);

    const std::unique_ptr<hexar::json::Value> fromIndented = ReparseWhole(indented);
    if (fromIndented->ToString(false, 0) != indented) {
        Fail("tab-indented text changes on a second round", indented);
    }
    if (fromIndented->ToString(true, 0) != compact) {
        Fail("compact text changes on a second round", compact);
    }

    const std::unique_ptr<hexar::json::Value> fromCompact = ReparseWhole(compact);
    if (fromCompact->ToString(true, 0) != compact) {
        Fail("compact text does not survive its own round", compact);
    }
    return 0;
}
