#!/usr/bin/env bash
# Builds the two Debian packages from the build folder, checks their file
# lists, control fields and lintian's verdict, then unpacks them into a
# temporary root and runs the main job from the unpacked tree.
#
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB -B "$work/packages" --config "$build/CPackConfig.cmake" >/dev/null
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
main=$work/packages/vexa-display-color_${version}_amd64.deb
sim=$work/packages/vexa-display-color-sim_${version}_amd64.deb
[ -f "$main" ] && [ -f "$sim" ] || fail "packages missing: $(ls "$work/packages")"

# File lists: the system in one package, the simulated panel in the other.
dpkg-deb -c "$main" | awk '{print $6}' | sed 's|^\./||' >"$work/main.list"
dpkg-deb -c "$sim" | awk '{print $6}' | sed 's|^\./||' >"$work/sim.list"
for path in \
    usr/lib/vexa/bin/TintoSvc usr/lib/vexa/bin/vexgpucmd usr/lib/vexa/bin/tintoctl \
    usr/lib/vexa/bin/vexfw usr/lib/vexa/bin/vexacolor usr/lib/vexa/bin/vexareg \
    usr/lib/vexa/bin/vexarecord usr/lib/vexa/bin/TintoSvcConfiguration.ini \
    usr/lib/vexa/lib/libvexhue.so.1 usr/lib/vexa/lib/libvexhue.so \
    usr/lib/vexa/lib/libvexgpu.so.1 usr/lib/vexa/lib/libvexgpu.so usr/lib/vexa/lib/libvexacom.so \
    usr/lib/vexa/lib/vexa-icc.so usr/lib/vexa/lib/vexa-colord.so usr/lib/vexa/lib/vexa-displays.so \
    usr/lib/vexa/lib/vexa-display-x11.so usr/lib/vexa/lib/vexa-display-drm.so \
    usr/lib/vexa/lib/vexa-display-desktop.so usr/lib/vexa/lib/vexa-display-session.so \
    usr/bin/vexacolor usr/bin/vexareg usr/bin/tintoctl \
    usr/include/vexa/vexhue.h usr/include/vexa/vexgpu.h \
    usr/lib/x86_64-linux-gnu/pkgconfig/vexhue.pc usr/lib/x86_64-linux-gnu/pkgconfig/vexgpu.pc \
    usr/lib/x86_64-linux-gnu/cmake/Vexa/VexaConfig.cmake \
    usr/share/man/man1/vexacolor.1.gz usr/share/man/man1/vexareg.1.gz usr/share/man/man8/vexfw.8.gz \
    usr/share/man/man8/TintoSvc.8.gz usr/share/man/man1/tintoctl.1.gz \
    usr/share/doc/vexa-display-color/copyright etc/vexa/TintoSvcConfiguration.ini \
    usr/lib/systemd/system/TintoSvc.service usr/share/man/man8/vexa-register-display.8.gz \
    usr/sbin/TintoSvc usr/sbin/vexfw usr/sbin/vexa-register-display; do
    grep -qx "$path" "$work/main.list" || fail "main package lacks $path"
done
for path in usr/lib/vexa/lib/vexa-drivers/intel-graphics-sim.so usr/lib/vexa/lib/vexa-drivers/nvapi-sim.so \
    usr/lib/vexa/bin/vexa-simlaptop usr/lib/vexa/bin/vexa-register-intel-sim \
    usr/lib/vexa/bin/vexa-install-nvapi-sim usr/share/doc/vexa-display-color-sim/copyright; do
    grep -qx "$path" "$work/sim.list" || fail "sim package lacks $path"
done
! grep -q 'vexa-drivers\|simlaptop' "$work/main.list" || fail "main package holds simulator files"
! grep -qE '^(opt|usr/local)/' "$work/main.list" "$work/sim.list" || fail "files outside the package's places"

