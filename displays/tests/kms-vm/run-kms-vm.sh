#!/bin/bash
# The DRM backend on a real kernel: boots Debian's 6.12 kernel under QEMU with
# vkms (built here from linux-source-6.12 with vkms-writeback-clones.patch)
# and a busybox initramfs, and runs kms-vm-guest there: the system's DRM
# backend against the kernel's KMS, its pixels captured through vkms's
# writeback connector.
#
#   run-kms-vm.sh GUEST_PROGRAM RAMP_PROGRAM
#
# Exit 0 when every guest check passed, 1 when one failed, 77 (skipped, with
# the reason printed) when the kernel or QEMU cannot be had or run here.
# The vkms module and the initramfs are cached under
# ${VEXA_TEST_CACHE:-/var/cache/vexa-tests}/kms-vm/, keyed by the kernel
# version and the content of the patch, the guest program and the ramp.
# VEXA_KMS_VM_ACCEL=tcg|kvm chooses the accelerator (default: KVM when
# /dev/kvm works, else TCG).
set -euo pipefail

started=$(date +%s%N)
here=$(cd "$(dirname "$0")" && pwd)
guest_program=$1
ramp_program=$2
cache=${VEXA_TEST_CACHE:-/var/cache/vexa-tests}/kms-vm
work=$(mktemp -d /tmp/vexa-kms-vm.XXXXXX)
trap 'rm -rf "$work"' EXIT

elapsed() {
    local tenths=$((($(date +%s%N) - started) / 100000000))
    echo "kms-vm stage: $((tenths / 10)).$((tenths % 10)) s"
}
skip() {
    echo "SKIPPED: $*"
    elapsed
    exit 77
}
fail() {
    echo "FAILED: $*"
    elapsed
    exit 1
}

# --- What the stage needs on the host -------------------------------------
packages=(qemu-system-x86 busybox-static cpio xz-utils kmod linux-image-6.12-amd64
          linux-headers-6.12-amd64 linux-source-6.12 make gcc)
install_packages() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    [ "$(id -u)" -eq 0 ] || skip "needs root to install ${missing[*]}"
    echo "installing ${missing[*]}"
    apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}" \
        >"$work/apt.log" 2>&1 || { tail -20 "$work/apt.log"; skip "cannot install ${missing[*]}"; }
}
command -v dpkg-query >/dev/null || skip "not a Debian system"
install_packages

