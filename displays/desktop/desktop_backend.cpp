/*
 * Loads a colour correction by publishing it to colord as the vcgt of a profile, with a direct
 * backend, where one was given, as companion or fallback. A load first settles which apply it
 * belongs to, then publishes; success may be followed by a direct load, and failure is replaced by
 * one. Reading back follows the same choice: the direct output if it was written, otherwise the
 * default profiles of the panel's devices. Publishing, read-back and the report of holders all
 * draw on the deadline of the apply held at that moment. A separate function publishes the curves
 * of an existing profile file without a backend object.
 */
#include "desktop_backend.h"

#include <algorithm>
#include <utility>

#include "color_tables.h"
#include "desktop_profile.h"
#include "desktop_publisher.h"

namespace vexa::displays {

namespace {

// The request resized to an output's tables, for a direct backend whose
// sizes differ from the profile's.
ColorLoad resizedFor(const ColorLoad& request, const Capabilities& output) {
    // A de-gamma table is resized only when it has entries and the output reports a size for one;
    // otherwise it is passed on as it came. For a 1024-entry output, a 256-entry gamma table goes
    // out with 1024 entries.
    ColorLoad resized = request;
    if (resized.gamma) {
        resized.gamma = resampleRamp(*resized.gamma, output.gammaSize);
    }
    if (resized.degamma && !resized.degamma->red.empty() && output.degammaSize != 0) {
        resized.degamma = resampleRamp(*resized.degamma, output.degammaSize);
    }
    return resized;
}

// What a vcgt cannot hold: it is the output's gamma table, nothing before it.
std::vector<std::string> partsNotInProfile(const ColorLoad& request) {
    std::vector<std::string> parts;
    // An identity matrix changes nothing, so leaving it out of the profile loses nothing and earns
    // no note.
    if (request.matrix && !isIdentity(*request.matrix)) {
        parts.push_back(
            "the colour matrix is not in the desktop profile: a vcgt holds per-channel curves "
            "only");
    }
    if (request.degamma && !request.degamma->red.empty()) {
        parts.push_back(
            "the de-gamma table is not in the desktop profile: a vcgt has no stage "
            "before the matrix");
    }
    return parts;
}

class DesktopBackend final : public DisplayColorBackend {
  public:
    DesktopBackend(DesktopPanel panel, std::unique_ptr<DisplayColorBackend> direct,
                   DirectWrite when, std::shared_ptr<ColordApply> apply)
        : panel_(std::move(panel)),
          direct_(std::move(direct)),
          when_(when),
          apply_(std::move(apply)) {}

    // Ends the step of whichever apply the last load left here. Outside a scope, a backend
    // released without a load lets a choice 100 ms later join its apply, while one 300 ms later
    // gets a new budget, since the gap must stay under 250 ms.
    ~DesktopBackend() override { endColordStep(apply_); }

    std::string name() const override { return "desktop"; }
    std::string outputName() const override { return panel_.connector; }

    Capabilities capabilities() const override {
        // When the direct output is written too, its table sizes are the ones reported; the
        // profile resamples its own copy to kVcgtSize.
        if (writesDirectly()) {
            Capabilities caps = direct_->capabilities();
            caps.keepsDriverBlocks = false;
            return caps;
        }
        return {kVcgtSize, 0, false, false, false};
    }

    Outcome load(const ColorLoad& request) override {
        // A backend kept for a later load serves that load's own apply.
        if (apply_->loaded()) {
            apply_ = joinColordApply();
        }
        // Marked before the attempt, so outside a scope a failed load ends the apply just as a
        // successful one does.
        apply_->markLoaded();
        wentDirect_ = false;
        if (!request.gamma) {
            return loadDirectly(request,
                                "the request holds no gamma table for the desktop profile");
        }
        const DesktopPublication published =
            publishToDesktops(panel_, desktopProfile(panel_, *request.gamma), apply_->deadline());
        if (!published.ok) {
            return loadDirectly(request, published.message);
        }
        // The direct load's result becomes the result of the whole load; the publication then adds
        // its message in front of the notes.
        Outcome outcome = writesDirectly()
                              ? direct_->load(resizedFor(request, direct_->capabilities()))
                              : Outcome::success();
        outcome.notes.insert(outcome.notes.begin(), published.message);
        for (auto& part : partsNotInProfile(request)) {
            outcome.notes.push_back(std::move(part) +
                                    (writesDirectly() && outcome.ok
                                         ? "; it was loaded directly into " + direct_->outputName()
                                         : ""));
        }
        return outcome;
    }

