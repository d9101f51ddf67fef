// Live application of values while a control moves: at most one request in
// flight; values that arrive meanwhile replace each other, and the latest is
// sent when the request in flight is answered, so the panel (or whatever the
// request asks about) always ends on the last value asked for.
#pragma once

#include <functional>
#include <optional>

#include "visual_mode.h"

namespace vexa::settings {

template <typename Value>
class LatestRequest {
  public:
    // `send` starts a request for the value; the owner reports its end with
    // finished().
    explicit LatestRequest(std::function<void(const Value&)> send) : send_(std::move(send)) {}

    // Asks for this value to be sent.
    void request(const Value& value) {
        if (inFlight_) {
            waiting_ = value;
            return;
        }
        inFlight_ = true;
        send_(value);
    }
    // The request in flight was answered; sends the latest waiting value.
    void finished() {
        inFlight_ = false;
        if (waiting_) {
            const Value next = *waiting_;
            waiting_.reset();
            request(next);
        }
    }
    // Forgets the waiting value (the service went away, or a failure
    // restored the panel's state).
    void dropWaiting() { waiting_.reset(); }

    bool inFlight() const { return inFlight_; }
    bool idle() const { return !inFlight_ && !waiting_; }

  private:
    std::function<void(const Value&)> send_;
    bool inFlight_ = false;
    std::optional<Value> waiting_;
};

// The visual-mode values of one mode and support profile.
using LiveApply = LatestRequest<VisualParameters>;

}  // namespace vexa::settings
