#include "input/key_mapping.h"

#include <gtest/gtest.h>

#include "input/key_codes.h"

namespace hexar {
namespace {

struct MappingCase {
    const char* name;
    uint16_t vKey;
    uint16_t makeCode;
    uint16_t flags;
    uint32_t mappedKey;
};

std::ostream& operator<<(std::ostream& out, const MappingCase& c) {
    return out << c.name;
}

class MappedRawKeyTest : public testing::TestWithParam<MappingCase> {};

TEST_P(MappedRawKeyTest, GivesTheSideSpecificKey) {
    const MappingCase& c = GetParam();
    rawinput::RawKeyboard keyboard{};
    keyboard.vKey = c.vKey;
    keyboard.makeCode = c.makeCode;
    keyboard.flags = c.flags;
    EXPECT_EQ(MappedRawKey(keyboard), c.mappedKey);
}

constexpr uint16_t kE0 = rawinput::kKeyE0;
constexpr uint16_t kBreak = rawinput::kKeyBreak;

INSTANTIATE_TEST_SUITE_P(
    Table, MappedRawKeyTest,
    testing::Values(
        MappingCase{"LetterUnchanged", 'A', 0x1E, 0, 'A'},
        MappingCase{"LetterReleasedUnchanged", 'Z', 0x2C, kBreak, 'Z'},
        MappingCase{"ExtendedArrowUnchanged", vk::kLeft, 0x4B, kE0, vk::kLeft},
        MappingCase{"LeftShift", vk::kShift, 0x2A, 0, 160},
        MappingCase{"RightShift", vk::kShift, 0x36, 0, 161},
        MappingCase{"RightShiftReleased", vk::kShift, 0x36, kBreak, 161},
        // E0 only tells the Control and Alt keys apart; a prefixed Shift stays as it is.
        MappingCase{"PrefixedLeftShift", vk::kShift, 0x2A, kE0, 160},
        MappingCase{"LeftControl", vk::kControl, 0x1D, 0, 162},
        MappingCase{"RightControl", vk::kControl, 0x1D, kE0, 163},
        MappingCase{"LeftAlt", vk::kMenu, 0x38, 0, 164},
        MappingCase{"RightAlt", vk::kMenu, 0x38, kE0, 165},
        MappingCase{"RightAltReleased", vk::kMenu, 0x38, kE0 | kBreak, 165},
        // The scan code decides, not which generic code came with it.
        MappingCase{"ShiftCodeWithControlScanCode", vk::kShift, 0x1D, kE0, 163},
        // Already side-specific codes pass through.
        MappingCase{"SpecificRightControl", vk::kRightControl, 0x1D, kE0, 163},
        // A modifier with a scan code that is no modifier has no side: nothing to map it to.
        MappingCase{"ShiftWithoutScanCode", vk::kShift, 0, 0, 0},
        MappingCase{"AltWithLetterScanCode", vk::kMenu, 0x1E, 0, 0},
        MappingCase{"Zero", 0, 0, 0, 0}, MappingCase{"Largest", 255, 0, 0, 255},
        MappingCase{"TooLarge", 256, 0, 0, 0}, MappingCase{"Widest", 0xFFFF, 0x2A, 0, 0}),
    [](const testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hexar