    std::optional<ColorState> readBack(std::string& error) override {
        // Either condition implies that direct_ is set: writesDirectly() tests it, and wentDirect_
        // turns true only after direct_ has loaded.
        if (writesDirectly() || wentDirect_) {
            return direct_->readBack(error);
        }
        const DesktopView view = viewDesktops(panel_, apply_->deadline());
        if (!view.ok) {
            error = view.message;
            return std::nullopt;
        }
        // What the desktop's own device holds is what its colour manager loads.
        auto devices = view.devices;
        // Stable, so the order within both groups is kept: system, session A, session B becomes
        // session A, session B, system.
        std::stable_partition(devices.begin(), devices.end(),
                              [](const DesktopDevice& d) { return !d.createdBySystem; });
        for (const auto& device : devices) {
            // Devices without a default are passed over; the first one with a default settles the
            // answer, whether or not its profile has a vcgt.
            if (device.defaultFile.empty()) {
                continue;
            }
            if (auto vcgt = readProfileVcgt(device.defaultFile)) {
                return ColorState{std::move(*vcgt), std::nullopt, std::nullopt};
            }
            // A profile without a vcgt leaves the gamma linear.
            return ColorState{linearRamp(kVcgtSize), std::nullopt, std::nullopt};
        }
        error = "colord: no device of the panel has a default profile";
        return std::nullopt;
    }

    std::vector<std::string> describeHolders() override {
        const DesktopView view = viewDesktops(panel_, apply_->deadline());
        if (!view.ok) {
            return {view.message};
        }
        if (view.devices.empty()) {
            return {"colord: no device of the panel"};
        }
        std::vector<std::string> lines;
        for (const auto& device : view.devices) {
            std::string line = "colord device " + device.id + " (" +
                               (device.createdBySystem ? "made before logon"
                                                       : "uid " + std::to_string(device.owner)) +
                               "): ";
            if (device.defaultIsOurs) {
                line += "our profile " + device.defaultFile + " is the default";
            } else if (device.holdsOurs) {
                line += "holds our profile, but the default is " +
                        (device.defaultFile.empty() ? std::string("none") : device.defaultFile) +
                        " (chosen since; ours returns at the next logon, lid-open or apply)";
            } else {
                line += "does not hold our profile";
            }
            lines.push_back(std::move(line));
        }
        return lines;
    }

  private:
    // Tests the pointer first, so DirectWrite::also without a direct backend means desktop only,
    // and callers may use direct_ once this has returned true.
    bool writesDirectly() const { return direct_ && when_ == DirectWrite::also; }

    // The direct backend instead of the desktop, after `why` ruled it out.
    Outcome loadDirectly(const ColorLoad& request, const std::string& why) {
        if (!direct_) {
            return Outcome::failure(why);
        }
        Outcome outcome = direct_->load(resizedFor(request, direct_->capabilities()));
        // Set only on success: with DirectWrite::onFailure, a read-back after a failed direct load
        // asks colord instead.
        wentDirect_ = outcome.ok;
        outcome.notes.insert(outcome.notes.begin(), why + "; loaded directly into " +
                                                        direct_->name() + " output " +
                                                        direct_->outputName() + " instead");
        return outcome;
    }

    DesktopPanel panel_;
    std::unique_ptr<DisplayColorBackend> direct_;
    DirectWrite when_;
    std::shared_ptr<ColordApply> apply_;
    // The last load went to the direct backend alone, so that is where it
    // is read back.
    bool wentDirect_ = false;
};

}  // namespace

std::unique_ptr<DisplayColorBackend> openDesktopBackend(DesktopPanel panel,
                                                        std::unique_ptr<DisplayColorBackend> direct,
                                                        DirectWrite when,
                                                        std::shared_ptr<ColordApply> apply) {
    return std::make_unique<DesktopBackend>(std::move(panel), std::move(direct), when,
                                            std::move(apply));
}

// Only the curves are taken from the file; they go into a new profile built for the panel found.
// The call has a whole budget of its own, 2 s, and does not join the thread's apply.
Outcome publishProfileVcgt(const std::string& profilePath) {
    const auto vcgt = readProfileVcgt(profilePath);
    if (!vcgt) {
        return Outcome::failure(profilePath + " has no vcgt to publish");
    }
    std::string why;
    const auto panel = findDesktopPanel(why);
    if (!panel) {
        return Outcome::failure(why);
    }
    const DesktopPublication published = publishToDesktops(*panel, desktopProfile(*panel, *vcgt),
                                                           colord::ColordDeadline(kColordBudget));
    return published.ok ? Outcome{true, {}, {published.message}}
                        : Outcome::failure(published.message);
}

}  // namespace vexa::displays
