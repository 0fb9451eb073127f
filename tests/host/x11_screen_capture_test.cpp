// The X display capture against a real X server (the tests' Xvfb): what it
// reads, where the picture goes when the captured area and the stream differ
// in size, and what happens when the window goes away.

#include "host/x11_screen_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/packed_pixel_conversion.h"
#include "x_test_windows.h"
#include "xvfb_environment.h"

namespace qorvan::host {
namespace {

using hexar::testing_support::TestDisplay;
using hexar::testing_support::TestDisplayReason;

// Colours are in the 0xRRGGBB form that XTestWindows::Create paints as a window's background, and
// ExpectColour splits them the same way.
constexpr uint32_t kRed = 0xE01010, kGreen = 0x10E010, kBlue = 0x1010E0;
constexpr uint32_t kMagenta = 0xD020D0, kYellow = 0xE0E020;

struct Rgb {
    int r, g, b;
};

// Reads pixel (x, y) from a tightly packed RGB buffer with rows of `width` pixels, three bytes
// each. For (31, 23) in a 64-wide picture, the red byte sits at (23 * 64 + 31) * 3 = 4509. Nothing
// checks bounds, so callers keep x and y inside the picture.
Rgb PixelAt(const std::vector<uint8_t>& rgb, int width, int x, int y) {
    const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
}

// Compares the three bytes with bits 16-23, 8-15 and 0-7 of the colour. For example, kGreen
// 0x10E010 expects red 0x10, green 0xE0 and blue 0x10, and each mismatch names its channel and
// position.
void ExpectColour(const std::vector<uint8_t>& rgb, int width, int x, int y, uint32_t colour) {
    const Rgb pixel = PixelAt(rgb, width, x, y);
    EXPECT_EQ(pixel.r, int(colour >> 16)) << "red at " << x << "," << y;
    EXPECT_EQ(pixel.g, int((colour >> 8) & 0xFF)) << "green at " << x << "," << y;
    EXPECT_EQ(pixel.b, int(colour & 0xFF)) << "blue at " << x << "," << y;
}

class X11ScreenCaptureTest : public x_test::WindowsTest {
protected:
    // Checks with EXPECT rather than ASSERT because fatal assertions need a void function. Each
    // test follows with ASSERT_TRUE on the result, and the error text shows why opening failed.
    std::unique_ptr<FrameSource> Open(unsigned long window, uint32_t width, uint32_t height) {
        std::string error;
        std::unique_ptr<FrameSource> capture =
            OpenX11ScreenCapture(TestDisplay(), window, width, height, &error);
        EXPECT_TRUE(capture) << error;
        return capture;
    }
};

TEST_F(X11ScreenCaptureTest, TheScreenIsCutToTheStreamAtItsTopLeft) {
    // Three windows tile the stream's 64x48. Red and green split the top 24 rows at x 32, and blue
    // fills rows 24 to 47. The checks take opposite corners of each tile, so a picture shifted by
    // one pixel lands on the wrong colour.
    windows_->Create(0, 0, 32, 24, kRed);
    windows_->Create(32, 0, 32, 24, kGreen);
    windows_->Create(0, 24, 64, 24, kBlue);
    // Window 0 captures the whole screen, which is larger than the stream, so only its top-left
    // 64x48 reaches the buffer.
    const auto capture = Open(0, 64, 48);
    ASSERT_TRUE(capture);
    std::vector<uint8_t> rgb(64 * 48 * 3);
    std::string error;
    ASSERT_TRUE(capture->Fill(0, rgb.data(), &error)) << error;
    ExpectColour(rgb, 64, 0, 0, kRed);
    ExpectColour(rgb, 64, 31, 23, kRed);
    ExpectColour(rgb, 64, 32, 0, kGreen);
    ExpectColour(rgb, 64, 63, 23, kGreen);
    ExpectColour(rgb, 64, 0, 24, kBlue);
    ExpectColour(rgb, 64, 63, 47, kBlue);
}

// A window smaller than the stream sits at the picture's top left; the rest
// is black, whatever the buffer held before.
TEST_F(X11ScreenCaptureTest, AWindowSmallerThanTheStreamLeavesTheRestBlack) {
    const unsigned long window = windows_->Create(300, 200, 40, 30, kMagenta);
    // The yellow child covers the magenta window's right half, columns 20 to 39, so the picture
    // must include what children draw.
    windows_->Create(20, 0, 20, 30, kYellow, window);
    const auto capture = Open(window, 64, 48);
    ASSERT_TRUE(capture);
    // The buffer is filled with 0x77 first, so black outside the 40x30 window shows that Fill
    // writes those bytes rather than leaving them.
    std::vector<uint8_t> rgb(64 * 48 * 3, 0x77);
    std::string error;
    ASSERT_TRUE(capture->Fill(0, rgb.data(), &error)) << error;
    ExpectColour(rgb, 64, 0, 0, kMagenta);
    ExpectColour(rgb, 64, 19, 29, kMagenta);
    ExpectColour(rgb, 64, 20, 0, kYellow);
    ExpectColour(rgb, 64, 39, 29, kYellow);
    // These check the pixel just right of the window, the far corner, and the pixel just below the
    // window.
    ExpectColour(rgb, 64, 40, 0, 0);
    ExpectColour(rgb, 64, 63, 47, 0);
    ExpectColour(rgb, 64, 0, 30, 0);
}

TEST_F(X11ScreenCaptureTest, AWindowThatGoesAwayKeepsItsLastPicture) {
    const unsigned long window = windows_->Create(100, 100, 16, 16, kGreen);
    const auto capture = Open(window, 16, 16);
    ASSERT_TRUE(capture);
    std::vector<uint8_t> rgb(16 * 16 * 3);
    std::string error;
    ASSERT_TRUE(capture->Fill(0, rgb.data(), &error));
    const std::vector<uint8_t> before = rgb;
    windows_->Destroy(window);
    // The stream goes on (a window may come and go); the picture stays.
    EXPECT_TRUE(capture->Fill(1, rgb.data(), &error)) << error;
    EXPECT_EQ(rgb, before);
}

TEST_F(X11ScreenCaptureTest, RefusesAMissingWindowOrDisplay) {
    std::string error;
    // A window id not on the display is refused at open, with an error containing "no window".
    EXPECT_FALSE(OpenX11ScreenCapture(TestDisplay(), 0x1FFFFFF, 64, 48, &error));
    EXPECT_NE(error.find("no window"), std::string::npos) << error;
    error.clear();
    // The error for a display that cannot be opened quotes the display name as given.
    EXPECT_FALSE(OpenX11ScreenCapture(":9999", 0, 64, 48, &error));
    EXPECT_NE(error.find("cannot open the X display ':9999'"), std::string::npos) << error;
}

// --- the pixel layouts ----------------------------------------------------------

struct LayoutCase {
    const char* name;
    unsigned long red, green, blue;
    bool usable;
};

class PackedPixelLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(PackedPixelLayoutTest, ReadsTheChannelsWhereTheMasksSay) {
    const LayoutCase& layout = GetParam();
    // Only the three layouts with 8 bits per channel are usable. The 565 and 10-bit cases return
    // no layout, and the test stops after checking that.
    const auto parsed = LayoutFromMasks(layout.red, layout.green, layout.blue);
    ASSERT_EQ(parsed.has_value(), layout.usable);
    if (!parsed) {
        return;
    }
    // One pixel of red 0x11, green 0x22, blue 0x33 in that layout.
    const uint32_t pixel = uint32_t((0x11ul << parsed->redShift) | (0x22ul << parsed->greenShift) |
                                    (0x33ul << parsed->blueShift));
    // Two copies of the same 32-bit pixel, in the machine's byte order, make one 8-byte row.
    uint8_t packed[8];
    std::memcpy(packed, &pixel, 4);
    std::memcpy(packed + 4, &pixel, 4);
    uint8_t rgb[6] = {};
    // The output starts zeroed, and both pixels must come back as 11 22 33, so the second pixel of
    // the row must also be read and placed.
    PackedToRgb(packed, 8, 2, 1, *parsed, rgb, 2);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 6),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x11, 0x22, 0x33}));
}

// Xrgb's red mask is the top byte, which is why the test pixel is built from unsigned long shifts
// before the cast down to 32 bits. The lambda turns each case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(Masks, PackedPixelLayoutTest,
                         testing::Values(LayoutCase{"Bgrx", 0xFF0000, 0xFF00, 0xFF, true},
                                         LayoutCase{"Rgbx", 0xFF, 0xFF00, 0xFF0000, true},
                                         LayoutCase{"Xrgb", 0xFF000000, 0xFF0000, 0xFF00, true},
                                         LayoutCase{"Rgb565", 0xF800, 0x7E0, 0x1F, false},
                                         LayoutCase{"TenBits", 0x3FF00000, 0xFFC00, 0x3FF, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qorvan::host
