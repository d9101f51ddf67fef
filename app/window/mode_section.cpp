/*
 * Builds one toggle button per supported colour mode and reports the user's choice, keeping it
 * apart from presses made by the program. The buttons share a group with the unseen group_, so at
 * most one mode shows as pressed, and activating group_ leaves none pressed. showModes() makes the
 * buttons without pressing one, so select() has to follow it.
 */
#include "mode_section.h"

namespace vexa::settings {

ModeSection::ModeSection()
    : Gtk::Box(Gtk::Orientation::VERTICAL, 6),
      title_("Colour mode"),
      buttons_(Gtk::Orientation::VERTICAL, 4) {
    title_.set_xalign(0.0f);
    title_.add_css_class("heading");
    buttons_.add_css_class("linked");
    append(title_);
    append(buttons_);
}

void ModeSection::showModes(std::uint16_t supportedModes, std::uint32_t defaultProfile) {
    for (auto& choice : choices_) {
        buttons_.remove(*choice.button);
    }
    choices_.clear();
    for (const auto& mode : colorModes()) {
        if ((supportedModes & mode.code) == 0) {
            continue;
        }
        const std::string label =
            std::string(mode.name) + (mode.profile == defaultProfile ? " (default)" : "");
        auto button = std::make_unique<Gtk::ToggleButton>(label);
        button->set_group(group_);
        const std::uint32_t profile = mode.profile;
        // The signal fires for the button being released as well as the one pressed, so only the
        // active one reports, and selecting_ silences select().
        button->signal_toggled().connect([this, profile, b = button.get()] {
            if (b->get_active() && !selecting_) {
                chosen_.emit(profile);
            }
        });
        // A rebuilt button takes over the last setEnabled() state.
        button->set_sensitive(enabled_);
        buttons_.append(*button);
        choices_.push_back({profile, std::move(button)});
    }
}

void ModeSection::setEnabled(bool enabled) {
    enabled_ = enabled;
    for (auto& choice : choices_) {
        choice.button->set_sensitive(enabled);
    }
}

void ModeSection::select(std::optional<std::uint32_t> profile) {
    selecting_ = true;
    group_.set_active(true);  // releases every mode button
    for (auto& choice : choices_) {
        if (profile && choice.profile == *profile) {
            choice.button->set_active(true);
        }
    }
    selecting_ = false;
}

}  // namespace vexa::settings
