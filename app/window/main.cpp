// vexa-color-settings: the display colour settings window. It talks to
// TintoSvc over its socket and never applies colour itself.
#include <glib.h>
#include <gtkmm/application.h>

#include "desktop_style.h"
#include "settings_window.h"

int main(int argc, char* argv[]) {
    // The name assistive technologies and the desktop know the window by: with
    // no application id it is also the Wayland app id and the X11 class, which
    // match vexa-color-settings.desktop.
    g_set_prgname("vexa-color-settings");
    auto app = Gtk::Application::create();
    app->signal_startup().connect([] { vexa::settings::followDesktopStyle(); });
    app->signal_activate().connect([app] {
        if (auto* existing = app->get_active_window()) {
            existing->present();
            return;
        }
        auto* window = new vexa::settings::SettingsWindow();
        app->add_window(*window);
        window->signal_hide().connect([window] { delete window; });
        window->present();
    });
    return app->run(argc, argv);
}
