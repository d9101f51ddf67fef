/*
 * Draws the tone curves and the gamut diagram with Cairo, each in a centred square with a light
 * grid behind it. show() keeps a copy of the data, updates the accessible description and queues a
 * redraw; GTK later calls draw(), which works from that copy alone. An empty optional is a valid
 * state: the grid still appears, and only the parts without data are left out.
 */
#include "pictures.h"

#include <gtk/gtk.h>
#include <gtkmm/stylecontext.h>

#include <cstdio>

namespace vexa::settings {

namespace {

// The foreground colour of the widget, so the lines follow light and dark styles.
void useForeground(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, double alpha) {
    // Read at each draw rather than kept, so a change of style shows at the next redraw.
    const Gdk::RGBA color = widget.get_style_context()->get_color();
    cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), alpha);
}

void setAccessible(Gtk::Widget& widget, GtkAccessibleProperty property, const char* text) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), property, text, -1);
}

void drawFrame(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, double x, double y,
               double size) {
    useForeground(widget, cr, 0.25);
    cr->set_line_width(1.0);
    // Five lines each way make four cells. With a size of 142 they lie at 0, 35.5, 71, 106.5 and
    // 142.
    for (int i = 0; i <= 4; ++i) {
        const double t = size * i / 4.0;
        cr->move_to(x + t, y);
        cr->line_to(x + t, y + size);
        cr->move_to(x, y + t);
        cr->line_to(x + size, y + t);
    }
    cr->stroke();
}

// The spectral locus of the CIE 1931 observer, 380 to 700 nm in 10 nm steps.
constexpr double kLocus[][2] = {
    {0.1741, 0.0050}, {0.1740, 0.0050}, {0.1738, 0.0049}, {0.1736, 0.0049}, {0.1730, 0.0048},
    {0.1721, 0.0048}, {0.1703, 0.0058}, {0.1666, 0.0089}, {0.1611, 0.0138}, {0.1566, 0.0177},
    {0.1440, 0.0297}, {0.1241, 0.0578}, {0.0913, 0.1327}, {0.0454, 0.2950}, {0.0082, 0.5384},
    {0.0139, 0.7502}, {0.0743, 0.8338}, {0.1547, 0.8059}, {0.2296, 0.7543}, {0.3016, 0.6923},
    {0.3731, 0.6245}, {0.4441, 0.5547}, {0.5125, 0.4866}, {0.5752, 0.4242}, {0.6270, 0.3725},
    {0.6658, 0.3340}, {0.6915, 0.3083}, {0.7079, 0.2920}, {0.7190, 0.2809}, {0.7260, 0.2740},
    {0.7300, 0.2700}, {0.7320, 0.2680}, {0.7334, 0.2666},
};

}  // namespace

CurvesView::CurvesView() {
    set_content_width(150);
    set_content_height(150);
    set_hexpand(true);
    set_draw_func(sigc::mem_fun(*this, &CurvesView::draw));
    setAccessible(*this, GTK_ACCESSIBLE_PROPERTY_LABEL, "Correction curves");
}

void CurvesView::show(const std::optional<vexgpu::GammaRamp>& curves) {
    curves_ = curves;
    setAccessible(*this, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                  curves ? "Red, green and blue tone curves of the current setting"
                         : "No curves: the record cannot serve this setting");
    queue_draw();
}

