#include "render/bmfont_reader.h"

#include <cstring>

#include "foundation/debug_print.h"

namespace hexar {
namespace {

uint16_t U16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr size_t kBlockHeader = 5;
constexpr size_t kCommonSize = 15;
constexpr size_t kCharSize = 20;
constexpr size_t kKerningSize = 10;

}  // namespace

std::unique_ptr<OverlayFont> ReadBMFont(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size == 0) {
        return nullptr;
    }
    if (size <= 3) {
        DebugPrint("Could not read magic number.\n");
        return nullptr;
    }
    if (std::memcmp(bytes, "BMF", 3) != 0 || bytes[3] != 3) {
        DebugPrint("Not a valid BMFont stream.\n");
        return nullptr;
    }
    auto font = std::make_unique<OverlayFont>();
    size_t at = 4;
    while (size - at >= kBlockHeader) {
        const uint8_t type = bytes[at];
        const uint32_t blockSize = U32(bytes + at + 1);
        at += kBlockHeader;
        const size_t left = size - at;
        switch (type) {
            case 1:  // info: not used
                if (blockSize > left) {
                    // Skipping it would leave the file.
                    DebugPrint("Cloud not read block info (%d)\n", int(left));
                    return nullptr;
                }
                at += blockSize;
                break;
            case 2:  // common: always read as 15 bytes
                if (blockSize < kCommonSize || left < kCommonSize) {
                    DebugPrint("Error reading COMMON info.\n");
                    return nullptr;
                }
                font->lineHeight = U16(bytes + at);
                font->base = U16(bytes + at + 2);
                font->scaleW = U16(bytes + at + 4);
                font->scaleH = U16(bytes + at + 6);
                at += kCommonSize;
                break;
            case 3:  // pages: file names, not used
                if (blockSize > left) {
                    DebugPrint("Error reading PAGES info.\n");
                    return nullptr;
                }
                at += blockSize;
                break;
            case 4:  // chars
                for (uint32_t i = 0; i < blockSize / kCharSize; ++i) {
                    if (size - at < kCharSize) {
                        DebugPrint("Error reading CHAR info.\n");
                        return nullptr;
                    }
                    const uint8_t* p = bytes + at;
                    FontGlyph glyph;
                    glyph.id = U32(p);
                    glyph.x = U16(p + 4);
                    glyph.y = U16(p + 6);
                    glyph.width = U16(p + 8);
                    glyph.height = U16(p + 10);
                    glyph.xoffset = int16_t(U16(p + 12));
                    glyph.yoffset = int16_t(U16(p + 14));
                    glyph.xadvance = int16_t(U16(p + 16));
                    glyph.page = p[18];
                    font->glyphs[glyph.id] = glyph;
                    at += kCharSize;
                }
                break;
            case 5:  // kerning pairs: checked, not used
                for (uint32_t i = 0; i < blockSize / kKerningSize; ++i) {
                    if (size - at < kKerningSize) {
                        DebugPrint("Error reading kerning pairs #%d.\n", int(i));
                        return nullptr;
                    }
                    at += kKerningSize;
                }
                break;
            case 0:
                DebugPrint("Invalid block type: %d\n", type);
                return nullptr;
            default:
                DebugPrint("Unknown block type: %d\n", type);
                return nullptr;
        }
    }
    if (at != size) {
        DebugPrint("Cloud not read block info (%d)\n", int(size - at));
        return nullptr;
    }
    return font;
}

}  // namespace hexar
