#pragma once

#include <cstdint>

namespace hexar {

// How the video ("rendered") sits in the window's client area ("display").
// The renderer computes it; cursor mapping and input capture read it.
struct ViewportInfo {
    uint16_t displayWidth = 1280, displayHeight = 720;
    float displayWidthF = 1280.0f, displayHeightF = 720.0f, displayAspect = 1280.0f / 720.0f;
    uint16_t renderedWidth = 1280, renderedHeight = 720;
    float renderedWidthF = 1280.0f, renderedHeightF = 720.0f, renderedAspect = 1280.0f / 720.0f;
    float offsetX = 0.0f, offsetY = 0.0f;
    float displayToRendered = 1.0f;
    float renderedToDisplay = 1.0f;
    float quadScaleX = 1.0f, quadScaleY = 1.0f;
};

}  // namespace hexar
