// What one apply may spend on colord: 2 s in all, however many backend
// choices it makes. The rule, in one place:
//
// - Inside a ColordApplyScope (the service opens one around each
//   re-application), every backend choice of the thread belongs to one apply.
// - Otherwise a choice joins the apply of the thread's previous step when
//   that step's backend was released less than kStepGap ago without having
//   loaded anything. A vendor path chooses a backend per step (the Intel
//   path's InitialGraphic, then the ramp's load in a second control object;
//   NVAPI's Initialize, then ColorControl), and only the step that loads
//   ends the apply.
// - Any other choice starts a new apply with the whole budget.
//
// The steps of one apply share its deadline and the choice's probe of
// colord, so the second step neither asks colord again nor gets time of
// its own. The deadline starts at the apply's first choice.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "colord/colord_client.h"

namespace vexa::displays {

inline constexpr std::chrono::milliseconds kColordBudget{2000};

// Between the steps of one vendor call the engine only computes the next
// table (microseconds); a longer pause is another apply.
inline constexpr std::chrono::milliseconds kStepGap{250};

struct ColordPresence {
    bool onBus = false;
    std::string why;  // why colord cannot be used
    // A device of the panel that a desktop made: its colour manager owns the gamma.
    std::optional<std::string> desktopDevice;
};

class ColordApply {
  public:
    ColordApply() : deadline_(kColordBudget) {}

    const colord::ColordDeadline& deadline() const { return deadline_; }

    // The first choice's probe of colord, which the later steps reuse.
    std::optional<ColordPresence> presence;

    // A correction was loaded: outside a scope, the apply is over.
    void markLoaded() { loaded_ = true; }
    bool loaded() const { return loaded_; }

  private:
    colord::ColordDeadline deadline_;
    bool loaded_ = false;
};

// The apply a backend choice made now on this thread belongs to.
std::shared_ptr<ColordApply> joinColordApply();

// A step of `apply` ended: its backend was released.
void endColordStep(const std::shared_ptr<ColordApply>& apply);

// Every backend choice of this thread, while it lives, is one apply.
class ColordApplyScope {
  public:
    ColordApplyScope();
    ~ColordApplyScope();
    ColordApplyScope(const ColordApplyScope&) = delete;
    ColordApplyScope& operator=(const ColordApplyScope&) = delete;
};

}  // namespace vexa::displays
