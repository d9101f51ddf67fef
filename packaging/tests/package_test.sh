#!/usr/bin/env bash
# Builds the two Debian packages from the build folder, checks their file
# lists, control fields and lintian's verdict, then unpacks them into a
# temporary root and runs the main job from the unpacked tree.
#
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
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
    usr/lib/vexa/bin/vexfw usr/lib/vexa/bin/vexacolor usr/lib/vexa/bin/vexareg \
    usr/lib/vexa/bin/vexarecord usr/lib/vexa/bin/TintoSvcConfiguration.ini \
    usr/lib/vexa/lib/libvexhue.so.1 usr/lib/vexa/lib/libvexhue.so \
    usr/lib/vexa/lib/libvexgpu.so.1 usr/lib/vexa/lib/libvexgpu.so usr/lib/vexa/lib/libvexacom.so \
    usr/bin/vexacolor usr/bin/vexareg \
    usr/include/vexa/vexhue.h usr/include/vexa/vexgpu.h \
    usr/lib/x86_64-linux-gnu/pkgconfig/vexhue.pc usr/lib/x86_64-linux-gnu/pkgconfig/vexgpu.pc \
    usr/lib/x86_64-linux-gnu/cmake/Vexa/VexaConfig.cmake \
    usr/share/man/man1/vexacolor.1.gz usr/share/man/man1/vexareg.1.gz usr/share/man/man8/vexfw.8.gz \
    usr/share/doc/vexa-display-color/copyright etc/vexa/TintoSvcConfiguration.ini; do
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

# lintian: no error and no warning (nothing is overridden).
lintian_out=$(lintian --tag-display-limit 0 "$main" "$sim" 2>&1 | grep -v 'running with root privileges' || true)
[ -z "$lintian_out" ] || fail "lintian: $lintian_out"

# The main job from the unpacked tree, on the simulated laptop.
tree=$work/tree
dpkg-deb -x "$main" "$tree"
dpkg-deb -x "$sim" "$tree"
bin=$tree/usr/lib/vexa/bin
export VEXA_ROOT=$work/root
model="Vexa Book 14"
"$bin/vexa-simlaptop" "$VEXA_ROOT" --model "$model" --week 12 --year 30 >/dev/null
"$bin/vexa-register-intel-sim" >/dev/null
"$bin/vexarecord" --out "$bin/DisplayColorProfile.bin" --week 12 --year 30 --gamma 2.2,2.2,2.2 >/dev/null
"$tree/usr/bin/vexacolor" apply srgb >"$work/apply.out" || fail "vexacolor apply: $(cat "$work/apply.out")"
ramp=$VEXA_ROOT/run/vexa/display-sim/intel/gamma-ramp.bin
[ -s "$ramp" ] || fail "the panel received no ramp"
cp "$ramp" "$work/applied-ramp.bin"
"$tree/usr/bin/vexacolor" reset >/dev/null || fail "vexacolor reset"
! cmp -s "$ramp" "$work/applied-ramp.bin" || fail "reset left the sRGB ramp in the panel"
echo "packages ok: $(basename "$main") $(basename "$sim")"