kernel_package=$(dpkg-query -W -f='${Depends}' linux-image-6.12-amd64 | grep -o 'linux-image-6\.12[^ ,]*')
kver=${kernel_package#linux-image-}
kver=${kver%-unsigned}
vmlinuz=/boot/vmlinuz-$kver
headers=/usr/src/linux-headers-$kver
[ -r "$vmlinuz" ] || skip "cannot read $vmlinuz"
[ -d "$headers" ] || skip "no kernel headers at $headers"
[ "$(id -u)" -eq 0 ] || [ -w "$(dirname "$cache")" ] || skip "cannot write the cache $cache"
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9  # one run at a time builds and uses the cache

key() { cat "$@" | sha256sum | cut -c1-16; }

# --- vkms, patched so that its writeback connector shares the CRTC --------
patch_file=$here/vkms-writeback-clones.patch
source_version=$(dpkg-query -W -f='${Version}' linux-source-6.12)
vkms=$cache/vkms-$kver-$( (echo "$source_version"; cat "$patch_file") | sha256sum | cut -c1-16).ko
if [ ! -f "$vkms" ]; then
    echo "building vkms for $kver"
    tar -xJf /usr/src/linux-source-6.12.tar.xz -C "$work" --strip-components=1 \
        --wildcards 'linux-source-6.12/drivers/gpu/drm/vkms/*' ||
        fail "cannot unpack vkms from linux-source-6.12"
    patch -s -p1 -d "$work" <"$patch_file" || fail "the vkms patch does not apply"
    make -s -C "$headers" M="$work/drivers/gpu/drm/vkms" CONFIG_DRM_VKMS=m modules -j2 \
        >"$work/vkms-build.log" 2>&1 || { cat "$work/vkms-build.log"; fail "vkms does not build"; }
    rm -f "$cache"/vkms-*.ko
    cp "$work/drivers/gpu/drm/vkms/vkms.ko" "$vkms.tmp" && mv "$vkms.tmp" "$vkms"
fi

# --- The sRGB ramp the system makes for the simulated laptop --------------
"$ramp_program" "$work/srgb-ramp.bin" || fail "cannot make the sRGB ramp"

# --- The initramfs: busybox, the DRM modules, vkms, the checks -------------
# The modules vkms needs, in load order.
needed_modules() {
    for m in $(modinfo -F depends "$vkms" | tr ',' ' '); do
        modprobe -S "$kver" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'
    done | awk '!seen[$0]++'
}
init_script=$here/guest-init.sh
initramfs=$cache/initramfs-$kver-$(key "$vkms" /bin/busybox "$guest_program" "$work/srgb-ramp.bin" \
    "$init_script").cpio.gz
if [ ! -f "$initramfs" ]; then
    echo "making the initramfs for $kver"
    root=$work/root
    mkdir -p "$root"/{bin,dev,proc,sys,tmp,run,lib/modules}
    cp /bin/busybox "$root/bin/busybox"
    cp "$init_script" "$root/init"
    cp "$guest_program" "$root/bin/kms-vm-guest"
    cp "$work/srgb-ramp.bin" "$root/srgb-ramp.bin"
    cp "$vkms" "$root/lib/modules/vkms.ko"
    : >"$root/lib/modules/order"
    for m in $(needed_modules); do
        name=$(basename "$m" | sed 's/\.ko.*//')
        case "$m" in
            *.xz) xz -dc "$m" >"$root/lib/modules/$name.ko" ;;
            *.zst) zstd -qdc "$m" >"$root/lib/modules/$name.ko" ;;
            *) cp "$m" "$root/lib/modules/$name.ko" ;;
        esac
        echo "$name" >>"$root/lib/modules/order"
    done
    (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$initramfs.tmp"
    rm -f "$cache"/initramfs-*.cpio.gz
    mv "$initramfs.tmp" "$initramfs"
fi

# --- Boot -----------------------------------------------------------------
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"
kvm_verdict=$cache/kvm-$(uname -r)-$(qemu-system-x86_64 --version | head -1 | tr -cd '0-9.')
accel=${VEXA_KMS_VM_ACCEL:-}
if [ -z "$accel" ]; then
    accel=tcg
    if [ -r /dev/kvm ] && [ -w /dev/kvm ] && [ "$(cat "$kvm_verdict" 2>/dev/null)" != unusable ]; then
        accel=kvm
    fi
fi

# Boots the guest; stops it early when it has not come up within `up`
# seconds or KVM reports an internal error (QEMU then waits, paused).
boot() {  # accelerator, log file, up, seconds in all
    timeout --kill-after=5 "$4" qemu-system-x86_64 -accel "$1" -smp 1 -m 512 \
        -nodefaults -no-user-config -display none -serial stdio -no-reboot \
        -kernel "$vmlinuz" -initrd "$initramfs" \
        -append "console=ttyS0 loglevel=3 panic=-1" \
        </dev/null >"$2" 2>&1 &
    local qemu=$! waited=0
    stopped=no
    while kill -0 "$qemu" 2>/dev/null; do
        if grep -q 'KVM internal error' "$2" ||
            { [ "$waited" -ge "$3" ] && ! grep -q '^kms-vm: guest up' "$2"; }; then
            kill "$qemu"
            stopped=yes
            break
        fi
        sleep 1
        waited=$((waited + 1))
    done
    qemu_status=0
    wait "$qemu" || qemu_status=$?
    tr -d '\r' <"$2" >"$2.text"
}
echo "booting $kver ($accel)"
boot "$accel" "$work/guest.log" 120 480
if [ "$accel" = kvm ] && ! grep -q '^kms-vm: guest up' "$work/guest.log.text"; then
    echo "KVM cannot run the guest here; again with TCG"
    grep -v '^extra data' "$work/guest.log.text" | tail -3 | sed 's/^/  | /'
    echo unusable >"$kvm_verdict"
    accel=tcg
    boot tcg "$work/guest.log" 120 480
fi
log=$work/guest.log.text
if ! grep -q '^kms-vm: guest up' "$log"; then
    cat "$log"
    # QEMU that ends at once with an error cannot run here; a guest that
    # never reaches its init is a fault of the stage.
    [ "$stopped" = no ] && [ "$qemu_status" -ne 0 ] && [ "$qemu_status" -ne 124 ] &&
        skip "QEMU cannot run a guest here ($accel, exit $qemu_status)"
    fail "the guest did not reach its init ($accel)"
fi

grep -E '^(PASS|FAIL) ' "$log" || true
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" || true)
status=$(sed -n 's/^kms-vm: guest exit \([0-9]*\)$/\1/p' "$log")
if [ -z "$summary" ] || [ "$status" != 0 ] || ! grep -q ' 0 failed' <<<"$summary"; then
    echo "--- guest console and kernel messages ---"
    cat "$log"
    echo "${summary:-no summary from the guest}"
    fail "the guest checks failed (exit ${status:-none})"
fi
echo "$summary"
elapsed
