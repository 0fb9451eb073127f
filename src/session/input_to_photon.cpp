#include "session/input_to_photon.h"

#include "protocol/picture_code.h"

namespace hexar {

void InputToPhoton::Reset() {
    std::lock_guard lock(lock_);
    sent_ = 0;
    pending_.clear();
    last_.reset();
}

uint64_t InputToPhoton::RecordSent(bool keyPress, double sentAt) {
    std::lock_guard lock(lock_);
    ++sent_;
    if (keyPress) {
        if (pending_.size() == kMaxPending) {
            pending_.pop_front();
        }
        pending_.push_back({sent_, sentAt});
    }
    return sent_;
}

void InputToPhoton::PicturePresented(uint32_t shownRecords, double presentedAt) {
    std::lock_guard lock(lock_);
    // The picture shows the low bits: the newest record sent that has them.
    const uint64_t behind = (sent_ - shownRecords) & kPictureCodeMask;
    if (behind > sent_) {
        return;  // more than was sent on this connection: an older picture
    }
    const uint64_t shown = sent_ - behind;
    std::optional<double> answered;
    while (!pending_.empty() && pending_.front().record <= shown) {
        answered = pending_.front().sentAt;
        pending_.pop_front();
    }
    if (answered) {
        last_ = presentedAt - *answered;
    }
}

std::optional<double> InputToPhoton::Last() const {
    std::lock_guard lock(lock_);
    return last_;
}

}  // namespace hexar