# Control fields.
field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$main" Package)" = vexa-display-color ] || fail "main package name"
[ "$(field "$main" Version)" = "$version" ] || fail "main version"
[ "$(field "$sim" Package)" = vexa-display-color-sim ] || fail "sim package name"
for lib in libsqlite3-0 liblcms2-2 libefivar1 libstdc++6; do
    field "$main" Depends | grep -q "$lib" || fail "main Depends lacks $lib: $(field "$main" Depends)"
done
field "$sim" Depends | grep -qF "vexa-display-color (= $version)" || fail "sim Depends: $(field "$sim" Depends)"
dpkg-deb -I "$main" conffiles | grep -qx /etc/vexa/TintoSvcConfiguration.ini || fail "conffiles"
for script in postinst prerm postrm; do
    dpkg-deb -I "$main" "$script" >/dev/null || fail "no $script"
done
field "$main" Recommends | grep -qw upower || fail "main Recommends: $(field "$main" Recommends)"

# The package's unit is the text `TintoSvc -install` writes for the
# installed program, and the maintainer scripts leave it to debhelper's
# helpers (no unit written at install time).
mkdir -p "$work/control"
dpkg-deb -e "$main" "$work/control"
dpkg-deb --fsys-tarfile "$main" | tar -xO ./usr/lib/systemd/system/TintoSvc.service >"$work/shipped.service"
"$build/packaging/vexa-unit-file" /usr/lib/vexa/bin/TintoSvc | cmp -s - "$work/shipped.service" ||
    fail "the shipped unit differs from the installer's: $(cat "$work/shipped.service")"
grep -q 'deb-systemd-helper enable' "$work/control/postinst" || fail "postinst does not enable the unit"
grep -q 'deb-systemd-helper purge' "$work/control/postrm" || fail "postrm does not purge the unit's state"
! grep -q 'TintoSvc -install\|TintoSvc -remove' "$work/control/postinst" "$work/control/prerm" ||
    fail "a maintainer script writes or deletes the unit"
for link in TintoSvc vexfw vexa-register-display; do
    [ "$(dpkg-deb -c "$main" | awk -v p="./usr/sbin/$link" '$6 == p {print $8}')" = "../lib/vexa/bin/$link" ] ||
        fail "/usr/sbin/$link does not lead to the program folder"
done

# lintian: no error and no warning (nothing is overridden).
lintian_out=$(lintian --tag-display-limit 0 "$main" "$sim" 2>&1 | grep -v 'running with root privileges' || true)
[ -z "$lintian_out" ] || fail "lintian: $lintian_out"

# The main job from the unpacked tree, on the simulated laptop.
tree=$work/tree
dpkg-deb -x "$main" "$tree"
dpkg-deb -x "$sim" "$tree"
bin=$tree/usr/lib/vexa/bin
# TintoSvc(8) quotes what the program prints when run from a console.
console_failure=$(env -u NOTIFY_SOCKET "$bin/TintoSvc" | grep 'Service failed to run')
zcat "$tree/usr/share/man/man8/TintoSvc.8.gz" | grep -qF "\"$console_failure\"" ||
    fail "TintoSvc(8) does not quote \"$console_failure\""
