#pragma once

#include <optional>
#include <string_view>

namespace hexar {

// The video decoders the client knows, by the number the session and the
// statistics overlay use.
enum eDecoderKind : int {
    DecoderKind_Fake = 0,
    DecoderKind_Bitmap = 1,  // named, but has no implementation
    DecoderKind_JPGD = 2,
    DecoderKind_STBI = 3,
    DecoderKind_H264 = 4,
    DecoderKind_MFX = 5,
};

// The kind whose selection name is exactly `name` ("fake", "btmp", "jpgd",
// "stbi", "h264", "mfx"), if any.
std::optional<eDecoderKind> FindDecoderKind(std::string_view name);

const char* DecoderSelectionName(eDecoderKind kind);

// The name the statistics overlay shows ("H264", "JPEG (jpgd)", ...), or
// "Unknown" for a value outside the table.
const char* DecoderDisplayName(eDecoderKind kind);

}  // namespace hexar
