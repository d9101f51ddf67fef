#!/bin/busybox sh
# shellcheck shell=dash
# The guest's init: mounts, loads the DRM modules and vkms, runs the checks,
# shows the kernel's messages when one failed, and powers off.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
echo "kms-vm: guest up ($(uname -r))"
for m in $(cat /lib/modules/order) vkms; do
    insmod "/lib/modules/$m.ko" || echo "kms-vm: insmod $m failed"
done
for _ in $(seq 50); do
    [ -e /dev/dri/card0 ] && break
    sleep 0.1
done
/bin/kms-vm-guest /dev/dri/card0 /lib/modules/vkms.ko /srgb-ramp.bin
status=$?
echo "kms-vm: guest exit $status"
if [ $status -ne 0 ]; then
    echo "--- kernel messages ---"
    dmesg
fi
poweroff -f
