#!/usr/bin/env bash
# The Debian package on a booted Debian 12: builds the packages from the build
# folder, makes a bookworm root with debootstrap (from the mirror apt uses;
# the base root is cached), boots copies of it with systemd-nspawn and checks
# the package's life as an administrator sees it: install, the main job
# under the hardened unit, a prompt stop with clients connected, TintoSvc's
# own -install and -remove against the real systemd, an admin's
# disable across a reinstall, an install into a root that is not booted,
# an upgrade, and removal and purge down to the last file. Prints PASS or
# FAIL per check and its own time; exits 77 with the reason when debootstrap
# or systemd-nspawn cannot run here.
#
#   booted-debian.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
source=$2
started=$(date +%s)
elapsed() { echo "booted-debian: $(($(date +%s) - started)) s"; }
skip() {
    echo "SKIP: $*"
    elapsed
    exit 77
}

[ "$(id -u)" = 0 ] || skip "debootstrap and systemd-nspawn need root"
if ! command -v debootstrap >/dev/null || ! command -v systemd-nspawn >/dev/null; then
    apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends \
        debootstrap systemd-container >/dev/null 2>&1 ||
        skip "debootstrap and systemd-container cannot be installed"
fi
command -v nsenter >/dev/null || skip "nsenter (util-linux) is missing"

suite=bookworm
# The mirror apt uses here: the first deb.debian.org-style URI of the
# machine's sources.
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -v security | head -n1)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $0 !~ /security/ {print $2; exit}' \
    /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || skip "no Debian mirror in apt's sources"

work=$(mktemp -d /var/tmp/booted-debian.XXXXXX)
containers=()
cleanup() {
    for pid in "${containers[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {
    local name=$1
    shift
    if "$@" >"$work/check.out" 2>&1; then
        echo "PASS: $name"
        grep -h ' took ' "$work/check.out" | sed 's/^/    /'  # the measured times
    else
        echo "FAIL: $name"
        sed 's/^/    /' "$work/check.out" | tail -n 20
        failures=$((failures + 1))
    fi
}