void CurvesView::draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    // Leaves at least 4 pixels on each side: a 150 by 150 area gives a square of 142 at offset 4.
    const double size = std::min(width, height) - 8.0;
    const double x0 = (width - size) / 2.0;
    const double y0 = (height - size) / 2.0;
    drawFrame(*this, cr, x0, y0, size);
    if (!curves_) {
        return;
    }
    const double colors[3][3] = {{0.90, 0.20, 0.20}, {0.20, 0.70, 0.25}, {0.25, 0.40, 0.95}};
    cr->set_line_width(2.0);
    for (int channel = 0; channel < 3; ++channel) {
        cr->set_source_rgb(colors[channel][0], colors[channel][1], colors[channel][2]);
        for (int i = 0; i < 256; ++i) {
            // The ramp holds three runs of 256 entries, so green's entry 128 is at index 384.
            // 65280 is 255 * 256, an 8-bit level in the high byte, and maps to 1.0. An entry of
            // 65535 would give about 1.004, which the cap below holds inside the frame.
            const double value = (*curves_)[channel * 256 + i] / 65280.0;
            const double x = x0 + size * i / 255.0;
            // Cairo's y grows downwards, so the value is turned over to put 0 at the bottom.
            const double y = y0 + size * (1.0 - std::min(value, 1.0));
            i == 0 ? cr->move_to(x, y) : cr->line_to(x, y);
        }
        // Stroked once per channel, as a stroke has a single colour; it also empties the path for
        // the next curve.
        cr->stroke();
    }
}

GamutView::GamutView() {
    set_content_width(150);
    set_content_height(150);
    set_hexpand(true);
    set_draw_func(sigc::mem_fun(*this, &GamutView::draw));
    setAccessible(*this, GTK_ACCESSIBLE_PROPERTY_LABEL, "Gamut diagram");
}

void GamutView::show(const std::optional<Gamut>& native, const std::optional<Gamut>& target) {
    native_ = native;
    target_ = target;
    if (target) {
        // Ample for the fixed text and two chromaticities, and snprintf cuts off anything longer.
        char text[96];
        std::snprintf(text, sizeof text, "White point x %.4f, y %.4f", target->white.x,
                      target->white.y);
        setAccessible(*this, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, text);
    }
    queue_draw();
}

void GamutView::draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    const double size = std::min(width, height) - 8.0;
    const double x0 = (width - size) / 2.0;
    const double y0 = (height - size) / 2.0;
    // x from 0 to 0.8, y from 0 to 0.9, drawn in one scale.
    const double scale = size / 0.9;
    // Turns xy into pixels with y pointing up. In a square of 142 the scale is about 157.8, so
    // (0.3127, 0.3290) lands about 49.3 right of x0 and 90.1 below y0. An x of 0.8 reaches 126.2,
    // still inside the frame.
    auto at = [&](double x, double y) { return std::pair{x0 + x * scale, y0 + size - y * scale}; };
    drawFrame(*this, cr, x0, y0, size);

    useForeground(*this, cr, 0.7);
    cr->set_line_width(1.0);
    for (std::size_t i = 0; i < std::size(kLocus); ++i) {
        const auto [x, y] = at(kLocus[i][0], kLocus[i][1]);
        i == 0 ? cr->move_to(x, y) : cr->line_to(x, y);
    }
    // Joins the 700 nm end back to the 380 nm end, which is the straight line of purples.
    cr->close_path();
    cr->stroke();

    auto triangle = [&](const Gamut& g, double r, double gr, double b, bool dashed) {
        cr->set_source_rgb(r, gr, b);
        cr->set_line_width(2.0);
        if (dashed) {
            cr->set_dash(std::vector<double>{5.0, 3.0}, 0.0);
        }
        for (const auto& [i, c] : {std::pair{0, g.red}, {1, g.green}, {2, g.blue}}) {
            const auto [x, y] = at(c.x, c.y);
            i == 0 ? cr->move_to(x, y) : cr->line_to(x, y);
        }
        cr->close_path();
        cr->stroke();
        // The dash pattern stays in the context until removed, and would carry over to later
        // strokes.
        cr->unset_dash();
    };
    if (native_) {
        triangle(*native_, 0.55, 0.55, 0.55, false);
    }
    // Drawn after the native gamut, so the dashed target stays visible where the two triangles
    // share an edge.
    if (target_) {
        triangle(*target_, 0.95, 0.55, 0.10, true);
        const auto [x, y] = at(target_->white.x, target_->white.y);
        useForeground(*this, cr, 1.0);
        // 6.2832 is just over two pi, so the arc closes into a full dot of radius 4.
        cr->arc(x, y, 4.0, 0.0, 6.2832);
        cr->fill();
    }
}

}  // namespace vexa::settings
