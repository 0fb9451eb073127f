/*
 * Names the video filters, reads the user's chosen filter from the property store, and steps
 * through the filters for the cycling shortcut.
 */
#include "render/video_filter.h"

#include "foundation/properties.h"

namespace hexar {

const char* VideoFilterName(VideoFilter filter) {
    switch (filter) {
        case VideoFilter::None:
            return "None";
        case VideoFilter::AdaptiveGaussian:
            return "Adaptive Gaussian Filter";
        case VideoFilter::Bilateral:
            return "Bilateral Filter";
        case VideoFilter::NonLocalMeans:
            return "Non Local Means Filter";
        default:
            return "Unknown";
    }
}

VideoFilter VideoFilterFromProperties() {
    const int32_t value = GetPropertyInt(kVideoFilterProperty, int(VideoFilter::None));
    // An unset property yields None. A stored value outside 0 to kVideoFilterCount - 1, such as 7,
    // also falls back to None.
    if (value < 0 || value >= kVideoFilterCount) {
        return VideoFilter::None;
    }
    return VideoFilter(value);
}

VideoFilter NextVideoFilter(VideoFilter filter) {
    // The modulo wraps the last filter around: NonLocalMeans (3) becomes (4 % 4) = 0, which is
    // None.
    return VideoFilter((int(filter) + 1) % kVideoFilterCount);
}

}  // namespace hexar