# --- The packages, and a newer version of the same system for the upgrade.
packages=$work/packages
cpack -G DEB -B "$packages" --config "$build/CPackConfig.cmake" >/dev/null ||
    { echo "FAIL: cpack"; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
main=$packages/vexa-display-color_${version}_amd64.deb
sim=$packages/vexa-display-color-sim_${version}_amd64.deb
newer_version=$version+next1
rebuild_as_newer() {
    local deb=$1 out=$2 tree=$work/repack
    rm -rf "$tree"
    dpkg-deb -R "$deb" "$tree"
    sed -i "s/^Version: .*/Version: $newer_version/; s/(= $version)/(= $newer_version)/" \
        "$tree/DEBIAN/control"
    dpkg-deb -b --root-owner-group "$tree" "$out" >/dev/null
}
newer_main=$packages/vexa-display-color_${newer_version}_amd64.deb
newer_sim=$packages/vexa-display-color-sim_${newer_version}_amd64.deb
rebuild_as_newer "$main" "$newer_main"
rebuild_as_newer "$sim" "$newer_sim"

# --- The base root, cached by suite, mirror and package list.
depends=$(dpkg-deb -f "$main" Depends | tr ',' '\n' | sed 's/[ (].*//; s/^ *//' | grep -v '^$' |
    sort -u | paste -sd,)
include=systemd,systemd-sysv,dbus,upower,python3-dbusmock,python3-dbus,$depends
cache=${VEXA_TEST_CACHE:-/var/cache/vexa-tests}/booted-debian
key=$(printf '%s\n' "$suite" "$mirror" "$include" minbase | sha256sum | cut -c1-16)
base=$cache/$suite-$key.tar
if [ ! -s "$base" ]; then
    echo "making the $suite base root (cached as $base)"
    mkdir -p "$cache"
    bootstrap=$work/bootstrap
    debootstrap --variant=minbase --include="$include" "$suite" "$bootstrap" "$mirror" \
        >"$work/debootstrap.log" 2>&1 ||
        skip "debootstrap $suite from $mirror failed: $(tail -n 3 "$work/debootstrap.log")"
    # A fixed machine id (set up, not first boot) and no apt caches.
    echo 0123456789abcdef0123456789abcdef >"$bootstrap/etc/machine-id"
    rm -rf "$bootstrap"/var/cache/apt/archives/*.deb
    tar -C "$bootstrap" -cf "$base.part" . && mv "$base.part" "$base"
    rm -rf "$bootstrap"
fi
echo "base root ready after $(($(date +%s) - started)) s"

new_root() {
    mkdir -p "$1"
    tar -C "$1" -xf "$base"
    # The peers the test plays: logind (an active session on seat0) and UPower
    # (the lid) come from dbusmock, so the real ones are kept from starting.
    ln -sf /dev/null "$1/etc/systemd/system/systemd-logind.service"
    ln -sf /dev/null "$1/etc/systemd/system/upower.service"
    cat >"$1/etc/dbus-1/system.d/zz-test-peers.conf" <<'CONF'
<busconfig><policy user="root"><allow own="*"/><allow send_destination="*"/></policy></busconfig>
CONF
    mkdir -p "$1/opt/test"
    cp "$source/scripts/demo-service-bus.py" "$1/opt/test/bus.py"
    cp "$main" "$sim" "$newer_main" "$newer_sim" "$1/opt/test/"
}

# Boots ROOT; sets `leader` to its PID 1 as the host sees it.
boot() {
    local root=$1 pid
    systemd-nspawn --boot --register=no --keep-unit --console=passive -D "$root" \
        >"$work/nspawn-$(basename "$root").log" 2>&1 &
    pid=$!
    containers+=("$pid")
    leader=
    for _ in $(seq 300); do
        for candidate in $(pgrep -P "$pid") $(pgrep -P "$(pgrep -P "$pid" | head -n1)" 2>/dev/null); do
            if grep -q $'^NSpid:\t[0-9]*\t1$' "/proc/$candidate/status" 2>/dev/null; then
                leader=$candidate
            fi
        done
        [ -n "$leader" ] && break
        sleep 0.1
    done
    [ -n "$leader" ] || { echo "FAIL: $root did not boot: $(cat "$work/nspawn-$(basename "$root").log")"; exit 1; }
    for _ in $(seq 600); do
        state=$(in_root systemctl is-system-running 2>/dev/null)
        case "$state" in running | degraded) return 0 ;; esac
        sleep 0.1
    done
    echo "FAIL: $root did not finish booting (state $state)"
    exit 1
}
in_root() {
    nsenter -t "$leader" -a -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        DEBIAN_FRONTEND=noninteractive "$@"
}
poweroff() {
    in_root systemctl poweroff >/dev/null 2>&1 || true
    for _ in $(seq 300); do
        kill -0 "$leader" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$leader" 2>/dev/null || true
}
apt_install() { in_root apt-get install -y -o Dpkg::Options::=--force-confold "$@"; }

# Everything below the root but the mounts of a running system, the package
# manager's own records, caches, logs and the test's own folder.
listing() {
    (cd "$1" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run \
        -o -path ./tmp -o -path ./opt/test -o -path ./var/cache -o -path ./var/log \
        -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/tmp \) -prune -o -print |
        grep -v '/__pycache__' | sort)
}

# --- Booted: install, the main job, stop, disable, upgrade, remove, purge.
root=$work/booted
new_root "$root"
systemd-nspawn --register=no --keep-unit --quiet -D "$root" /bin/true >"$work/probe.log" 2>&1 ||
    skip "systemd-nspawn cannot run a container here: $(tail -n 3 "$work/probe.log")"
boot "$root"
# A profile of another program in the colour folder: purge must keep it.
mkdir -p "$root/usr/local/share/color/icc"
printf 'not one of ours' >"$root/usr/local/share/color/icc/Other Vendor.icc"
listing "$root" >"$work/before.list"
in_root systemd-run --unit=mock-logind /usr/bin/python3 -m dbusmock --system --template logind >/dev/null 2>&1
in_root systemd-run --unit=mock-upower /usr/bin/python3 -m dbusmock --system --template upower \
    -p '{"LidIsClosed": true}' >/dev/null 2>&1
in_root python3 /opt/test/bus.py wait org.freedesktop.login1
in_root python3 /opt/test/bus.py wait org.freedesktop.UPower

apt_install "/opt/test/$(basename "$main")" "/opt/test/$(basename "$sim")" >"$work/install.log" 2>&1 ||
    { echo "FAIL: install: $(tail -n 20 "$work/install.log")"; exit 1; }
installed_and_ready() {
    [ "$(in_root systemctl is-enabled TintoSvc.service)" = enabled ] || { echo "not enabled"; return 1; }
    for _ in $(seq 100); do
        [ "$(in_root systemctl is-active TintoSvc.service)" = active ] && break
        sleep 0.1
    done
    in_root systemctl show -p ActiveState -p StatusText TintoSvc.service
    in_root systemctl show -p StatusText --value TintoSvc.service | grep -q SERVICE_RUNNING
}
check "install: unit enabled and active, READY" installed_and_ready
check "install: dpkg knows the unit" \
    in_root dpkg -S /usr/lib/systemd/system/TintoSvc.service
documented_commands() {
    for command in TintoSvc vexfw vexa-register-display vexacolor tintoctl vexareg; do
        in_root sh -c "command -v $command" || { echo "$command is not on PATH"; return 1; }
    done
    in_root TintoSvc | grep -qx 'Service failed to run w/err 0x00000427'
    # Through its link the script still finds the shims beside itself.
    in_root sh -ec 'mkdir -p /run/register-test; VEXA_ROOT=/run/register-test vexa-register-display'
    in_root test -e /run/register-test/usr/lib/vexa/nvapi/libnvapi64.so
    in_root vexfw -help | grep -q 'How to Set Profile'
}
check "install: the documented commands run as typed" documented_commands

# The main job under the hardened unit, on the simulated laptop: its kernel
# view (DMI model, the eDP panel) is laid over /sys/class, the maker's
# calibration record is placed beside the programs.
in_root sh -ec '
    mkdir -p /run/simlaptop
    /usr/lib/vexa/bin/vexa-simlaptop /run/simlaptop --model "Vexa Book 14" --week 12 --year 2020 >/dev/null
    mount -t tmpfs -o mode=0755 simclass /sys/class
    cp -a /run/simlaptop/sys/class/. /sys/class/
    if [ -d /sys/bus/pci/drivers ]; then
        mount -t tmpfs -o mode=0755 simdrivers /sys/bus/pci/drivers
        cp -a /run/simlaptop/sys/bus/pci/drivers/. /sys/bus/pci/drivers/
    fi
    /usr/lib/vexa/bin/vexa-register-intel-sim >/dev/null
    /usr/lib/vexa/bin/vexarecord --out /usr/lib/vexa/bin/DisplayColorProfile.bin \
        --week 12 --year 2020 --gamma 2.2,2.2,2.2 >/dev/null
    printf "[DelayStart]\nSecond=0\n" >/etc/vexa/TintoSvcConfiguration.ini
    vexareg add "HKLM\SOFTWARE\OEM\Quorvel Palette\ColorProfile" /v CurrentProfile /t REG_DWORD /d 2 /f >/dev/null
    vexareg add "HKLM\SOFTWARE\OEM\Vexa Display Color Controller Service\Log" /v TintoSvc /t REG_DWORD /d 1 /f >/dev/null
    systemctl restart TintoSvc.service'
calls=/run/vexa/display-sim/intel/calls.log
call_count() { in_root sh -c "wc -l <$calls 2>/dev/null || echo 0"; }
wait_for_more_calls() {
    local before=$1
    for _ in $(seq 100); do
        [ "$(call_count)" -gt "$before" ] && return 0
        sleep 0.1
    done
    echo "no new call in $calls (still $before)"
    in_root journalctl -u TintoSvc.service --no-pager | tail -n 10
    return 1
}
pipe_command() { [ "$(in_root tintoctl version)" = "service version 1.0.0.11" ]; }
check "main job: a pipe command (tintoctl version)" pipe_command
logon_applies() {
    local before
    before=$(call_count)
    in_root python3 /opt/test/bus.py logon 2 65534 nobody
    wait_for_more_calls "$before"
}
check "main job: a logon re-applies the stored profile" logon_applies
lid_open_applies() {
    local before
    before=$(call_count)
    in_root python3 /opt/test/bus.py lid open
    wait_for_more_calls "$before"
}
check "main job: opening the lid re-applies the stored profile" lid_open_applies
service_log=/var/lib/OEM/Vexa\ Display\ Color\ Controller\ Service/Log/root_TintoSvc.log
firmware_check_ran() {
    in_root grep -i 'CheckStatus' "$service_log" | tail -n 3
    in_root grep -qi 'CheckStatus' "$service_log" || return 1
    # Inside the sandbox vexfw can still take its turn on the firmware copy:
    # the unit makes the lock's folder.
    in_root test -d /run/lock/vexa ||
        { echo "no folder for vexfw's lock on the firmware copy"; return 1; }
}
check "main job: vexfw -CheckStatus runs from the service, the log is written" firmware_check_ran
own_profile_written() {
    in_root vexacolor enable-management
    in_root vexacolor create-profile srgb
    in_root sh -c 'ls /usr/local/share/color/icc/' | grep -q 'sRGB'
}
check "main job: vexacolor writes a profile into the colour folder" own_profile_written

# A stop with 64 clients connected, idle or sending commands in a loop.
cat >"$root/opt/test/clients.py" <<'PY'
import socket, sys, time
count, mode = int(sys.argv[1]), sys.argv[2]
clients = []
for _ in range(count):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.connect('/run/vexa/brenwick_tinto_service')
    clients.append(s)
open('/run/clients.ready', 'w').close()
while True:
    if mode == 'loop':
        for s in clients:
            try:
                s.send(b'\x03\x00\x00')  # the version request
                s.recv(512)
            except OSError:
                pass
    else:
        time.sleep(1)
PY
stop_with_clients() {
    local count=$1 mode=$2 began took
    in_root systemctl start TintoSvc.service
    in_root rm -f /run/clients.ready
    in_root systemd-run --unit="clients-$mode" python3 /opt/test/clients.py "$count" "$mode" \
        >/dev/null 2>&1
    for _ in $(seq 100); do in_root test -e /run/clients.ready && break; sleep 0.1; done
    in_root test -e /run/clients.ready || { echo "the clients did not connect"; return 1; }
    began=$(date +%s%N)
    in_root timeout 20 systemctl stop TintoSvc.service
    took=$((($(date +%s%N) - began) / 1000000))
    in_root systemctl kill -s KILL TintoSvc.service 2>/dev/null
    in_root systemctl stop "clients-$mode" 2>/dev/null
    echo "systemctl stop took $took ms with $count clients ($mode)"
    [ "$took" -le 2000 ]
}
check "stop: no client, systemctl stop within 2 s" stop_with_clients 0 none
check "stop: 64 idle clients, systemctl stop within 2 s" stop_with_clients 64 idle
check "stop: 64 clients in a command loop, systemctl stop within 2 s" stop_with_clients 64 loop
in_root systemctl start TintoSvc.service

# The install outside the package against the real systemd: -install writes
# /etc/systemd/system/TintoSvc.service over the package's unit, reloads and
# enables it; -remove stops the running service, disables and deletes the
# unit and reloads. The package's unit is then enabled and started again.
install_outside_the_package() {
    local output
    output=$(in_root TintoSvc -install)
    [ "$output" = "TintoSvc is installed." ] || { echo "-install printed: $output"; return 1; }
    in_root test -f /etc/systemd/system/TintoSvc.service || { echo "no unit in /etc"; return 1; }
    [ "$(in_root systemctl is-enabled TintoSvc.service)" = enabled ] || { echo "not enabled"; return 1; }
    output=$(in_root TintoSvc -remove)
    printf '%s\n' "$output" | grep -qx 'TintoSvc is stopped\.' &&
        printf '%s\n' "$output" | tail -n 1 | grep -qx 'TintoSvc is removed\.' ||
        { echo "-remove printed: $output"; return 1; }
    ! in_root test -e /etc/systemd/system/TintoSvc.service || { echo "the unit is left"; return 1; }
    [ "$(in_root systemctl is-active TintoSvc.service)" = inactive ] || { echo "still active"; return 1; }
    in_root systemctl enable --now TintoSvc.service
}
check "install and remove outside the package: TintoSvc -install, -remove" install_outside_the_package

still_disabled() {
    in_root systemctl disable TintoSvc.service
    apt_install --reinstall "/opt/test/$(basename "$main")"
    [ "$(in_root systemctl is-enabled TintoSvc.service)" = disabled ] ||
        { echo "is-enabled: $(in_root systemctl is-enabled TintoSvc.service)"; return 1; }
    in_root systemctl enable TintoSvc.service
}
check "disable, then reinstall: still disabled" still_disabled

upgrade_keeps_settings() {
    in_root sh -c 'printf "[DelayStart]\nSecond=1\n" >/etc/vexa/TintoSvcConfiguration.ini'
    in_root vexareg add 'HKLM\SOFTWARE\OEM\Quorvel Palette\ColorProfile' /v CurrentProfile \
        /t REG_DWORD /d 3 /f >/dev/null
    apt_install "/opt/test/$(basename "$newer_main")" "/opt/test/$(basename "$newer_sim")"
    [ "$(in_root dpkg-query -W -f '${Version}' vexa-display-color)" = "$newer_version" ]
    in_root grep -qx 'Second=1' /etc/vexa/TintoSvcConfiguration.ini ||
        { echo "the edited conffile was replaced"; return 1; }
    in_root vexareg query 'HKLM\SOFTWARE\OEM\Quorvel Palette\ColorProfile' /v CurrentProfile |
        grep -q 0x3 || { echo "the settings store lost CurrentProfile"; return 1; }
    [ "$(in_root systemctl is-active TintoSvc.service)" = active ]
}
check "upgrade: keeps the settings store and an edited conffile" upgrade_keeps_settings

remove_then_purge() {
    in_root apt-get remove -y vexa-display-color-sim vexa-display-color
    [ "$(in_root systemctl is-active TintoSvc.service)" != active ] ||
        { echo "still running after remove"; return 1; }
    in_root test -e /var/lib/vexa/registry.db || { echo "remove deleted the settings"; return 1; }
    # apt no longer knows a removed local package: dpkg purges it (the
    # README's command).
    in_root dpkg --purge vexa-display-color-sim vexa-display-color
    in_root test ! -e /run/vexa || { echo "/run/vexa is left"; return 1; }
    in_root test ! -e /run/lock/vexa || { echo "/run/lock/vexa is left"; return 1; }
    in_root sh -c '! ls /var/lib/dpkg/info/vexa-display-color* 2>/dev/null' ||
        { echo "dpkg still knows the package"; return 1; }
    listing "$root" >"$work/after.list"
    # The maker's calibration record beside the programs is kept by design.
    diff "$work/before.list" "$work/after.list" |
        grep -v '^[<>] ./usr/lib/vexa$\|^[<>] ./usr/lib/vexa/bin$\|^[<>] ./usr/lib/vexa/bin/DisplayColorProfile.bin$' |
        grep '^[<>]' && return 1
    return 0
}
check "remove, then purge: no file of ours left" remove_then_purge
poweroff

# --- Installed into a root that is not booted, then booted: the service runs.
chroot_root=$work/chroot
new_root "$chroot_root"
systemd-nspawn --register=no --keep-unit --quiet -D "$chroot_root" --setenv=DEBIAN_FRONTEND=noninteractive \
    apt-get install -y "/opt/test/$(basename "$main")" >"$work/chroot-install.log" 2>&1 ||
    echo "    (install into the root printed: $(tail -n 5 "$work/chroot-install.log"))"
boot "$chroot_root"
runs_after_first_boot() {
    for _ in $(seq 100); do
        [ "$(in_root systemctl is-active TintoSvc.service)" = active ] && return 0
        sleep 0.1
    done
    in_root systemctl status TintoSvc.service --no-pager
    return 1
}
check "install into a root that is not booted, then boot: the service runs" runs_after_first_boot
poweroff

elapsed
[ "$failures" = 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
