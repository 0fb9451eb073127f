/*
 * Draws and reads two rows of black and white blocks near the bottom of a picture, one carrying a
 * frame number and one an input code. LayoutFor derives the block size and both rows' positions
 * from the picture size alone, so the drawing and reading sides agree on every block with no other
 * shared state. The drawer fills whole blocks in a 3-byte RGB buffer. The readers average a square
 * inside each block and treat bright squares as white. A read succeeds only when the fixed end
 * blocks are found and, for the input row, when its check also matches.
 */
#include "protocol/picture_code.h"

#include <algorithm>
#include <array>

namespace hexar {
namespace {

constexpr int kFrameRowBlocks = kPictureCodeBits + 2;
constexpr int kCheckBits = 6;
// White, black, the number, the marker, the check, black, white.
constexpr int kInputRowBlocks = 2 + kPictureCodeBits + 1 + kCheckBits + 2;
// White sits at 0 and black at 1, the number fills blocks 2 to 25, the marker is block 26 and the
// check fills 27 to 32, so the row is 35 blocks long.
constexpr int kInputMarkerBlock = 2 + kPictureCodeBits;
constexpr int kInputCheckBlock = kInputMarkerBlock + 1;

struct Layout {
    int64_t block = 0;
    int64_t x0 = 0;
    int64_t frameRowY = 0;
    int64_t inputRowY = 0;
    bool frameRowFits = false;
    bool inputRowFits = false;
};

Layout LayoutFor(uint32_t width, uint32_t height) {
    Layout layout;
    // The block is a fortieth of the width, clamped to 2..16 pixels and then capped at a quarter
    // of the height. For example, 1920x1080 gives 16, which puts the frame row at y 1048 and the
    // input row at y 1016, with one block of space below each row.
    layout.block = std::clamp<int64_t>(width / 40, 2, 16);
    layout.block = std::min<int64_t>(layout.block, height / 4);
    layout.x0 = layout.block;
    layout.frameRowY = int64_t(height) - 2 * layout.block;
    layout.inputRowY = int64_t(height) - 4 * layout.block;
    // Requiring a block of at least 2 also keeps both row positions non-negative, because the
    // block is at most height/4. At block 16 the frame row needs 16 + 26*16 = 432 pixels of width
    // and the input row needs 576.
    layout.frameRowFits =
        layout.block >= 2 && layout.x0 + kFrameRowBlocks * layout.block <= int64_t(width);
    layout.inputRowFits =
        layout.frameRowFits && layout.x0 + kInputRowBlocks * layout.block <= int64_t(width);
    return layout;
}

// Folds the number and the marker into kCheckBits; the constant keeps an
// all-black row from checking.
uint32_t CheckOf(const InputCode& code) {
    uint32_t check = 0x15 ^ (code.keyMarker ? 0x2A : 0);
    // Shifts of 0, 6, 12 and 18 split the 24 number bits into four 6-bit chunks, which are XORed
    // together.
    for (int shift = 0; shift < kPictureCodeBits; shift += kCheckBits) {
        check ^= (code.lastRecord >> shift) & ((1u << kCheckBits) - 1);
    }
    return check;
}

bool FrameBlockIsWhite(int index, uint32_t frameNumber) {
    if (index == 0) {
        return true;
    }
    if (index == kFrameRowBlocks - 1) {
        return false;
    }
    // Blocks 1 to 24 carry bits 0 to 23, least significant first.
    return ((frameNumber >> (index - 1)) & 1) != 0;
}

bool InputBlockIsWhite(int index, const InputCode& code) {
    if (index == 0 || index == kInputRowBlocks - 1) {
        return true;
    }
    if (index == 1 || index == kInputRowBlocks - 2) {
        return false;
    }
    if (index < kInputMarkerBlock) {
        return ((code.lastRecord >> (index - 2)) & 1) != 0;
    }
    if (index == kInputMarkerBlock) {
        return code.keyMarker;
    }
    return ((CheckOf(code) >> (index - kInputCheckBlock)) & 1) != 0;
}

// The buffer must hold width*height*3 bytes; the fit checks in the layout keep every block inside
// it.
void FillBlock(uint8_t* rgb, uint32_t width, int64_t x, int64_t y, int64_t size, bool white) {
    const uint8_t value = white ? 255 : 0;
    for (int64_t row = y; row < y + size; ++row) {
        std::fill_n(rgb + (size_t(row) * width + size_t(x)) * 3, size_t(size) * 3, value);
    }
}

// Reads the blocks of one row, each from the middle half of the block, away
// from the blur at its edges.
class RowReader {
public:
    RowReader(const PicturePixels& picture, const Layout& layout, int64_t y)
        : picture_(picture), layout_(layout), y_(y) {}

