#include "render/shader_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "render_fixture.h"

namespace hexar {
namespace {

using render_testing::RenderFixture;

TEST(ShaderCatalogueTable, PermutationNumbersAndResources) {
    EXPECT_EQ(VideoPermutation(1, 0, 0), 16);
    EXPECT_EQ(VideoPermutation(1, 0, 2), 18);
    EXPECT_EQ(VideoPermutation(1, 2, 1), 25);
    EXPECT_EQ(ShaderManager::ResourceId(ShaderEffect::Video, ShaderStage::Vertex, 0), 10087);
    EXPECT_EQ(ShaderManager::ResourceId(ShaderEffect::Video, ShaderStage::Pixel, 0), 11101);
    EXPECT_EQ(ShaderManager::ResourceId(ShaderEffect::Video, ShaderStage::Pixel, 17), 11110);
    EXPECT_EQ(ShaderManager::ResourceId(ShaderEffect::Video, ShaderStage::Pixel, 26), 11118);
    EXPECT_EQ(ShaderManager::ResourceId(ShaderEffect::Video, ShaderStage::Pixel, 3), 0);
    EXPECT_EQ(ShaderManager::ResourceId(ShaderEffect::NlmFinal, ShaderStage::Pixel, 0), 10131);
    EXPECT_EQ(ShaderManager::ResourceId(ShaderEffect::NlmPrePass, ShaderStage::Pixel, 0), 10130);
    EXPECT_EQ(ShaderManager::ResourceId(ShaderEffect::Video, ShaderStage::Compute, 0), 0);
}

TEST_F(RenderFixture, EveryCataloguedShaderCompilesAndTheGapsFail) {
    ASSERT_TRUE(Open(64, 64));
    ShaderManager shaders;
    const std::set<int> present = {0, 1, 2, 4, 5, 6, 8, 9, 10, 16, 17, 18, 20, 21, 22, 24, 25, 26};
    for (int permutation = 0; permutation <= 31; ++permutation) {
        const ShaderObject* shader = nullptr;
        const int32_t status =
            shaders.GetShader(ShaderEffect::Video, ShaderStage::Pixel, permutation, &shader);
        if (present.count(permutation) != 0) {
            EXPECT_EQ(status, kShaderOk) << permutation << ": " << shaders.LastError();
            EXPECT_NE(shader, nullptr);
        } else {
            EXPECT_EQ(status, int32_t(0x80004005u)) << permutation;
            EXPECT_EQ(shader, nullptr);
        }
    }
    const ShaderObject* vertex = nullptr;
    ASSERT_EQ(shaders.GetShader(ShaderEffect::Video, ShaderStage::Vertex, 0, &vertex), kShaderOk);
    EXPECT_FALSE(vertex->Source().empty());  // kept for input layouts
    const ShaderObject* again = nullptr;
    ASSERT_EQ(shaders.GetShader(ShaderEffect::Video, ShaderStage::Vertex, 0, &again), kShaderOk);
    EXPECT_EQ(again, vertex);  // cached
    const ShaderObject* other = nullptr;
    EXPECT_EQ(shaders.GetShader(ShaderEffect::NlmFinal, ShaderStage::Pixel, 0, &other), kShaderOk);
    EXPECT_EQ(shaders.GetShader(ShaderEffect::NlmPrePass, ShaderStage::Pixel, 0, &other),
              kShaderOk);
    EXPECT_EQ(shaders.GetShader(ShaderEffect(36), ShaderStage::Pixel, 0, &other), kShaderFail);
    EXPECT_EQ(shaders.GetShader(ShaderEffect::Video, ShaderStage::Compute, 0, &other), kShaderFail);
}

TEST_F(RenderFixture, TheWhiteQuadOptionIsAVariantOfItsOwn) {
    ASSERT_TRUE(Open(64, 64));
    ShaderManager shaders;
    for (const auto& [effect, permutation] : {std::pair{ShaderEffect::Video, 16},
                                              {ShaderEffect::Video, 17},
                                              {ShaderEffect::Video, 18},
                                              {ShaderEffect::NlmFinal, 0}}) {
        const ShaderObject* plain = nullptr;
        const ShaderObject* white = nullptr;
        ASSERT_EQ(shaders.GetShader(effect, ShaderStage::Pixel, permutation, &plain), kShaderOk);
        ASSERT_EQ(shaders.GetShader(effect, ShaderStage::Pixel, permutation, &white,
                                    ShaderOption::WhiteVertexColour),
                  kShaderOk)
            << shaders.LastError();
        EXPECT_NE(plain, white) << int(effect) << "/" << permutation;
    }
    const ShaderObject* none = nullptr;
    EXPECT_EQ(shaders.GetShader(ShaderEffect::Video, ShaderStage::Pixel, 3, &none,
                                ShaderOption::WhiteVertexColour),
              kShaderFail);
}

}  // namespace
}  // namespace hexar
