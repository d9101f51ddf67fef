#!/usr/bin/env bash
# Scores the shipped TintoSvc unit with `systemd-analyze security` (offline,
# no running systemd needed) and checks that its exposure is at most 3.0 and
# that systemd parses every setting in it.
#
#   unit_security_test.sh UNIT_FILE_PROGRAM
set -euo pipefail
print_unit=$1
if ! command -v systemd-analyze >/dev/null; then
    echo "SKIP: systemd-analyze is not installed (package systemd)"
    exit 77
fi
if ! systemd-analyze security --help 2>/dev/null | grep -q -- '--offline'; then
    echo "SKIP: this systemd-analyze cannot score a unit file offline (--offline needs systemd 250)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

unit=$work/TintoSvc.service
"$print_unit" /usr/lib/vexa/bin/TintoSvc >"$unit"
report=$(cd "$work" && SYSTEMD_LOG_TARGET=console systemd-analyze security --offline=true --no-pager ./TintoSvc.service 2>&1) ||
    fail "systemd-analyze failed: $report"
# A setting systemd does not know is reported, not scored: refuse it.
! grep -qiE 'unknown key|unknown lvalue|failed to parse|invalid|ignoring' <<<"$report" ||
    fail "systemd does not take every setting: $report"
score=$(sed -n 's/.*Overall exposure level for TintoSvc.service: \([0-9.]*\).*/\1/p' <<<"$report")
[ -n "$score" ] || fail "no overall exposure in: $report"
echo "exposure of TintoSvc.service: $score (at most 3.0)"
awk -v s="$score" 'BEGIN { exit !(s <= 3.0) }' || fail "exposure $score is above 3.0: $report"
