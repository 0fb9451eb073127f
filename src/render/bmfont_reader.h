#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "render/overlay_font.h"

namespace hexar {

// Reads a binary bitmap-font file (version 3): the glyph table and the
// metrics of its common block. Null for a missing or malformed file; every
// format error is reported on the debug output.
std::unique_ptr<OverlayFont> ReadBMFont(const uint8_t* bytes, size_t size);

}  // namespace hexar
