#include "render/overlay_font.h"

#include <cstddef>

namespace hexar {

OverlayFont MakeBlockFont(FontImage* image) {
    // Metrics of a 16-pixel line: boxes 7 x 11 with an advance of 9, so
    // neighbouring glyphs stay two pixels apart.
    constexpr uint16_t kTexture = 16;
    OverlayFont font;
    font.lineHeight = 16;
    font.base = 13;
    font.scaleW = kTexture;
    font.scaleH = kTexture;
    for (uint32_t code = 32; code < 127; ++code) {
        FontGlyph g;
        g.id = code;
        g.x = 2;  // inside the white block, away from the texture's edge
        g.y = 2;
        g.xadvance = 9;
        if (code == ' ') {
            g.width = 0;
            g.height = 0;
        } else if (code == '.' || code == ',') {
            g.width = 3;
            g.height = 3;
            g.xoffset = 1;
            g.yoffset = int16_t(font.base - 3);
        } else {
            g.width = 7;
            g.height = 11;
            g.yoffset = int16_t(font.base - 11);
        }
        font.glyphs[code] = g;
    }
    if (image != nullptr) {
        image->width = kTexture;
        image->height = kTexture;
        // Fully covered everywhere: premultiplied white with alpha 1.
        image->pixels.assign(size_t(kTexture) * kTexture * 4, 255);
    }
    return font;
}

}  // namespace hexar
