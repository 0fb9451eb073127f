/*
 * Formats the counts as the one-line summary the session prints at its end. Each figure is cast to
 * unsigned long long to match the %llu conversions, whatever width uint64_t has on the platform.
 */
#include "video/video_pipeline_counts.h"

#include "foundation/text_format.h"

namespace hexar {

std::string VideoPipelineSummary(const VideoPipelineCounts& counts) {
    return FormatString(
        "%llu received, %llu decoded, %llu skipped for display, %llu lost, %llu frozen, %llu "
        "passed over to catch up",
        static_cast<unsigned long long>(counts.received),
        static_cast<unsigned long long>(counts.decoded),
        static_cast<unsigned long long>(counts.skippedForDisplay),
        static_cast<unsigned long long>(counts.lost),
        static_cast<unsigned long long>(counts.frozen),
        static_cast<unsigned long long>(counts.passedOver));
}

}  // namespace hexar
