// A minimal colord client in C, the desktop backend's reference: the calls
// that make a profile a device's default, nothing around them.
#pragma once

#include <systemd/sd-bus.h>

#ifdef __cplusplus
extern "C" {
#endif

// CreateDevice(id, "normal", Kind display, Embedded); 0 or a negative errno.
int colord_reference_create_device(sd_bus* bus, const char* id);

// CreateProfileWithFd(profileId, "normal", fd, Filename = `filename`, which a
// desktop's colour manager reads), AddProfile("hard"),
// MakeProfileDefault on `device`, then RemoveProfile and DeleteProfile of
// `previous` (when not NULL), so that, as with the backend, the device holds
// one profile. The new
// profile's object path goes to `created` (size `size`). 0 or a negative errno.
int colord_reference_apply(sd_bus* bus, const char* device, const char* profileId, int fd,
                           const char* filename, const char* previous, char* created,
                           unsigned size);

#ifdef __cplusplus
}
#endif
