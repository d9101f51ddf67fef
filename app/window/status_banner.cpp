/*
 * Lays out seven wrapped labels in a card and changes their text, style class or visibility on
 * request. Each show call rewrites its own lines and leaves the others alone. The two calls about
 * the service share the first line and the start hint, so the later one wins.
 */
#include "status_banner.h"

#include "service_client.h"

namespace vexa::settings {

namespace {

void prepare(Gtk::Label& label) {
    label.set_xalign(0.0f);
    label.set_wrap(true);
    label.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label.set_selectable(false);
}

}  // namespace

StatusBanner::StatusBanner() : Gtk::Box(Gtk::Orientation::VERTICAL, 4) {
    add_css_class("card");
    set_margin_bottom(6);
    // This order is the order of the lines from top to bottom.
    for (Gtk::Label* label :
         {&service_, &startHint_, &panel_, &backend_, &record_, &firmware_, &error_}) {
        prepare(*label);
        label->set_margin_start(12);
        label->set_margin_end(12);
        append(*label);
    }
    service_.set_text("Colour service: checking…");
    service_.set_margin_top(10);
    service_.add_css_class("heading");
    error_.add_css_class("error");
    error_.set_margin_bottom(10);
    error_.set_visible(false);
    startHint_.set_visible(false);
    // Must follow prepare, which turns selection off; the user can then copy the command.
    startHint_.set_selectable(true);
    firmware_.set_margin_bottom(10);
}

// The detail is joined on without a separator, so it has to bring its own leading space or
// punctuation.
void StatusBanner::showService(bool running, const std::string& detail) {
    service_.set_text(running ? "Colour service running" + detail
                              : "Colour service not running" + detail);
    startHint_.set_text(std::string("Start it with: ") + kStartCommand);
    startHint_.set_visible(!running);
}

void StatusBanner::showServiceRefusing() {
    service_.set_text("Colour service refuses this account");
    startHint_.set_visible(false);
}

void StatusBanner::showRecord(const std::string& text, bool problem) {
    record_.set_text(text);
    if (problem) {
        record_.add_css_class("warning");
    } else {
        // Without this, the warning colour would outlast the problem.
        record_.remove_css_class("warning");
    }
}

void StatusBanner::showError(const std::string& text) {
    error_.set_text(text);
    error_.set_visible(!text.empty());
}

}  // namespace vexa::settings
