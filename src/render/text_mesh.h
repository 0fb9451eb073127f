#pragma once

#include <cstdint>
#include <vector>

namespace hexar {

struct OverlayFont;

struct Float2 {
    float x = 0, y = 0;
};
struct Float4 {
    float r = 0, g = 0, b = 0, a = 0;
};

// One vertex of the overlay and video meshes: clip-space position (y up),
// texture coordinate and RGBA colour; 32 bytes.
struct OverlayVertex {
    float x, y;
    float u, v;
    float r, g, b, a;
};
static_assert(sizeof(OverlayVertex) == 32);

// Triangle lists of quads, built on the CPU and uploaded in one piece.
// Meshes only grow; the owner clears them.
struct TextMesh {
    std::vector<OverlayVertex> vertices;
    std::vector<uint16_t> indices;
};

// Appends four zero vertices and the six indices of two triangles. Returns
// the index count before the call in the high 16 bits and the vertex count
// in the low 16 bits.
uint32_t AddQuadIndices(TextMesh& mesh);

// Appends one glyph quad per character of `text` found in the font, starting
// with the bottom-left of the line box at `position`; `scale` turns font
// pixels into clip-space units. Returns the counts from before the first
// glyph, packed as AddQuadIndices does.
uint32_t AddTextLine(TextMesh& mesh, Float2 position, const OverlayFont& font, Float2 scale,
                     Float4 colour, const char* text);

// Appends a quad centred at `centre` with `size`; texcoord `a` belongs to the
// top-left corner and `b` to the bottom-right.
uint32_t AddQuad(TextMesh& mesh, Float2 centre, Float2 size, Float4 colour, Float2 a, Float2 b);

}  // namespace hexar
