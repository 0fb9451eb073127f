/*
 * Checks the text-mesh helpers against a font with one glyph. The tests cover how quad indices are
 * packed into counts, where a glyph lands in clip space given the font's metrics, which texture
 * rows each corner takes, and that characters the font lacks add no geometry.
 */
#include "render/text_mesh.h"

#include <gtest/gtest.h>

#include "render/overlay_font.h"

namespace hexar {
namespace {

// Only 'A' has a glyph, so any other character is unknown. The expected positions below come from
// these metrics.
OverlayFont OneGlyphFont() {
    OverlayFont font;
    font.lineHeight = 32;
    font.base = 26;
    font.scaleW = 256;
    font.scaleH = 128;
    FontGlyph a;
    a.id = 'A';
    a.x = 16;
    a.y = 32;
    a.width = 10;
    a.height = 20;
    a.xoffset = 1;
    a.yoffset = 4;
    a.xadvance = 12;
    font.glyphs['A'] = a;
    return font;
}

TEST(TextMesh, QuadIndicesFormTwoTrianglesAndPackTheCounts) {
    TextMesh mesh;
    // The returned word packs the counts from before the call: the index count in the high 16 bits
    // and the vertex count in the low 16. The first call sees 0 and 0, and the second sees 6
    // indices and 4 vertices.
    EXPECT_EQ(AddQuadIndices(mesh), 0u);
    EXPECT_EQ(AddQuadIndices(mesh), (6u << 16) | 4u);
    ASSERT_EQ(mesh.indices.size(), 12u);
    const std::vector<uint16_t> second(mesh.indices.begin() + 6, mesh.indices.end());
    // The second quad's indices are offset by its first vertex, 4, which gives the triangles 4-7-6
    // and 4-6-5.
    EXPECT_EQ(second, (std::vector<uint16_t>{4, 7, 6, 4, 6, 5}));
}

TEST(TextMesh, UnknownCharactersAreSkippedWithoutMovingThePen) {
    const OverlayFont font = OneGlyphFont();
    TextMesh mesh;
    // Pixels to clip space for a 1280 x 720 view: clip space is 2 units across, so one pixel is
    // 2/1280 wide.
    const Float2 scale{2.0f / 1280.0f, 2.0f / 720.0f};
    AddTextLine(mesh, {0, 0}, font, scale, {1, 1, 1, 1}, "A?\xC1");
    // Only the 'A' yields a quad, and the other two characters add no vertices.
    ASSERT_EQ(mesh.vertices.size(), 4u);
    EXPECT_EQ(mesh.indices.size(), 6u);
    // A 10 x 20 glyph spans 0.015625 by 0.0555556 in clip space.
    EXPECT_NEAR(mesh.vertices[2].x - mesh.vertices[0].x, 0.015625f, 1e-6);
    EXPECT_NEAR(mesh.vertices[2].y - mesh.vertices[0].y, 0.0555556f, 1e-6);
    // The box bottom sits lineHeight - yoffset - height font pixels up.
    EXPECT_NEAR(mesh.vertices[0].y, 8 * scale.y, 1e-6);
    // The left edge sits xoffset, which is 1 font pixel, right of the pen.
    EXPECT_NEAR(mesh.vertices[0].x, 1 * scale.x, 1e-6);
    // Texture corners: bottom-left takes the glyph's bottom row.
    EXPECT_NEAR(mesh.vertices[0].u, 16.0f / 256, 1e-6);
    EXPECT_NEAR(mesh.vertices[0].v, 52.0f / 128, 1e-6);
    EXPECT_NEAR(mesh.vertices[2].v, 32.0f / 128, 1e-6);

    // This line is appended to the same mesh, so its two quads start at vertices 4 and 8. Their
    // left edges differ by exactly xadvance, 12 font pixels.
    AddTextLine(mesh, {0, 0}, font, scale, {1, 1, 1, 1}, "AA");
    EXPECT_NEAR(mesh.vertices[8].x - mesh.vertices[4].x, 12 * scale.x, 1e-6);
}

TEST(TextMesh, QuadCornersAndTexcoords) {
    TextMesh mesh;
    // The position is the quad's centre, so a 2 x 1.8 quad at the origin has its corners at ±1 and
    // ±0.9.
    AddQuad(mesh, {0, 0}, {2, 1.8f}, {1, 1, 1, 1}, {0, 0}, {1, 1});
    ASSERT_EQ(mesh.vertices.size(), 4u);
    EXPECT_FLOAT_EQ(mesh.vertices[0].x, -1);
    EXPECT_FLOAT_EQ(mesh.vertices[0].y, -0.9f);
    EXPECT_FLOAT_EQ(mesh.vertices[0].v, 1);  // bottom-left shows the last row
    // Vertex 2 is the top-right corner, with u 1 and the texture's first row, v 0.
    EXPECT_FLOAT_EQ(mesh.vertices[2].x, 1);
    EXPECT_FLOAT_EQ(mesh.vertices[2].y, 0.9f);
    EXPECT_FLOAT_EQ(mesh.vertices[2].u, 1);
    EXPECT_FLOAT_EQ(mesh.vertices[2].v, 0);
}

}  // namespace
}  // namespace hexar
