// The two pictures of the current setting: the red, green and blue tone
// curves the graphics adapter loads, and a CIE 1931 xy diagram with the
// panel's native gamut, the target gamut and the white point.
#pragma once

#include <gtkmm/drawingarea.h>

#include <optional>

#include "panel_pictures.h"

namespace vexa::settings {

class CurvesView : public Gtk::DrawingArea {
  public:
    CurvesView();
    void show(const std::optional<vexgpu::GammaRamp>& curves);

  private:
    void draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
    std::optional<vexgpu::GammaRamp> curves_;
};

class GamutView : public Gtk::DrawingArea {
  public:
    GamutView();
    void show(const std::optional<Gamut>& native, const std::optional<Gamut>& target);

  private:
    void draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
    std::optional<Gamut> native_;
    std::optional<Gamut> target_;
};

}  // namespace vexa::settings
