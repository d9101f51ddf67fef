// Live application of the visual-mode values while a slider moves: at most
// one request in flight; values that arrive meanwhile replace each other, and
// the latest is sent when the request in flight is answered, so the panel
// always ends on the last value asked for.
#pragma once

#include <functional>
#include <optional>

#include "visual_mode.h"

namespace vexa::settings {

class LiveApply {
  public:
    // `send` starts a request for the values; the owner reports its end with
    // finished(). The values are those of one mode and support profile.
    explicit LiveApply(std::function<void(const VisualParameters&)> send)
        : send_(std::move(send)) {}

    // Asks for these values to be applied.
    void request(const VisualParameters& values);
    // The request in flight was answered; sends the latest waiting values.
    void finished();
    // Forgets the waiting values (the service went away, or a failure
    // restored the panel's state).
    void dropWaiting() { waiting_.reset(); }

    bool inFlight() const { return inFlight_; }
    bool idle() const { return !inFlight_ && !waiting_; }

  private:
    std::function<void(const VisualParameters&)> send_;
    bool inFlight_ = false;
    std::optional<VisualParameters> waiting_;
};

}  // namespace vexa::settings
