/*
 * Makes blocking colord calls on a bus connection that the caller opens and closes. The device has
 * to exist before a profile is applied to it. Each apply hands back the new profile's path, which
 * the caller passes in as the previous one next time.
 */
#include "colord_reference_client.h"

#include <string.h>

static const char* const service = "org.freedesktop.ColorManager";
static const char* const manager_path = "/org/freedesktop/ColorManager";
static const char* const manager = "org.freedesktop.ColorManager";
static const char* const device_interface = "org.freedesktop.ColorManager.Device";

int colord_reference_create_device(sd_bus* bus, const char* id) {
    sd_bus_message* reply = NULL;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    /* The 2 counts the key and value pairs that follow and must match them. */
    int r = sd_bus_call_method(bus, service, manager_path, manager, "CreateDevice", &error, &reply,
                               "ssa{ss}", id, "normal", 2, "Kind", "display", "Embedded", "true");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 0;
}

/* Each step runs only if the one before succeeded, so the error is filled at most once. The
   buffers for previous and created must differ, because created is overwritten before previous is
   used. */
int colord_reference_apply(sd_bus* bus, const char* device, const char* profileId, int fd,
                           const char* filename, const char* previous, char* created,
                           unsigned size) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = NULL;
    const char* path = NULL;
    int r =
        sd_bus_call_method(bus, service, manager_path, manager, "CreateProfileWithFd", &error,
                           &reply, "ssha{ss}", profileId, "normal", fd, 1, "Filename", filename);
    if (r >= 0) {
        r = sd_bus_message_read(reply, "o", &path);
    }
    if (r >= 0) {
        /* The path points into the reply, which therefore stays referenced until the end. strncpy
           may leave out the terminator, hence the next line; size must be at least 1. */
        strncpy(created, path, size - 1);
        created[size - 1] = '\0';
        r = sd_bus_call_method(bus, service, device, device_interface, "AddProfile", &error, NULL,
                               "so", "hard", created);
    }
    if (r >= 0) {
        r = sd_bus_call_method(bus, service, device, device_interface, "MakeProfileDefault", &error,
                               NULL, "o", created);
    }
    /* The old profile goes only after the new one is the default, so the device is not left
       without one. */
    if (r >= 0 && previous != NULL) {
        r = sd_bus_call_method(bus, service, device, device_interface, "RemoveProfile", &error,
                               NULL, "o", previous);
    }
    if (r >= 0 && previous != NULL) {
        r = sd_bus_call_method(bus, service, manager_path, manager, "DeleteProfile", &error, NULL,
                               "o", previous);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r < 0 ? r : 0;
}