export VEXA_ROOT=$work/root
mkdir -p "$VEXA_ROOT"
model="Vexa Book 14"
"$bin/vexa-simlaptop" "$VEXA_ROOT" --model "$model" --week 12 --year 2020 >/dev/null
"$bin/vexa-register-intel-sim" >/dev/null
"$bin/vexarecord" --out "$bin/DisplayColorProfile.bin" --week 12 --year 2020 --gamma 2.2,2.2,2.2 >/dev/null
"$tree/usr/bin/vexacolor" apply srgb >"$work/apply.out" || fail "vexacolor apply: $(cat "$work/apply.out")"
ramp=$VEXA_ROOT/run/vexa/display-sim/intel/gamma-ramp.bin
[ -s "$ramp" ] || fail "the panel received no ramp"
cp "$ramp" "$work/applied-ramp.bin"
"$tree/usr/bin/vexacolor" reset >/dev/null || fail "vexacolor reset"
! cmp -s "$ramp" "$work/applied-ramp.bin" || fail "reset left the sRGB ramp in the panel"
# The service from the unpacked tree: started under a NOTIFY_SOCKET on a
# private system bus with a fake logind and UPower, a user logs on, a pipe
# command, the lid opens (the stored profile is re-applied), SIGTERM.
chmod 755 "$work"
bus=$work/bus
busctl=$source/scripts/demo-service-bus.py
mkdir -p "$bus" "$VEXA_ROOT/dev" "$VEXA_ROOT/etc" "$VEXA_ROOT/sys/firmware/efi/efivars"
export EFIVARFS_PATH=$VEXA_ROOT/sys/firmware/efi/efivars/
cat >"$bus/system.conf" <<CONF
<busconfig><type>system</type><listen>unix:dir=$bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>
<allow receive_sender="*"/></policy></busconfig>
CONF
children=()
trap 'for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
dbus-daemon --config-file="$bus/system.conf" --nofork --print-address=1 >"$bus/address" 2>/dev/null &
children+=($!)
until [ -s "$bus/address" ]; do sleep 0.05; done
DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$bus/address")
export DBUS_SYSTEM_BUS_ADDRESS
/usr/bin/python3 -m dbusmock --system --template logind >/dev/null 2>&1 &
children+=($!)
/usr/bin/python3 -m dbusmock --system --template upower -p '{"LidIsClosed": true}' >/dev/null 2>&1 &
children+=($!)
"$busctl" wait org.freedesktop.login1
"$busctl" wait org.freedesktop.UPower
notify=$VEXA_ROOT/run/systemd/notify
mkdir -p "$(dirname "$notify")"
"$busctl" listen "$notify" "$work/status-reports" &
children+=($!)
"$busctl" listen "$VEXA_ROOT/dev/log" "$work/event-log" &
children+=($!)
until [ -S "$notify" ] && [ -S "$VEXA_ROOT/dev/log" ]; do sleep 0.05; done
# The unpacked configuration link points at the machine's /etc/vexa: give the
# test tree its own file instead (no logon delay).
rm "$bin/TintoSvcConfiguration.ini"
printf '[DelayStart]\nSecond=0\n' >"$bin/TintoSvcConfiguration.ini"
echo 0123456789abcdef0123456789abcdef >"$VEXA_ROOT/etc/machine-id"
"$bin/vexareg" add 'HKLM\SOFTWARE\OEM\Quorvel Palette\ColorProfile' /v CurrentProfile /t REG_DWORD /d 2 /f >/dev/null

NOTIFY_SOCKET=$notify "$bin/TintoSvc" >"$work/TintoSvc.out" &
service=$!
children+=($service)
for _ in $(seq 600); do grep -q READY=1 "$work/status-reports" 2>/dev/null && break; sleep 0.05; done
grep -q 'STATUS=SERVICE_RUNNING' "$work/status-reports" || fail "TintoSvc did not report running: $(cat "$work/status-reports" "$work/TintoSvc.out")"
[ "$("$tree/usr/bin/tintoctl" version)" = "service version 1.0.0.11" ] || fail "tintoctl version"
"$busctl" logon 2 65534 nobody
calls=$VEXA_ROOT/run/vexa/display-sim/intel/calls.log
before=$(wc -l <"$calls")
"$busctl" lid open
for _ in $(seq 600); do [ "$(wc -l <"$calls")" -gt "$before" ] && break; sleep 0.05; done
[ "$(wc -l <"$calls")" -gt "$before" ] || fail "opening the lid applied nothing"
kill -TERM "$service"
wait "$service" || fail "TintoSvc exited with $?"
tail -n1 "$work/status-reports" | grep -q 'STATUS=SERVICE_STOPPED' || fail "no stopped report: $(cat "$work/status-reports")"
grep -q 'Zelto Service in OnStop' "$work/event-log" || fail "no OnStop event-log entry"

echo "packages ok: $(basename "$main") $(basename "$sim")"
