// The settings window benchmark's reference: the least a gtkmm 4 window that
// shows the service's state does. It asks the service for its version once,
// shows the answer in a label and, like vexa-color-settings, writes "ready"
// to $VEXA_SETTINGS_READY_FD after its first painted frame.
#include <gdk/gdk.h>
#include <gdkmm/frameclock.h>
#include <glib.h>
#include <gtkmm/application.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <unistd.h>

#include <cstdlib>

#include "service_client.h"

namespace {

void announceOnce(GdkFrameClock* clock, gpointer fd) {
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(announceOnce), fd);
    [[maybe_unused]] const auto written = ::write(GPOINTER_TO_INT(fd), "ready\n", 6);
    ::close(GPOINTER_TO_INT(fd));
}

}  // namespace

int main(int argc, char* argv[]) {
    g_set_prgname("vexa-bench-minimal-window");
    auto app = Gtk::Application::create();
    Gtk::Window* window = nullptr;
    app->signal_activate().connect([&] {
        window = new Gtk::Window();
        const auto version = vexa::settings::askVersion();
        auto* label = Gtk::make_managed<Gtk::Label>(
            version.replied() ? "TintoSvc " + version.version : version.message);
        window->set_child(*label);
        app->add_window(*window);
        window->signal_map().connect([window] {
            if (const char* fd = std::getenv("VEXA_SETTINGS_READY_FD")) {
                g_signal_connect(window->get_frame_clock()->gobj(), "after-paint",
                                 G_CALLBACK(announceOnce), GINT_TO_POINTER(std::atoi(fd)));
            }
        });
        window->present();
    });
    const int status = app->run(argc, argv);
    delete window;
    return status;
}
