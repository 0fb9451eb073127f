#include "audio/queue_catch_up.h"

#include <algorithm>

namespace hexar {

double QueueCatchUp::Observe(double nowSeconds, double queuedSeconds) {
    if (queuedSeconds <= kThreshold) {
        above_ = false;
        return 0.0;
    }
    if (!above_) {
        above_ = true;
        aboveSince_ = nowSeconds;
        lowestAbove_ = queuedSeconds;
        return 0.0;
    }
    // The lowest figure of the stretch: a momentary peak is not skipped.
    lowestAbove_ = std::min(lowestAbove_, queuedSeconds);
    if (nowSeconds - aboveSince_ < kPatienceSeconds)
        return 0.0;
    above_ = false;
    return lowestAbove_ - kTarget;
}

}  // namespace hexar
