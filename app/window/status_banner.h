// The banner at the top of the window: whether the service runs (and how to
// start it), the panel, the backend that applies colour, the calibration
// record and its firmware copy, and the last error.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>

namespace vexa::settings {

class StatusBanner : public Gtk::Box {
  public:
    StatusBanner();

    void showService(bool running, const std::string& detail);
    // The service answers, but not this account.
    void showServiceRefusing();
    void showPanel(const std::string& text) { panel_.set_text(text); }
    void showBackend(const std::string& text) { backend_.set_text(text); }
    void showRecord(const std::string& text, bool problem);
    void showFirmware(const std::string& text) { firmware_.set_text(text); }
    // An error of the last action; empty clears it.
    void showError(const std::string& text);

  private:
    Gtk::Label service_;
    Gtk::Label startHint_;
    Gtk::Label panel_;
    Gtk::Label backend_;
    Gtk::Label record_;
    Gtk::Label firmware_;
    Gtk::Label error_;
};

}  // namespace vexa::settings
