// The settings window: shows the panel's state, lets the user choose a
// colour mode and move the visual-mode sliders, and keeps what it shows in
// step with what the service has applied.
#pragma once

#include <gtkmm/applicationwindow.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <optional>

#include "accuracy_section.h"
#include "accuracy_summary.h"
#include "live_apply.h"
#include "mode_section.h"
#include "panel_pictures.h"
#include "pictures.h"
#include "service_worker.h"
#include "settings_store.h"
#include "status_banner.h"
#include "visual_section.h"

namespace vexa::settings {

class SettingsWindow : public Gtk::ApplicationWindow {
  public:
    SettingsWindow();

  private:
    // Reading what the panel, the record and the store say.
    void loadLocalState();
    void showRecordState();
    void queryBackend();
    void pollService();
    bool onPollTimer();
    void onServiceState(const CallOutcome& outcome);
    void setControlsEnabled(bool enabled);
    void announceFilledFrame();

    // What the user does.
    void chooseMode(std::uint32_t profile);
    void moveSliders(const VisualParameters& values);
    void storeSliders(const VisualParameters& values);
    void resetSliders();

    // The requests' answers.
    void onModeApplied(std::uint32_t profile, const CallOutcome& outcome);
    void onVisualApplied(const VisualParameters& sent, const CallOutcome& outcome);
    void storeWhenIdle();
    // Stores for the next logon through the service, after what is queued:
    // the applied visual-mode values with the mode, or another store call.
    void storeApplied();
    void postStore(ServiceWorker::Call store);
    void onStored(const CallOutcome& outcome);
    void restoreApplied();
    void updatePictures();

    // The accuracy summary of what the panel shows, and its full report.
    void refreshAccuracy();
    void onAccuracy(const AccuracyQuery& query, const CallOutcome& outcome);
    void openFullReport();

    // The visual-mode values the pictures and the report are for: the
    // sliders' once applied or moved, else none (the mode alone).
    std::optional<VisualParameters> shownVisual() const;
    std::uint16_t modeCode() const;
    std::uint32_t visualProfile() const { return kVisualModeFlag | profile_; }

    Gtk::ScrolledWindow scroller_;
    Gtk::Box content_;
    StatusBanner banner_;
    ModeSection modes_;
    VisualSection visual_;
    AccuracySection accuracy_;
    Gtk::Label picturesTitle_;
    Gtk::Box pictures_;
    Gtk::Box curvesColumn_;
    Gtk::Box gamutColumn_;
    Gtk::Label curvesCaption_;
    Gtk::Label gamutCaption_;
    CurvesView curves_;
    GamutView gamut_;

    ServiceWorker worker_;
    LiveApply live_;
    LatestRequest<AccuracyQuery> accuracyRequests_;

    PanelIdentity panel_;
    PanelRecordFacts record_;
    StoredSettings stored_;
    std::string backendText_;

    bool serviceRunning_ = false;
    bool announced_ = false;
    bool stateKnown_ = false;
    bool polling_ = false;
    bool modeInFlight_ = false;
    // What the panel has: the mode's profile and the visual-mode values last
    // applied (nothing: the mode alone).
    std::uint32_t profile_ = 1;
    std::optional<VisualParameters> applied_;
    std::optional<VisualParameters> toStore_;
};

}  // namespace vexa::settings
