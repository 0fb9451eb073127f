#include "render/letterbox.h"

namespace hexar {

void SetViewportDisplaySize(ViewportInfo& viewport, uint16_t width, uint16_t height) {
    viewport.displayWidth = width;
    viewport.displayHeight = height;
    viewport.displayWidthF = float(width);
    viewport.displayHeightF = float(height);
    viewport.displayAspect = viewport.displayWidthF / viewport.displayHeightF;
    ComputeLetterbox(viewport);
}

bool SetViewportRenderedSize(ViewportInfo& viewport, uint16_t width, uint16_t height) {
    if (viewport.renderedWidth == width && viewport.renderedHeight == height) {
        return false;
    }
    viewport.renderedWidth = width;
    viewport.renderedHeight = height;
    viewport.renderedWidthF = float(width);
    viewport.renderedHeightF = float(height);
    viewport.renderedAspect = viewport.renderedWidthF / viewport.renderedHeightF;
    ComputeLetterbox(viewport);
    return true;
}

void ComputeLetterbox(ViewportInfo& v) {
    if (v.displayAspect <= v.renderedAspect) {
        v.offsetX = 0.0f;
        v.renderedToDisplay = v.displayWidthF / v.renderedWidthF;
        v.displayToRendered = v.renderedWidthF / v.displayWidthF;
        v.offsetY = (v.displayHeightF - v.renderedHeightF * v.renderedToDisplay) * 0.5f;
        v.quadScaleX = 1.0f;
        v.quadScaleY = v.displayAspect / v.renderedAspect;
    } else {
        v.offsetY = 0.0f;
        v.renderedToDisplay = v.displayHeightF / v.renderedHeightF;
        v.displayToRendered = v.renderedHeightF / v.displayHeightF;
        v.offsetX = (v.displayWidthF - v.renderedWidthF * v.renderedToDisplay) * 0.5f;
        v.quadScaleX = v.renderedAspect / v.displayAspect;
        v.quadScaleY = 1.0f;
    }
}

}  // namespace hexar
