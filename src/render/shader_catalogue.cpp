/*
 * Builds GL shader objects on demand from the embedded GLSL texts. A fixed catalogue maps each
 * effect and stage to a source name and a table of resource numbers by permutation, where 0 marks
 * a permutation with no shader. GetShader prepends a version line and defines, compiles, and
 * caches the result by effect, stage, permutation and option. LinkShaderProgram then joins a
 * vertex and a pixel object and binds the samplers t0 and t1 to texture units 0 and 1.
 */
#include "render/shader_catalogue.h"

#include <string_view>

#include "render/shader_sources.h"

namespace hexar {
namespace {

constexpr int kMaxPermutation = 30;

// Resource numbers of the video pixel shader by permutation; 0: none.
constexpr int kVideoPixelResources[kMaxPermutation + 1] = {
    11101, 11107, 11113, 0, 11102, 11108, 11114, 0, 11103, 11109, 11115, 0, 0, 0, 0, 0,
    11104, 11110, 11116, 0, 11105, 11111, 11117, 0, 11106, 11112, 11118, 0, 0, 0, 0,
};

struct CatalogueEntry {
    ShaderEffect effect;
    ShaderStage stage;
    const int* resources;  // indexed by permutation
    int resourceCount;
    const char* sourceName;
    // Only when this is true does GetShader turn the permutation's bits into these three defines.
    bool videoDefines;  // the permutation sets YCBCR_CONVERT, INVERSE_FILTER, VIDEO_FILTER
};

constexpr int kVertexResource[1] = {10087};
constexpr int kNlmFinalResource[1] = {10131};
constexpr int kNlmPrePassResource[1] = {10130};

// Entries with a one-element table accept only permutation 0.
constexpr CatalogueEntry kCatalogue[] = {
    {ShaderEffect::Video, ShaderStage::Vertex, kVertexResource, 1, "video.vert.glsl", false},
    {ShaderEffect::Video, ShaderStage::Pixel, kVideoPixelResources, kMaxPermutation + 1,
     "video.frag.glsl", true},
    {ShaderEffect::NlmFinal, ShaderStage::Pixel, kNlmFinalResource, 1, "nlm_final.frag.glsl",
     false},
    {ShaderEffect::NlmPrePass, ShaderStage::Pixel, kNlmPrePassResource, 1, "nlm_prepass.frag.glsl",
     false},
};

const CatalogueEntry* FindEntry(ShaderEffect effect, ShaderStage stage) {
    for (const CatalogueEntry& entry : kCatalogue) {
        if (entry.effect == effect && entry.stage == stage) {
            return &entry;
        }
    }
    return nullptr;
}

const char* FindSource(std::string_view name) {
    for (const auto& source : render_shaders::kEmbeddedShaderSources) {
        if (name == source.name) {
            return source.text;
        }
    }
    return nullptr;
}

std::string ShaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(size_t(length > 0 ? length : 0), '\0');
    if (length > 0) {
        glGetShaderInfoLog(shader, length, nullptr, log.data());
    }
    return log;
}

}  // namespace

ShaderObject::~ShaderObject() {
    glDeleteShader(shader_);
}

// Gives 0 for an unknown effect and stage pair or an out-of-range permutation, as well as for the
// table's own 0 entries.
int ShaderManager::ResourceId(ShaderEffect effect, ShaderStage stage, int permutation) {
    const CatalogueEntry* entry = FindEntry(effect, stage);
    if (entry == nullptr || permutation < 0 || permutation >= entry->resourceCount) {
        return 0;
    }
    return entry->resources[permutation];
}

int32_t ShaderManager::GetShader(ShaderEffect effect, ShaderStage stage, int permutation,
                                 const ShaderObject** shader, ShaderOption option) {
    *shader = nullptr;
    // The option is part of the key, so the same permutation with a different option compiles a
    // separate object. Returned pointers belong to the cache's unique_ptrs and stay valid while
    // the manager holds them.
    const auto key = std::make_tuple(effect, stage, permutation, option);
    if (auto cached = cache_.find(key); cached != cache_.end()) {
        *shader = cached->second.get();
        return kShaderOk;
    }
    const CatalogueEntry* entry = FindEntry(effect, stage);
    const char* body = entry != nullptr ? FindSource(entry->sourceName) : nullptr;
    if (body == nullptr || ResourceId(effect, stage, permutation) == 0) {
        lastError_ = "no shader for effect " + std::to_string(int(effect)) + ", stage " +
                     std::to_string(int(stage)) + ", permutation " + std::to_string(permutation);
        return kShaderFail;
    }
    std::string source = "#version 330 core\n";
    if (entry->videoDefines) {
        // Permutation 22 (binary 10110), for example, gives VIDEO_FILTER 2, INVERSE_FILTER 1 and
        // YCBCR_CONVERT 1.
        source += "#define VIDEO_FILTER " + std::to_string(permutation & 3) + "\n";
        source += "#define INVERSE_FILTER " + std::to_string((permutation >> 2) & 3) + "\n";
        source += "#define YCBCR_CONVERT " + std::to_string((permutation >> 4) & 1) + "\n";
    }
    if (stage == ShaderStage::Pixel) {
        source += std::string("#define VERTEX_COLOUR ") +
                  (option == ShaderOption::WhiteVertexColour ? "0" : "1") + "\n";
    }
    // Without this, the compiler log would count the prepended lines and its line numbers would
    // not match the source file.
    source += "#line 1\n";
    source += body;

    const GLuint object =
        glCreateShader(stage == ShaderStage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    if (object == 0) {
        lastError_ = "glCreateShader failed";
        return kShaderFail;
    }
    const char* text = source.c_str();
    glShaderSource(object, 1, &text, nullptr);
    glCompileShader(object);
    GLint compiled = GL_FALSE;
    glGetShaderiv(object, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        lastError_ = std::string(entry->sourceName) + " (permutation " +
                     std::to_string(permutation) + "): " + ShaderLog(object);
        glDeleteShader(object);
        return kShaderFail;
    }
    auto created = std::make_unique<ShaderObject>(
        object, stage, stage == ShaderStage::Vertex ? std::move(source) : std::string());
    *shader = created.get();
    cache_.emplace(key, std::move(created));
    return kShaderOk;
}

GLuint LinkShaderProgram(const ShaderObject& vertex, const ShaderObject& pixel,
                         std::string* error) {
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex.Get());
    glAttachShader(program, pixel.Get());
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        if (error != nullptr) {
            GLint length = 0;
            glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
            error->assign(size_t(length > 0 ? length : 0), '\0');
            if (length > 0) {
                glGetProgramInfoLog(program, length, nullptr, error->data());
            }
        }
        glDeleteProgram(program);
        return 0;
    }
    // After a successful link the program no longer needs the shader objects attached, so they can
    // be freed later without it.
    glDetachShader(program, vertex.Get());
    glDetachShader(program, pixel.Get());
    // Sampler uniforms can only be set on the bound program; the function unbinds it again before
    // returning.
    glUseProgram(program);
    if (const GLint t0 = glGetUniformLocation(program, "t0"); t0 >= 0) {
        glUniform1i(t0, 0);
    }
    if (const GLint t1 = glGetUniformLocation(program, "t1"); t1 >= 0) {
        glUniform1i(t1, 1);
    }
    glUseProgram(0);
    return program;
}

}  // namespace hexar
