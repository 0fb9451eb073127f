#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hexar {

// The post-filter applied to YCbCr video before display.
enum class VideoFilter : int {
    None = 0,
    AdaptiveGaussian = 1,
    Bilateral = 2,
    NonLocalMeans = 3,
};
constexpr int kVideoFilterCount = 4;

// The settings key holding the filter chosen by the user, as its number.
inline constexpr const char* kVideoFilterProperty = "Cloud.Render.VideoFilter";

// The developer shortcut that cycles the filter (RenderingManager::
// CycleVideoFilter): this virtual key with Ctrl+Alt+Shift, like the window's
// other local shortcuts; consumed, and only with developer shortcuts on.
inline constexpr uint8_t kVideoFilterShortcutKey = 'F';

// "None", "Adaptive Gaussian Filter", ...; "Unknown" outside the table.
const char* VideoFilterName(VideoFilter filter);

// The filter stored under kVideoFilterProperty; None when it is unset or not
// one of the four values.
VideoFilter VideoFilterFromProperties();

// The filter after `filter` in the order of the table, wrapping around
// (the developer shortcut cycles through them).
VideoFilter NextVideoFilter(VideoFilter filter);

}  // namespace hexar
