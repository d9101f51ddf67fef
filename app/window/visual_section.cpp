/*
 * Builds a label row and a scale for each parameter range and turns scale changes into two
 * reports, one for movement and one for final values. A user's change goes through onMoved into
 * the shared value set and out as the moved signal; the pointer's release or the settle timer then
 * leads to settle. Both reports carry the whole set, not just the changed value. showValues goes
 * the other way, from values to scales, and reports nothing.
 */
#include "visual_section.h"

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/eventcontrollerlegacy.h>

namespace vexa::settings {

namespace {

// How long a keyboard or assistive-technology change rests before it counts
// as final and is stored.
constexpr unsigned kSettleMs = 500;

}  // namespace

VisualSection::VisualSection()
    : Gtk::Box(Gtk::Orientation::VERTICAL, 6), title_("Visual mode"), resetButton_("Reset") {
    title_.set_xalign(0.0f);
    title_.add_css_class("heading");
    append(title_);
    for (const auto& range : parameterRanges()) {
        addSlider(range);
    }
    resetButton_.set_halign(Gtk::Align::END);
    resetButton_.set_tooltip_text("Neutral values: the colour mode alone");
    // Only passes the click on; the sliders stay as they are until showValues is called.
    resetButton_.signal_clicked().connect([this] { reset_.emit(); });
    append(resetButton_);
}

void VisualSection::addSlider(const ParameterRange& range) {
    // The array holds seven, so there must be no more ranges than that. Its elements never move,
    // which keeps this reference valid in the handler connected below.
    Slider& slider = sliders_[added_++];
    slider.parameter = range.parameter;
    slider.row = std::make_unique<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    slider.name = std::make_unique<Gtk::Label>(range.label);
    slider.value = std::make_unique<Gtk::Label>(formatValue(range.parameter, range.neutral));
    // The page size is 0.0 because an adjustment stops at its upper bound less the page size;
    // anything larger would put the maximum out of reach.
    slider.scale = std::make_unique<Gtk::Scale>(
        Gtk::Adjustment::create(range.neutral, range.minimum, range.maximum, range.step,
                                range.step * 10, 0.0),
        Gtk::Orientation::HORIZONTAL);
    slider.name->set_xalign(0.0f);
    slider.name->set_hexpand(true);
    slider.value->set_xalign(1.0f);
    slider.scale->set_draw_value(false);
    slider.scale->set_hexpand(true);
    slider.scale->add_mark(range.neutral, Gtk::PositionType::BOTTOM, "");
    // The slider's one accessible name: its label.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(slider.scale->gobj()),
                                   GTK_ACCESSIBLE_RELATION_LABELLED_BY, slider.name->gobj(),
                                   nullptr, -1);
    slider.scale->signal_value_changed().connect([this, &slider] { onMoved(slider); });
    auto pointer = Gtk::EventControllerLegacy::create();
    // In the capture phase the press is seen before the scale handles it, so pointerDown_ is
    // already set when the first change arrives.
    pointer->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    pointer->signal_event().connect(
        [this](const std::shared_ptr<const Gdk::Event>& event) {
            if (event->get_event_type() == Gdk::Event::Type::BUTTON_PRESS) {
                pointerDown_ = true;
            } else if (event->get_event_type() == Gdk::Event::Type::BUTTON_RELEASE) {
                pointerDown_ = false;
                settle();
            }
            // Lets the event travel on to the scale, which still has to move.
            return false;
        },
        false);
    slider.scale->add_controller(pointer);
    slider.row->append(*slider.name);
    slider.row->append(*slider.value);
    append(*slider.row);
    append(*slider.scale);
}

void VisualSection::showValues(const VisualParameters& values) {
    // set_value emits the change signal at once, so the flag must be up before the loop; otherwise
    // onMoved would report shown values as the user's.
    showing_ = true;
    values_ = values;
    for (Slider& slider : sliders_) {
        const double value = values.get(slider.parameter);
        slider.scale->set_value(value);
        slider.value->set_text(formatValue(slider.parameter, value));
    }
    showing_ = false;
    // Drops a change that was still waiting to settle, since its values have just been replaced.
    unsettled_ = false;
    settleTimer_.disconnect();
}

void VisualSection::setEnabled(bool enabled) {
    for (Slider& slider : sliders_) {
        slider.scale->set_sensitive(enabled);
    }
    resetButton_.set_sensitive(enabled);
}

void VisualSection::onMoved(Slider& slider) {
    if (showing_) {
        return;
    }
    const VisualParameters before = values_;
    values_.set(slider.parameter, slider.scale->get_value());
    slider.value->set_text(formatValue(slider.parameter, values_.get(slider.parameter)));
    if (values_ == before) {
        return;
    }
    unsettled_ = true;
    moved_.emit(values_);
    // During a press the release will settle the change. Otherwise each change starts the wait
    // afresh: changes at 0, 200 and 400 ms settle once, at about 900 ms.
    if (!pointerDown_) {
        restartSettleTimer();
    }
}

void VisualSection::restartSettleTimer() {
    settleTimer_.disconnect();
    settleTimer_ = Glib::signal_timeout().connect(
        [this] {
            settle();
            return false;
        },
        kSettleMs);
}

// Reached from both the release and the timer; the flag lets only the first report, and a click
// that changed nothing reports nothing.
void VisualSection::settle() {
    settleTimer_.disconnect();
    if (unsettled_) {
        // Cleared before emitting, so a handler that leads back here does not report the same
        // change twice.
        unsettled_ = false;
        settled_.emit(values_);
    }
}

}  // namespace vexa::settings
