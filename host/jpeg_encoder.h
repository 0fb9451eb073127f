#pragma once

// Baseline JPEG from RGB pixels with libjpeg(-turbo), for the render
// server's still-image video frames.

#include <cstdint>
#include <string>
#include <vector>

namespace qorvan::host {

// `rgb` holds width x height pixels of 3 bytes, top row first. Returns the
// JPEG file bytes, or an empty vector (with `error` set) when libjpeg fails.
std::vector<uint8_t> EncodeJpeg(const uint8_t* rgb, uint32_t width, uint32_t height, int quality,
                                std::string* error = nullptr);

}  // namespace qorvan::host
