// The colour-mode choice: one toggle button per mode the record supports,
// the current one pressed and the model's default marked.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/togglebutton.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "visual_mode.h"

namespace vexa::settings {

class ModeSection : public Gtk::Box {
  public:
    ModeSection();

    // One button per mode in `supportedModes`; `defaultProfile` is marked.
    void showModes(std::uint16_t supportedModes, std::uint32_t defaultProfile);
    // Presses the mode's button without asking for it to be applied.
    void select(std::optional<std::uint32_t> profile);
    // Each button on its own, so assistive technologies see the state too.
    void setEnabled(bool enabled);
    sigc::signal<void(std::uint32_t)>& signalChosen() { return chosen_; }

  private:
    struct Choice {
        std::uint32_t profile;
        std::unique_ptr<Gtk::ToggleButton> button;
    };
    Gtk::Label title_;
    Gtk::Box buttons_;
    Gtk::ToggleButton group_;  // the group's anchor, never shown
    std::vector<Choice> choices_;
    bool selecting_ = false;
    bool enabled_ = true;
    sigc::signal<void(std::uint32_t)> chosen_;
};

}  // namespace vexa::settings
