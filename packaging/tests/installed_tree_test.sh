#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a program of another
# vendor's against it, once through pkg-config and once through
# find_package(Vexa); each build must run and reach both libraries.
#
#   installed_tree_test.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs a built program in an empty system root (no graphics driver: 255) and
# in one with the simulated drivers registered (Intel control object: 2).
check_program() {
    local program=$1 how=$2 root
    root=$work/root-$how
    mkdir -p "$root"
    out=$(VEXA_ROOT=$root "$program") || fail "$how: program failed: $out"
    grep -qx 'ADD(20, 22) = 42' <<<"$out" || fail "$how: $out"
    grep -qx 'InitialGraphic() = 255' <<<"$out" || fail "$how: expected no graphics driver: $out"
    VEXA_ROOT=$root "$prefix/lib/vexa/bin/vexa-register-intel-sim" >/dev/null
    out=$(VEXA_ROOT=$root "$program")
    grep -qx 'InitialGraphic() = 2' <<<"$out" || fail "$how: expected the Intel object: $out"
    echo "$how: ok"
}

pcdir=$(dirname "$(find "$prefix" -name vexhue.pc)")
export PKG_CONFIG_PATH=$pcdir
[ "$(pkg-config --modversion vexhue)" = "$(pkg-config --modversion vexgpu)" ] || fail "versions differ"
# shellcheck disable=SC2046
g++ -std=c++20 -Wall -Wextra -Werror -o "$work/by-pkg-config" "$here/outside-program/main.cpp" \
    $(pkg-config --cflags --libs vexhue vexgpu)
check_program "$work/by-pkg-config" pkg-config

cmake -S "$here/outside-program" -B "$work/outside-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/outside-build" >/dev/null
check_program "$work/outside-build/outside_program" find_package
