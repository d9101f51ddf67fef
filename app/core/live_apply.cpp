/*
 * Passes one value at a time to send_ and keeps just the newest of those that arrive before
 * finished().
 */
#include "live_apply.h"

namespace vexa::settings {

void LiveApply::request(const VisualParameters& values) {
    if (inFlight_) {
        waiting_ = values;
        return;
    }
    inFlight_ = true;
    send_(values);
}

void LiveApply::finished() {
    inFlight_ = false;
    if (waiting_) {
        const VisualParameters next = *waiting_;
        waiting_.reset();
        request(next);
    }
}

}  // namespace vexa::settings
