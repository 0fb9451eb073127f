#include "render/video_filter.h"

#include "foundation/properties.h"

namespace hexar {

const char* VideoFilterName(int filter) {
    switch (filter) {
        case VideoFilter_None:
            return "None";
        case VideoFilter_AdaptiveGaussian:
            return "Adaptive Gaussian Filter";
        case VideoFilter_Bilateral:
            return "Bilateral Filter";
        case VideoFilter_NonLocalMeans:
            return "Non Local Means Filter";
        default:
            return "Unknown";
    }
}

eVideoFilter VideoFilterFromProperties() {
    const int32_t value = GetPropertyInt(kVideoFilterProperty, VideoFilter_None);
    if (value < 0 || value >= kVideoFilterCount) {
        return VideoFilter_None;
    }
    return eVideoFilter(value);
}

eVideoFilter NextVideoFilter(eVideoFilter filter) {
    return eVideoFilter((int(filter) + 1) % kVideoFilterCount);
}

}  // namespace hexar
