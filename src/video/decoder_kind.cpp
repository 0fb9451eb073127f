/*
 * Maps each DecoderKind to a short selection name and a display name through one table, searched
 * linearly in both directions.
 */
#include "video/decoder_kind.h"

#include <iterator>

namespace hexar {
namespace {

struct DecoderNames {
    DecoderKind kind;
    const char* selectionName;
    const char* displayName;
};

// Each of the six kinds appears once; a kind missing from the table gets an empty selection name
// and the display name Unknown.
constexpr DecoderNames kDecoderNames[] = {
    {DecoderKind::Fake, "fake", "Fake image"},  {DecoderKind::Bitmap, "btmp", "AndroidBitmap"},
    {DecoderKind::JPGD, "jpgd", "JPEG (jpgd)"}, {DecoderKind::STBI, "stbi", "JPEG (STBI)"},
    {DecoderKind::H264, "h264", "H264"},        {DecoderKind::MFX, "mfx", "MFX"},
};

const DecoderNames* FindNames(DecoderKind kind) {
    for (const DecoderNames& names : kDecoderNames) {
        if (names.kind == kind) {
            return &names;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<DecoderKind> FindDecoderKind(std::string_view name) {
    for (const DecoderNames& names : kDecoderNames) {
        // Matching is exact and case-sensitive, so "H264" finds nothing.
        if (name == names.selectionName) {
            return names.kind;
        }
    }
    return std::nullopt;
}

const char* DecoderSelectionName(DecoderKind kind) {
    const DecoderNames* names = FindNames(kind);
    return names ? names->selectionName : "";
}

const char* DecoderDisplayName(DecoderKind kind) {
    const DecoderNames* names = FindNames(kind);
    return names ? names->displayName : "Unknown";
}

}  // namespace hexar