    bool IsWhite(int index) const {
        // A block of 16 gives an inset of 4 and a span of 8, so pixels 4 to 11 of the block are
        // averaged on both axes; a block of 2 gives an inset of 0 and a single pixel.
        const int64_t inset = layout_.block / 4;
        const int64_t span = std::max<int64_t>(1, layout_.block / 2);
        const size_t stride = size_t(picture_.width) * size_t(picture_.bytesPerPixel);
        int64_t sum = 0;
        for (int64_t y = 0; y < span; ++y) {
            const uint8_t* p =
                picture_.pixels + size_t(y_ + inset + y) * stride +
                size_t(layout_.x0 + index * layout_.block + inset) * size_t(picture_.bytesPerPixel);
            for (int64_t x = 0; x < span; ++x, p += picture_.bytesPerPixel) {
                // Red and blue weigh the same, so RGB and BGR read alike.
                sum += picture_.lumaFirst ? p[0] : (p[0] + 2 * p[1] + p[2]) >> 2;
            }
        }
        // An average of 128 or more counts as white.
        return sum / (span * span) >= 128;
    }

private:
    // The reader holds references, so the picture and layout must outlive it, as they do in the
    // callers that create it locally.
    const PicturePixels& picture_;
    const Layout& layout_;
    int64_t y_;
};

// RGB needs three bytes a pixel; a luma picture needs only one.
bool Readable(const PicturePixels& picture) {
    return picture.pixels != nullptr &&
           (picture.bytesPerPixel >= 3 || (picture.lumaFirst && picture.bytesPerPixel >= 1));
}

}  // namespace

void DrawPictureCode(uint8_t* rgb, uint32_t width, uint32_t height, uint32_t frameNumber,
                     const std::optional<InputCode>& input) {
    const Layout layout = LayoutFor(width, height);
    // A picture too small for the frame row gets no marks at all. The input row also requires the
    // frame row to fit, so it never appears alone.
    if (!layout.frameRowFits) {
        return;
    }
    for (int i = 0; i < kFrameRowBlocks; ++i) {
        FillBlock(rgb, width, layout.x0 + i * layout.block, layout.frameRowY, layout.block,
                  FrameBlockIsWhite(i, frameNumber & kPictureCodeMask));
    }
    if (!input || !layout.inputRowFits) {
        return;
    }
    // The record number is masked to 24 bits, so the drawn code is exactly what a reader can
    // return.
    const InputCode code{input->lastRecord & kPictureCodeMask, input->keyMarker};
    for (int i = 0; i < kInputRowBlocks; ++i) {
        FillBlock(rgb, width, layout.x0 + i * layout.block, layout.inputRowY, layout.block,
                  InputBlockIsWhite(i, code));
    }
}

std::optional<uint32_t> ReadFrameCode(const PicturePixels& picture) {
    const Layout layout = LayoutFor(picture.width, picture.height);
    if (!layout.frameRowFits || !Readable(picture)) {
        return std::nullopt;
    }
    const RowReader row(picture, layout, layout.frameRowY);
    // The end markers are checked before any number bit, so a picture without the code costs only
    // two block reads.
    if (!row.IsWhite(0) || row.IsWhite(kFrameRowBlocks - 1)) {
        return std::nullopt;
    }
    uint32_t code = 0;
    for (int bit = 0; bit < kPictureCodeBits; ++bit) {
        if (row.IsWhite(bit + 1)) {
            code |= 1u << bit;
        }
    }
    return code;
}

std::optional<InputCode> ReadInputCode(const PicturePixels& picture) {
    const Layout layout = LayoutFor(picture.width, picture.height);
    if (!layout.inputRowFits || !Readable(picture)) {
        return std::nullopt;
    }
    const RowReader frameRow(picture, layout, layout.frameRowY);
    const RowReader row(picture, layout, layout.inputRowY);
    // The frame row's markers are checked as well, because the input row is drawn only together
    // with the frame row. The input row's four fixed blocks are checked next.
    if (!frameRow.IsWhite(0) || frameRow.IsWhite(kFrameRowBlocks - 1) || !row.IsWhite(0) ||
        row.IsWhite(1) || row.IsWhite(kInputRowBlocks - 2) || !row.IsWhite(kInputRowBlocks - 1)) {
        return std::nullopt;
    }
    InputCode code;
    for (int bit = 0; bit < kPictureCodeBits; ++bit) {
        if (row.IsWhite(bit + 2)) {
            code.lastRecord |= 1u << bit;
        }
    }
    code.keyMarker = row.IsWhite(kInputMarkerBlock);
    uint32_t check = 0;
    for (int bit = 0; bit < kCheckBits; ++bit) {
        if (row.IsWhite(kInputCheckBlock + bit)) {
            check |= 1u << bit;
        }
    }
    // The check is recomputed from the decoded number and marker, and any mismatch rejects the
    // whole row.
    if (check != CheckOf(code)) {
        return std::nullopt;
    }
    return code;
}

}  // namespace hexar
