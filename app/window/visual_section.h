// The visual-mode sliders (brightness, contrast, gamma, the three gains and
// the white temperature) and the Reset button. A moved slider reports the
// new values at once; they count as final when the pointer lets go, or when
// a keyboard or assistive-technology change has rested for a moment.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>

#include <array>
#include <memory>

#include "visual_mode.h"

namespace vexa::settings {

class VisualSection : public Gtk::Box {
  public:
    VisualSection();
    ~VisualSection() override { settleTimer_.disconnect(); }

    // Shows the values without reporting them.
    void showValues(const VisualParameters& values);
    // Each control on its own, so assistive technologies see the state too.
    void setEnabled(bool enabled);
    const VisualParameters& values() const { return values_; }

    sigc::signal<void(const VisualParameters&)>& signalMoved() { return moved_; }
    sigc::signal<void(const VisualParameters&)>& signalSettled() { return settled_; }
    sigc::signal<void()>& signalReset() { return reset_; }

  private:
    struct Slider {
        Parameter parameter;
        std::unique_ptr<Gtk::Box> row;
        std::unique_ptr<Gtk::Label> name;
        std::unique_ptr<Gtk::Label> value;
        std::unique_ptr<Gtk::Scale> scale;
    };
    void addSlider(const ParameterRange& range);
    void onMoved(Slider& slider);
    void restartSettleTimer();
    void settle();

    Gtk::Label title_;
    Gtk::Button resetButton_;
    std::array<Slider, 7> sliders_;
    std::size_t added_ = 0;
    VisualParameters values_;
    bool showing_ = false;
    bool pointerDown_ = false;
    bool unsettled_ = false;
    sigc::connection settleTimer_;
    sigc::signal<void(const VisualParameters&)> moved_;
    sigc::signal<void(const VisualParameters&)> settled_;
    sigc::signal<void()> reset_;
};

}  // namespace vexa::settings
