#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "session/session_figures.h"

namespace hexar::testing_support {

// The session's figures as a test sets them, and the pictures the renderer reported presented.
// Safe from the render thread and the test's.
class FakeSessionFigureSource : public ISessionFigureSource {
public:
    struct Presented {
        uint32_t shownRecords;
        double presentedAt;
    };

    SessionFigures CollectSessionFigures() const override {
        std::lock_guard lock(mutex_);
        return figures_;
    }
    void PicturePresented(uint32_t shownRecords, double presentedAt) override {
        std::lock_guard lock(mutex_);
        presented_.push_back({shownRecords, presentedAt});
    }

    void SetFigures(const SessionFigures& figures) {
        std::lock_guard lock(mutex_);
        figures_ = figures;
    }
    std::vector<Presented> TakePresented() {
        std::lock_guard lock(mutex_);
        return std::exchange(presented_, {});
    }

private:
    mutable std::mutex mutex_;
    SessionFigures figures_;
    std::vector<Presented> presented_;
};

}  // namespace hexar::testing_support
