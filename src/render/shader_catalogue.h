#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace hexar {

// Status values of the catalogue.
constexpr int32_t kShaderOk = 0;
constexpr int32_t kShaderFail = int32_t(0x80004005u);

enum class ShaderStage : int {
    Vertex = 0,
    Pixel = 1,
    Compute = 2,
};

// Effect numbers of the shaders the renderer uses.
enum class ShaderEffect : int {
    Video = 24,       // vertex pass-through and the video pixel shaders
    NlmFinal = 35,    // non-local means, second pass
    NlmPrePass = 37,  // non-local means, first pass
};

// Compile options beside the permutation number.
enum class ShaderOption : uint32_t {
    None = 0,
    // The pixel shader does not read the vertex colour: for quads drawn in
    // white, where multiplying by it changes nothing and only costs time
    // (software rasterisers interpolate every input of every pixel).
    WhiteVertexColour = 1,
};

// Permutation number of the video pixel shader.
constexpr int VideoPermutation(int ycbcrConvert, int inverseFilter, int videoFilter) {
    return videoFilter + 4 * inverseFilter + 16 * ycbcrConvert;
}

// One compiled shader stage. A vertex shader also keeps its source, the
// counterpart of the bytecode an input layout is checked against.
class ShaderObject {
public:
    ShaderObject(GLuint shader, ShaderStage stage, std::string source)
        : shader_(shader), stage_(stage), source_(std::move(source)) {}
    ~ShaderObject();
    ShaderObject(const ShaderObject&) = delete;
    ShaderObject& operator=(const ShaderObject&) = delete;

    GLuint Get() const { return shader_; }
    ShaderStage Stage() const { return stage_; }
    const std::string& Source() const { return source_; }

private:
    GLuint shader_;
    ShaderStage stage_;
    std::string source_;
};

// Finds shaders by effect, stage and permutation, compiles them from the
// GLSL sources built into the program, and keeps them for its lifetime.
// Needs the GL context current on the calling thread.
class ShaderManager {
public:
    ShaderManager() = default;
    ~ShaderManager() = default;
    ShaderManager(const ShaderManager&) = delete;
    ShaderManager& operator=(const ShaderManager&) = delete;

    // kShaderOk with the cached or newly compiled shader in `*shader`, or
    // kShaderFail (`*shader` null) when the catalogue has no such shader or
    // it does not compile; LastError() then says why.
    int32_t GetShader(ShaderEffect effect, ShaderStage stage, int permutation,
                      const ShaderObject** shader, ShaderOption option = ShaderOption::None);

    // The resource number of (effect, stage, permutation), or 0 when the
    // catalogue has no shader there.
    static int ResourceId(ShaderEffect effect, ShaderStage stage, int permutation);

    const std::string& LastError() const { return lastError_; }

private:
    std::map<std::tuple<ShaderEffect, ShaderStage, int, ShaderOption>,
             std::unique_ptr<ShaderObject>>
        cache_;
    std::string lastError_;
};

// Links a vertex and a pixel shader into a program whose samplers t0 and t1
// read texture units 0 and 1. 0 with the log in `error` on failure.
GLuint LinkShaderProgram(const ShaderObject& vertex, const ShaderObject& pixel, std::string* error);

}  // namespace hexar
