/*
 * Builds triangle-list quads into a TextMesh. AddQuadIndices appends four zeroed vertices and
 * their six 16-bit indices, and AddTextLine and AddQuad then fill those four vertices in place.
 * Each function returns the index and vertex counts from before it ran, packed into one 32-bit
 * value.
 */
#include "render/text_mesh.h"

#include <cstddef>

#include "render/overlay_font.h"

namespace hexar {
namespace {

uint32_t Pack(size_t indexCount, size_t vertexCount) {
    // Each count keeps only its low 16 bits. For example, 12 indices and 8 vertices pack to
    // 0x000C0008.
    return (uint32_t(indexCount & 0xFFFF) << 16) | uint32_t(vertexCount & 0xFFFF);
}

void SetCorner(OverlayVertex& vertex, float x, float y, float u, float v, Float4 colour) {
    vertex = OverlayVertex{x, y, u, v, colour.r, colour.g, colour.b, colour.a};
}

}  // namespace

uint32_t AddQuadIndices(TextMesh& mesh) {
    // Indices are 16-bit, so the base vertex number wraps at 65536.
    const uint16_t n = uint16_t(mesh.vertices.size() & 0xFFFF);
    const uint32_t packed = Pack(mesh.indices.size(), n);
    mesh.vertices.resize(mesh.vertices.size() + 4, OverlayVertex{});
    // The two triangles, (0,3,2) and (0,2,1) relative to n, share the diagonal from corner 0 to
    // corner 2.
    const uint16_t quad[6] = {n, uint16_t(n + 3), uint16_t(n + 2),
                              n, uint16_t(n + 2), uint16_t(n + 1)};
    mesh.indices.insert(mesh.indices.end(), quad, quad + 6);
    return packed;
}

uint32_t AddTextLine(TextMesh& mesh, Float2 position, const OverlayFont& font, Float2 scale,
                     Float4 colour, const char* text) {
    // Taken before the first glyph, so an empty or fully unknown string returns the current counts
    // and appends nothing.
    const uint32_t before = Pack(mesh.indices.size(), mesh.vertices.size());
    // Texcoords are atlas pixels divided by the atlas size scaleW by scaleH.
    const float invW = 1.0f / float(font.scaleW);
    const float invH = 1.0f / float(font.scaleH);
    float penX = position.x;
    for (const char* p = text; *p != '\0'; ++p) {
        // Signed, as the font's codes are: bytes above 127 are never found.
        const auto code = uint32_t(int32_t(static_cast<signed char>(*p)));
        const auto found = font.glyphs.find(code);
        if (found == font.glyphs.end()) {
            continue;
        }
        const FontGlyph& g = found->second;
        AddQuadIndices(mesh);
        OverlayVertex* corner = &mesh.vertices[mesh.vertices.size() - 4];
        const float x0 = scale.x * float(g.xoffset) + penX;
        // Font y runs down from the line's top. lineHeight - yoffset - height is the glyph's
        // bottom edge above the line's bottom. For example, 20 - 4 - 12 puts it 4 font pixels
        // above the pen.
        const float y0 = scale.y * float(int(font.lineHeight) - g.yoffset - g.height) + position.y;
        const float x1 = x0 + scale.x * float(g.width);
        const float y1 = y0 + scale.y * float(g.height);
        const float u0 = float(g.x) * invW;
        const float u1 = float(g.x + g.width) * invW;
        const float vTop = float(g.y) * invH;
        const float vBottom = float(g.y + g.height) * invH;
        // Corners run bottom-left, bottom-right, top-right, top-left. The bottom corners take
        // vBottom because atlas rows run downward.
        SetCorner(corner[0], x0, y0, u0, vBottom, colour);
        SetCorner(corner[1], x1, y0, u1, vBottom, colour);
        SetCorner(corner[2], x1, y1, u1, vTop, colour);
        SetCorner(corner[3], x0, y1, u0, vTop, colour);
        penX += scale.x * float(g.xadvance);
    }
    return before;
}

uint32_t AddQuad(TextMesh& mesh, Float2 centre, Float2 size, Float4 colour, Float2 a, Float2 b) {
    const uint32_t packed = AddQuadIndices(mesh);
    OverlayVertex* corner = &mesh.vertices[mesh.vertices.size() - 4];
    const float hx = centre.x - size.x * 0.5f;
    const float hy = centre.y - size.y * 0.5f;
    // Corner 0 is the lower-left in clip space (y up). It takes `a.x` with `b.y`, so `a` lands on
    // the visual top-left as promised.
    SetCorner(corner[0], hx, hy, a.x, b.y, colour);
    SetCorner(corner[1], hx + size.x, hy, b.x, b.y, colour);
    SetCorner(corner[2], hx + size.x, hy + size.y, b.x, a.y, colour);
    SetCorner(corner[3], hx, hy + size.y, a.x, a.y, colour);
    return packed;
}

}  // namespace hexar
