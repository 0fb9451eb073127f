// Arbitrary bytes as the overlay's bitmap-font file. A font the reader
// accepts, and the loader would too, lays out a line of every printable
// character: one quad per character the font has, each at a finite place.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "render/bmfont_reader.h"
#include "render/text_mesh.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "bitmap font: %s\n", what);
        std::abort();
    }
}

const std::string& PrintableCharacters() {
    static const std::string text = [] {
        std::string characters;
        for (char c = ' '; c < 127; ++c) {
            characters.push_back(c);
        }
        return characters;
    }();
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::unique_ptr<hexar::OverlayFont> font = hexar::ReadBMFont(data, size);
    if (!font) {
        return 0;
    }
    for (const auto& [id, glyph] : font->glyphs) {
        Check(id == glyph.id, "glyph filed under another code");
    }
    // The loader refuses a font without these.
    if (font->lineHeight == 0 || font->scaleW == 0 || font->scaleH == 0) {
        return 0;
    }
    hexar::TextMesh mesh;
    const std::string& text = PrintableCharacters();
    hexar::AddTextLine(mesh, {-1.0f, 0.0f}, *font, {1.0f / 640, 1.0f / 360}, {1, 1, 1, 1},
                       text.c_str());
    size_t found = 0;
    for (char c : text) {
        found += font->glyphs.count(uint32_t(c));
    }
    Check(mesh.vertices.size() == 4 * found && mesh.indices.size() == 6 * found,
          "quads do not match the glyphs found");
    for (const hexar::OverlayVertex& vertex : mesh.vertices) {
        Check(std::isfinite(vertex.x) && std::isfinite(vertex.y) && std::isfinite(vertex.u) &&
                  std::isfinite(vertex.v),
              "vertex outside the plane");
    }
    return 0;
}
