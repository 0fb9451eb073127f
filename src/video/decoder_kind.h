#pragma once

#include <optional>
#include <string_view>

namespace hexar {

// The video decoders the client knows, by the number the session and the
// statistics overlay use.
enum class DecoderKind : int {
    Fake = 0,
    Bitmap = 1,  // named, but has no implementation
    JPGD = 2,
    STBI = 3,
    H264 = 4,
    MFX = 5,
};

// The kind whose selection name is exactly `name` ("fake", "btmp", "jpgd",
// "stbi", "h264", "mfx"), if any.
std::optional<DecoderKind> FindDecoderKind(std::string_view name);

const char* DecoderSelectionName(DecoderKind kind);

// The name the statistics overlay shows ("H264", "JPEG (jpgd)", ...), or
// "Unknown" for a value outside the table.
const char* DecoderDisplayName(DecoderKind kind);

}  // namespace hexar
