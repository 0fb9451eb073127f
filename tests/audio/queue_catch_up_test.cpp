/*
 * Feeds QueueCatchUp::Observe with tables of (time, queued seconds) and compares each returned
 * skip, using a fresh rule for every case.
 */
#include "audio/queue_catch_up.h"

#include <gtest/gtest.h>

#include <vector>

namespace hexar {
namespace {

// One measurement and the seconds the rule should answer to skip.
struct Observation {
    double now;
    double queued;
    double skip;
};

TEST(QueueCatchUpTest, SkipsOnlyWhatStaysAboveTheCorrectionRangeForHalfASecond) {
    // Figures up to 0.1625 never count as above the range. Case two stays above from 0.0 to 0.5,
    // and its lowest figure is 0.35, so the skip is 0.35 - 0.1 = 0.25. Case four skips 0.2 at 0.5.
    // A new stretch then runs from 0.6 to 1.1, where the lowest figure is 0.25, so the skip is
    // 0.15.
    const struct {
        const char* name;
        std::vector<Observation> observations;
    } cases[] = {
        {"in range: never", {{0.0, 0.1, 0}, {0.6, 0.16, 0}, {1.2, 0.1625, 0}, {5.0, 0.05, 0}}},
        {"above for half a second: down to 0.1 from the lowest figure",
         {{0.0, 0.40, 0}, {0.2, 0.45, 0}, {0.3, 0.35, 0}, {0.5, 0.42, 0.25}}},
        {"a dip back into range restarts the wait",
         {{0.0, 0.30, 0}, {0.4, 0.30, 0}, {0.45, 0.12, 0}, {0.8, 0.30, 0}, {1.2, 0.30, 0}}},
        {"after a skip the next stretch starts afresh",
         {{0.0, 0.30, 0}, {0.5, 0.30, 0.2}, {0.6, 0.30, 0}, {1.0, 0.30, 0}, {1.1, 0.25, 0.15}}},
    };
    for (const auto& test : cases) {
        QueueCatchUp rule;
        for (size_t i = 0; i < test.observations.size(); ++i) {
            const Observation& o = test.observations[i];
            EXPECT_NEAR(rule.Observe(o.now, o.queued), o.skip, 1e-9)
                << test.name << ", observation " << i;
        }
    }
}

}  // namespace
}  // namespace hexar
