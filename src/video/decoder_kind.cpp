#include "video/decoder_kind.h"

#include <iterator>

namespace hexar {
namespace {

struct DecoderNames {
    eDecoderKind kind;
    const char* selectionName;
    const char* displayName;
};

constexpr DecoderNames kDecoderNames[] = {
    {DecoderKind_Fake, "fake", "Fake image"},  {DecoderKind_Bitmap, "btmp", "AndroidBitmap"},
    {DecoderKind_JPGD, "jpgd", "JPEG (jpgd)"}, {DecoderKind_STBI, "stbi", "JPEG (STBI)"},
    {DecoderKind_H264, "h264", "H264"},        {DecoderKind_MFX, "mfx", "MFX"},
};

const DecoderNames* FindNames(eDecoderKind kind) {
    for (const DecoderNames& names : kDecoderNames) {
        if (names.kind == kind) {
            return &names;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<eDecoderKind> FindDecoderKind(std::string_view name) {
    for (const DecoderNames& names : kDecoderNames) {
        if (name == names.selectionName) {
            return names.kind;
        }
    }
    return std::nullopt;
}

const char* DecoderSelectionName(eDecoderKind kind) {
    const DecoderNames* names = FindNames(kind);
    return names ? names->selectionName : "";
}

const char* DecoderDisplayName(eDecoderKind kind) {
    const DecoderNames* names = FindNames(kind);
    return names ? names->displayName : "Unknown";
}

}  // namespace hexar
