/*
 * Builds the section from top to bottom and passes the button's click on through the section's own
 * signal, so whoever connects to signalOpen() decides what opens.
 */
#include "accuracy_section.h"

namespace vexa::settings {

AccuracySection::AccuracySection()
    : Gtk::Box(Gtk::Orientation::VERTICAL, 6),
      title_("Colour accuracy"),
      summary_("Accuracy: waiting for the colour service…"),
      openButton_("Open full report") {
    title_.set_xalign(0.0f);
    title_.add_css_class("heading");
    summary_.set_xalign(0.0f);
    summary_.set_wrap(true);
    // Breaks inside a word when it is too long for a line by itself.
    summary_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    openButton_.set_halign(Gtk::Align::END);
    openButton_.set_tooltip_text("The report with every test colour, drawn by vexacolor verify");
    openButton_.signal_clicked().connect([this] { open_.emit(); });
    append(title_);
    append(summary_);
    append(openButton_);
}

}  // namespace vexa::settings
