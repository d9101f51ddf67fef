/*
 * Makes GTK's dark-theme preference follow the desktop's colour scheme, read from the settings
 * portal on the session bus. It runs as a chain of callbacks: followDesktopStyle() asks for the
 * bus, onBus() subscribes to changes and requests the current value, and both answers end in
 * applyScheme(). GTK must be initialised first, and a running main loop delivers the callbacks.
 */
#include "desktop_style.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>

namespace vexa::settings {

namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettings[] = "org.freedesktop.portal.Settings";
constexpr char kNamespace[] = "org.freedesktop.appearance";
constexpr char kKey[] = "color-scheme";

// A color-scheme value, possibly wrapped in variants: 1 prefers dark.
void applyScheme(GVariant* value) {
    // Takes a reference of its own, so the loop can release each layer it leaves while the caller
    // still owns value.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* unwrapped = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = unwrapped;
    }
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        // Other numbers, such as 0 or 2, switch the dark preference off.
        const gboolean dark = g_variant_get_uint32(inner) == 1;
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark,
                     nullptr);
    }
    g_variant_unref(inner);
}

void onRead(GObject* source, GAsyncResult* result, gpointer) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply == nullptr) {
        return;  // no portal: the toolkit's own default stays
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    applyScheme(value);
    g_variant_unref(value);
    g_variant_unref(reply);
}

void onChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
               GVariant* parameters, gpointer) {
    const char* ns = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    // The "&s" strings point into parameters and are not freed; only value is a new reference.
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (std::strcmp(ns, kNamespace) == 0 && std::strcmp(key, kKey) == 0) {
        applyScheme(value);
    }
    g_variant_unref(value);
}

void onBus(GObject*, GAsyncResult* result, gpointer) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (bus == nullptr) {
        return;
    }
    // Subscribing before the read means a change made meanwhile is not missed. The signal arrives
    // for other settings too, so onChanged() filters by namespace and key.
    g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPortalPath,
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onChanged, nullptr,
                                       nullptr);
    // The call does not start a portal that is not running and gives up after 2000 ms. The
    // required reply type "(v)" is what onRead() unpacks.
    g_dbus_connection_call(bus, kPortal, kPortalPath, kSettings, "Read",
                           g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, onRead, nullptr);
    g_object_unref(bus);  // the subscription keeps the shared connection
}

}  // namespace

void followDesktopStyle() {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, onBus, nullptr);
}

}  // namespace vexa::settings
