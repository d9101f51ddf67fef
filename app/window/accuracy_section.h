// The predicted colour accuracy of the chosen mode: one sentence from the
// service's report and a button that opens the full report.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <string>

namespace vexa::settings {

class AccuracySection : public Gtk::Box {
  public:
    AccuracySection();

    void showSummary(const std::string& text) { summary_.set_text(text); }
    void setOpenEnabled(bool enabled) { openButton_.set_sensitive(enabled); }
    sigc::signal<void()>& signalOpen() { return open_; }

  private:
    Gtk::Label title_;
    Gtk::Label summary_;
    Gtk::Button openButton_;
    sigc::signal<void()> open_;
};

}  // namespace vexa::settings
